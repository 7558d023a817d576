// LookSource: the in-camera picture style captured from the maker notes while
// LibRaw opens a file, and the capture callback itself.
#ifndef KALVENOR_LOOK_SOURCE_H
#define KALVENOR_LOOK_SOURCE_H

#include <cstdint>

struct LookSource {
    int32_t picture_style;  // -1: nothing captured; else the 16-bit value
    // Nikon picture-control name from maker-note entry 0x0023, stored by the
    // project's maker-note reader for a LibRaw that does not keep it.
    char picture_control[21];
};

// Nothing captured: picture_style -1, picture_control empty.
void look_init(LookSource *look);

// LibRaw's maker-note callback: captures the eleventh SHORT of entry 0x00A0
// (count 11..64) into the LookSource given as context.
void look_makernote_cb(void *context, int tag, int type, int count, unsigned byte_order,
                       void *stream, long long base);

#endif
