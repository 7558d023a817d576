/*
 * Cuts a byte stream into status lines and parses them. status_reader_feed keeps an unfinished
 * line in pending between calls; take_line passes each whole line to status_parse_line, then
 * appends the result or counts a drop. status_reader_finish belongs after the last feed and leaves
 * the reader ready for another stream, with its dropped count kept.
 */
#include "protocol/status_reader.h"

#include <cstring>

#include "protocol/escape.h"

// A decimal number from 0 to 1000, nothing else.
static int parse_permille(const std::string &f, int *value) {
    // Four digits at most keep v below 10000, so it cannot overflow; "0007" passes as 7.
    if (f.empty() || f.size() > 4) return -1;
    int v = 0;
    for (char c : f) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    if (v > 1000) return -1;
    *value = v;
    return 0;
}

int status_parse_line(const char *line, size_t size, StatusLine *out) {
    std::vector<std::string> f;
    size_t start = 0;
    // Running to size inclusive stores the last field, which no tab ends. An empty line still
    // gives one empty field, so f[0] exists.
    for (size_t i = 0; i <= size; i++) {
        if (i == size || line[i] == '\t') {
            f.emplace_back(line + start, i - start);
            start = i + 1;
        }
    }
    int kind = status_kind_named(f[0].data(), f[0].size());
    if (kind < 0) return 0;
    if ((int)f.size() != status_kind_fields((StatusKind)kind)) return -1;

    StatusLine l;
    l.kind = (StatusKind)kind;
    // The count check above makes f[1] exist, as the shortest kind has two fields.
    if (f[1].empty() || status_unescape(f[1].data(), f[1].size(), &l.path) != 0) return -1;
    switch (l.kind) {
    case STATUS_ID:
    case STATUS_NG:
        l.text = f[2];
        break;
    case STATUS_OK:
        if (f[2].empty() || status_unescape(f[2].data(), f[2].size(), &l.text) != 0) return -1;
        break;
    case STATUS_PROG:
        if (parse_permille(f[2], &l.progress) != 0 || parse_permille(f[3], &l.phase_end) != 0)
            return -1;
        break;
    case STATUS_START:
        break;
    }
    *out = std::move(l);
    return 1;
}

static void take_line(StatusReader *r, const char *line, size_t size,
                      std::vector<StatusLine> *out) {
    StatusLine l;
    int got = status_parse_line(line, size, &l);
    if (got > 0)
        out->push_back(std::move(l));
    else if (got < 0)
        r->dropped++;
}

void status_reader_feed(StatusReader *r, const char *data, size_t size,
                        std::vector<StatusLine> *out) {
    while (size > 0) {
        const char *lf = (const char *)memchr(data, '\n', size);
        size_t piece = lf ? (size_t)(lf - data) : size;
        if (!r->overlong) {
            // Tested before appending, so pending stays within STATUS_MAX_LINE however long the
            // line grows.
            if (r->pending.size() + piece > STATUS_MAX_LINE) {
                r->overlong = true;
                r->pending.clear();
            } else if (lf && r->pending.empty()) {
                take_line(r, data, piece, out);
            } else {
                r->pending.append(data, piece);
                if (lf) {
                    take_line(r, r->pending.data(), r->pending.size(), out);
                    r->pending.clear();
                }
            }
        }
        // An overlong line is counted once, at its line feed, even when that arrives many calls
        // later; the next line then starts afresh.
        if (lf && r->overlong) {
            r->overlong = false;
            r->dropped++;
        }
        if (!lf) break;
        data = lf + 1;
        size -= piece + 1;
    }
}

int status_reader_finish(StatusReader *r) {
    int cut = !r->pending.empty() || r->overlong;
    if (cut) r->dropped++;
    r->pending.clear();
    r->overlong = false;
    return cut;
}
