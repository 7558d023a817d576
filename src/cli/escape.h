// How paths travel in status lines: byte for byte, except that every control
// byte (0x00-0x1F, 0x7F) and the backslash are written as \xHH with two
// upper-case hex digits. A line then always splits into its fields at its
// tabs, and a reader that escapes its own paths the same way can match them.
#ifndef KALVENOR_ESCAPE_H
#define KALVENOR_ESCAPE_H

#include <cstddef>
#include <cstdio>

// Writes path to out under the rule above.
void escape_put(FILE *out, const char *path);

// The bytes path takes once escaped.
size_t escape_size(const char *path);

// Writes path escaped into out, which has room for escape_size(path) bytes;
// returns that number. No terminator is added.
size_t escape_to(char *out, const char *path);

// Undoes escape_put on text[0..length): each \x followed by two hex digits
// (either case) becomes that byte, everything else is copied. out needs room
// for length bytes (the result is never longer); returns the bytes written.
size_t escape_decode(const char *text, size_t length, char *out);

#endif
