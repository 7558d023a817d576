// The three directories of a DNG (first directory with the preview, EXIF,
// raw image) composed from LibRaw's data, the plan, the writer's inputs and
// the layout.
#ifndef KALVENOR_COMPOSE_H
#define KALVENOR_COMPOSE_H

#include <cstdint>

#include "core/libraw_compat.h"
#include "tiff/tiff_dir.h"

struct DngPlan;
struct WriteInputs;

// File-layout values the directories record; offsets are 0 in the sizing pass.
struct DngLayout {
    uint32_t preview_width;
    uint32_t preview_height;
    uint32_t preview_offset;
    int tiled;                    // 0: uncompressed strips; 1: lossless-JPEG tiles
    uint32_t rows_per_strip;      // strips
    uint32_t tile_width;          // tiles
    uint32_t tile_length;
    uint32_t chunk_count;         // strips or tiles
    uint32_t *chunk_offsets;      // chunk_count values
    uint32_t *chunk_byte_counts;  // chunk_count values
};

// Adds every tag of the three directories. Types and counts depend only on
// the inputs other than the offsets, so a second call with real offsets keeps
// every directory's size. The EXIF and raw offsets are read from exif->offset
// and raw->offset. Values known only after the image data is written are
// placeholders of their final type and count, patched in place later:
// NewRawImageDigest of the first directory (16 zero bytes) always, and the
// tile offsets and byte counts (whatever the layout holds then). Returns 0, or -1 when an addition
// failed for lack of memory (the directories are then incomplete and must
// not be written).
int compose_directories(LibRaw *processor, const DngPlan *plan, const WriteInputs *in,
                        const DngLayout *layout, TiffDir *ifd0, TiffDir *exif, TiffDir *raw);

#endif
