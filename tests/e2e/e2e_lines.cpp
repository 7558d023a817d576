/*
 * Parses a run's tab-separated status lines in a single pass, using a set of paths started but not
 * yet ended to judge whether a line is in place. A broken rule is recorded as text in problems and
 * reading goes on, so one result can show several of them.
 */
#include "e2e_lines.h"

#include <set>

#include "command_process.h"

namespace {

bool is_number(const std::string &s) {
    // One to four digits: "130" passes, while "", "-1" and "12345" do not.
    return !s.empty() && s.size() <= 4 && s.find_first_not_of("0123456789") == std::string::npos;
}

std::vector<std::string> split(const std::string &line) {
    std::vector<std::string> f;
    size_t pos = 0;
    // Empty fields are kept, and an empty line gives one empty field, so the caller can take f[0]
    // without a check.
    for (;;) {
        size_t tab = line.find('\t', pos);
        f.push_back(line.substr(pos, tab == std::string::npos ? std::string::npos : tab - pos));
        if (tab == std::string::npos) return f;
        pos = tab + 1;
    }
}

}  // namespace

BatchLines read_batch_lines(const std::string &out) {
    BatchLines b;
    std::set<std::string> running;
    if (!out.empty() && out.back() != '\n') b.problems.push_back("no line feed at the end");
    for (const std::string &line : lines_of(out)) {
        std::vector<std::string> f = split(line);
        const std::string &tag = f[0];
        if (tag == "PROG") {
            if (f.size() != 4 || !is_number(f[2]) || !is_number(f[3]) || !running.count(f[1]))
                b.problems.push_back("PROG line out of place: " + line);
            else
                b.progress[f[1]]++;
            continue;
        }
        b.order.push_back(line);
        if (tag == "START" && f.size() == 2) {
            if (b.ending.count(f[1]) || running.count(f[1]))
                b.problems.push_back("started twice: " + line);
            running.insert(f[1]);
            b.started.push_back(f[1]);
        } else if ((tag == "OK" || tag == "NG") && f.size() == 3) {
            if (b.ending.count(f[1])) b.problems.push_back("ended twice: " + line);
            // From here on a PROG line for this path counts as out of place.
            running.erase(f[1]);
            b.ending[f[1]] = line;
        } else {
            b.problems.push_back("unknown line: " + line);
        }
    }
    // Whatever is still in the set had a START but no OK or NG.
    for (const auto &r : running) b.problems.push_back("never ended: " + r);
    return b;
}

std::string without_prog(const std::string &out) {
    std::string kept;
    for (const std::string &line : lines_of(out))
        if (line.rfind("PROG\t", 0) != 0) kept += line + "\n";
    return kept;
}
