// Reads the command's standard-output protocol as it arrives: bytes in any
// pieces, out come whole status lines with their paths unescaped. Free of Qt
// and of any window, so that anything that drives the command can use it.
//
// A line counts only once its line feed has arrived; a line that does not
// split into the fields its type has, that carries a path with a broken
// escape or numbers that are not numbers, or that is longer than
// STATUS_MAX_LINE, is dropped and counted, never guessed at. Unknown line
// types are dropped silently: later commands may speak more.
#ifndef KALVENOR_PROTOCOL_STATUS_READER_H
#define KALVENOR_PROTOCOL_STATUS_READER_H

#include <cstddef>
#include <string>
#include <vector>

#include "protocol/status_kinds.h"

struct StatusLine {
    StatusKind kind = STATUS_ID;
    std::string path;    // the source path, unescaped: the argument's own bytes
    std::string text;    // ID: identification text; OK: the DNG's path (unescaped); NG: message
    int progress = 0;    // PROG: 0..1000
    int phase_end = 0;   // PROG: 0..1000
};

struct StatusReader {
    std::string pending;     // bytes of the line not yet ended
    bool overlong = false;   // dropping the rest of an overlong line
    long dropped = 0;        // lines that could not be trusted
};

// Parses one line without its line feed. Returns 1 with *out filled for a
// known, well-formed line; 0 for a line of an unknown type; -1 for a known
// type that is malformed.
int status_parse_line(const char *line, size_t size, StatusLine *out);

// Feeds the next bytes of the stream; every line they complete is appended
// to *out in order.
void status_reader_feed(StatusReader *r, const char *data, size_t size,
                        std::vector<StatusLine> *out);

// The stream has ended: an unterminated last line is dropped (it may have
// been cut anywhere, a path included). Returns 1 when one was dropped.
int status_reader_finish(StatusReader *r);

#endif
