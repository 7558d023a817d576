// The recognition of kalvenor's own DNGs over one fuzzed file start: a
// verdict of 0 or 1, nothing read beyond the bytes given.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cli/own_dng.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // A copy of exactly that size, so that any read past it is caught.
    unsigned char *copy = (unsigned char *)malloc(size ? size : 1);
    if (!copy) return 0;
    if (size) memcpy(copy, data, size);
    int ours = own_dng_bytes(copy, size);
    free(copy);
    if (ours != 0 && ours != 1) __builtin_trap();
    return 0;
}
