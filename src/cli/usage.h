// The usage text and the version of the command, in the current message
// language where there is language.
#ifndef KALVENOR_USAGE_H
#define KALVENOR_USAGE_H

#include <cstdio>

// Writes the usage text to out (standard error after a usage error,
// standard output for --help).
void print_usage(FILE *out);

// Writes "kalvenor VERSION" and, on a second line, "LibRaw VERSION" of the
// LibRaw it was built with.
void print_version(FILE *out);

#endif
