// The three directories of a DNG (first directory with the preview, EXIF,
// raw image) composed from LibRaw's data, the plan, the writer's inputs and
// the layout.
#ifndef KALVENOR_COMPOSE_H
#define KALVENOR_COMPOSE_H

#include <cstdint>

#include "core/libraw_compat.h"
#include "dng/tiffw.h"

struct DngPlan;
struct WriteInputs;

// File-layout values the directories record; offsets are 0 in the sizing pass.
struct DngLayout {
    uint32_t preview_width;
    uint32_t preview_height;
    uint32_t preview_offset;
    uint32_t rows_per_strip;
    uint32_t strip_count;
    uint32_t *strip_offsets;      // strip_count values
    uint32_t *strip_byte_counts;  // strip_count values
};

// Adds every tag of the three directories. Types and counts depend only on
// the inputs other than the offsets, so a second call with real offsets keeps
// every directory's size. The EXIF and raw offsets are read from exif->offset
// and raw->offset. Returns 0, or -1 when an addition failed for lack of
// memory (the directories are then incomplete and must not be written).
int compose_directories(LibRaw *processor, const DngPlan *plan, const WriteInputs *in,
                        const DngLayout *layout, TiffDir *ifd0, TiffDir *exif, TiffDir *raw);

#endif
