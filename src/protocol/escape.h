// How paths travel in status lines: byte for byte, except that every control
// byte (0x00-0x1F, 0x7F) and the backslash are written as \xHH, a backslash,
// "x" and two upper-case hex digits. A line then always splits into its
// fields at its tabs, and a reader that escapes its own paths the same way
// can match them. Writer and reader share this one rule.
#ifndef KALVENOR_PROTOCOL_ESCAPE_H
#define KALVENOR_PROTOCOL_ESCAPE_H

#include <cstddef>
#include <string>

// The bytes path takes once escaped.
size_t status_escape_size(const char *path);

// Writes path escaped into out, which has room for status_escape_size(path)
// bytes; returns that number. No terminator is added.
size_t status_escape_to(char *out, const char *path);

// Undoes the escape on field[0..size): "\xHH" is the byte HH, every other
// byte stands for itself. Returns 0, or -1 (out unchanged) when a backslash
// does not begin such an escape: the command never writes one, so the field
// was not written by it whole and is not guessed at.
int status_unescape(const char *field, size_t size, std::string *out);

#endif
