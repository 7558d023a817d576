// The LibRaw version of the library's interface: the one whose headers it
// was built with.
#include <libraw/libraw_version.h>

#include "kalvenor.h"

#define KALVENOR_TEXT(x) #x
#define KALVENOR_VERSION_TEXT(a, b, c) KALVENOR_TEXT(a) "." KALVENOR_TEXT(b) "." KALVENOR_TEXT(c)

extern "C" const char *kalvenor_libraw_version(void) {
    return KALVENOR_VERSION_TEXT(LIBRAW_MAJOR_VERSION, LIBRAW_MINOR_VERSION, LIBRAW_PATCH_VERSION);
}
