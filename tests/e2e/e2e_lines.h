// The status lines of a batch whose files run side by side, read as the
// window reads them: each line whole, every PROG line of a file between its
// START and its end, each started file ending once.
#ifndef KALVENOR_E2E_LINES_H
#define KALVENOR_E2E_LINES_H

#include <map>
#include <string>
#include <vector>

struct BatchLines {
    std::vector<std::string> started;             // START paths (escaped), in order
    std::vector<std::string> order;               // every line but PROG, in order
    std::map<std::string, std::string> ending;    // path -> its OK or NG line
    std::map<std::string, int> progress;          // path -> its PROG lines
    std::vector<std::string> problems;            // what breaks the protocol
};

// Reads out; a path that starts twice, a PROG line out of its file's span or
// malformed, a second ending, a START that never ends, an unknown line: each
// is a problem.
BatchLines read_batch_lines(const std::string &out);

// The lines with every PROG line left out.
std::string without_prog(const std::string &out);

#endif
