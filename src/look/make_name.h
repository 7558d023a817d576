// Maker names as LibRaw normalises them, compared the way the look needs.
#ifndef KALVENOR_MAKE_NAME_H
#define KALVENOR_MAKE_NAME_H

#include <cstddef>

// True when the first `limit` bytes of make (or up to its zero) spell name,
// ASCII case ignored, and nothing follows it. A null make is no maker.
bool look_make_is(const char *make, size_t limit, const char *name);

#endif
