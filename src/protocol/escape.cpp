/*
 * Writes path bytes in the status-line escape and reads them back. Sizing and writing walk the
 * path with the same test, needs_escape, so a buffer of the computed size holds exactly what is
 * written. The reader is wider: it also takes an escape of a byte the writer would leave plain.
 */
#include "protocol/escape.h"

static bool needs_escape(unsigned char c) { return c < 0x20 || c == 0x7f || c == '\\'; }

size_t status_escape_size(const char *path) {
    size_t n = 0;
    for (const unsigned char *p = (const unsigned char *)path; *p; p++) n += needs_escape(*p) ? 4 : 1;
    return n;
}

size_t status_escape_to(char *out, const char *path) {
    static const char hex[] = "0123456789ABCDEF";
    size_t n = 0;
    for (const unsigned char *p = (const unsigned char *)path; *p; p++) {
        if (!needs_escape(*p)) {
            out[n++] = (char)*p;
            continue;
        }
        out[n++] = '\\';
        out[n++] = 'x';
        out[n++] = hex[*p >> 4];
        out[n++] = hex[*p & 15];
    }
    return n;
}

// Upper case only: the one spelling the writer uses.
static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int status_unescape(const char *field, size_t size, std::string *out) {
    std::string s;
    s.reserve(size);
    for (size_t i = 0; i < size; i++) {
        if (field[i] != '\\') {
            s.push_back(field[i]);
            continue;
        }
        // The backslash itself counts among the four bytes, so "\x4" at the field's end fails
        // here, before field[i + 3] is read.
        if (size - i < 4 || field[i + 1] != 'x') return -1;
        int hi = hex_digit(field[i + 2]), lo = hex_digit(field[i + 3]);
        if (hi < 0 || lo < 0) return -1;
        s.push_back((char)(hi << 4 | lo));
        i += 3;
    }
    *out = std::move(s);
    return 0;
}
