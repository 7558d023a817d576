// The usage text of the command, in the current message language.
#ifndef KALVENOR_USAGE_H
#define KALVENOR_USAGE_H

#include <cstdio>

// Writes the usage text to out (standard error in the command).
void print_usage(FILE *out);

#endif
