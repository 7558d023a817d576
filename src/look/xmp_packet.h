// The look chosen from the camera's picture style, picture control or film
// simulation, written as an XMP packet of Camera Raw settings.
#ifndef KALVENOR_XMP_PACKET_H
#define KALVENOR_XMP_PACKET_H

#include "core/libraw_compat.h"

struct LookSource;

// Formats the packet into buffer (at most size - 1 bytes and a zero). Returns
// its length when 0 < length < size, else 0. *look_name (if look_name is not
// null) receives the row's name in the current language, whatever the result.
int look_build_xmp(LibRaw *processor, const LookSource *source, char *buffer, int size,
                   const char **look_name);

#endif
