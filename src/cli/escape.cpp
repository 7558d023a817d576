/*
 * Turns the control bytes and backslashes of a path into \xHH and back; the backslash is escaped
 * too, so that decoding is unambiguous. escape_size counts exactly the bytes escape_to writes, so
 * a buffer can be sized first; neither includes a terminator.
 */
#include "cli/escape.h"

// Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and pass as below 0x20.
static bool needs_escape(unsigned char c) { return c < 0x20 || c == 0x7f || c == '\\'; }

void escape_put(FILE *out, const char *path) {
    static const char hex[] = "0123456789ABCDEF";
    for (const unsigned char *p = (const unsigned char *)path; *p; p++) {
        if (!needs_escape(*p)) {
            putc(*p, out);
            continue;
        }
        putc('\\', out);
        putc('x', out);
        // High half first: a newline, 0x0A, comes out as \x0A.
        putc(hex[*p >> 4], out);
        putc(hex[*p & 15], out);
    }
}

size_t escape_size(const char *path) {
    size_t n = 0;
    for (const unsigned char *p = (const unsigned char *)path; *p; p++) n += needs_escape(*p) ? 4 : 1;
    return n;
}

size_t escape_to(char *out, const char *path) {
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

static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The result is not terminated and is never longer than length.
size_t escape_decode(const char *text, size_t length, char *out) {
    size_t n = 0;
    for (size_t i = 0; i < length; i++) {
        // All four bytes must lie within length; a cut-off or malformed escape is copied as it
        // stands.
        bool escaped = i + 3 < length && text[i] == '\\' && text[i + 1] == 'x' &&
                       hex_value(text[i + 2]) >= 0 && hex_value(text[i + 3]) >= 0;
        if (escaped) {
            out[n++] = (char)(hex_value(text[i + 2]) * 16 + hex_value(text[i + 3]));
            i += 3;
        } else {
            out[n++] = text[i];
        }
    }
    return n;
}
