// Hands the maker-note entries that LibRaw parses to look_makernote_cb.
// LibRaw 0.22 does this itself (set_makernotes_handler); with older LibRaw the
// maker note is reached through the EXIF callback and walked by our own reader,
// which also keeps Nikon's picture-control name.
#ifndef KALVENOR_MAKERNOTE_READER_H
#define KALVENOR_MAKERNOTE_READER_H

#include "convert/libraw_compat.h"

struct LookSource;

// Installs the capture into look for the next open of processor.
void makernote_reader_install(LibRaw *processor, LookSource *look);

// Nikon picture-control name of the opened file ("" when none).
const char *look_picture_control_name(const LibRaw *processor, const LookSource *look);

#endif
