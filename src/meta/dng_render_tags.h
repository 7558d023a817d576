// A DNG source's rendering tags: what tells a reader how to render its raw
// image (profile, matrices, calibration, opcode lists, noise, levels, crops),
// read from its IFD0 and its raw image's directory by a walk that trusts no
// offset or count, and kept verbatim (values turned big-endian) for the DNG's
// own IFD0 and raw directory; and its XMP packet, for the caller to merge.
//
// Tags that name places in the image (the crops, the opcode lists, the
// black-level deltas) name them in the active area, OpcodeList1 in the whole
// image before the active area is cut out. Where kalvenor stores a window of
// that image, they are moved onto it: the opcode lists by
// meta/opcode_rewrite.h, the crop shifted, the deltas cut to the window.
// What cannot be kept valid is left out: a list the rewriter gives up, a
// crop reaching outside the window (with the user crop relative to it), all
// of them when the window is not inside the active area.
#ifndef KALVENOR_DNG_RENDER_TAGS_H
#define KALVENOR_DNG_RENDER_TAGS_H

#include <cstdint>

#include "core/render_record.h"
#include "core/source_file.h"

// Where kalvenor's stored image lies in the source's raw image (LibRaw's
// sizes) and what it stores.
struct RenderGeometry {
    uint32_t raw_width, raw_height;  // the raw image's directory, as LibRaw read it
    uint32_t left, top, width, height;
    bool cfa;                        // samples as recorded (not demosaiced)
};

// Reads the rendering tags of the DNG that in reads (file_size bytes). Anything malformed is left out; a file that is no TIFF gives an
// empty record. 0, or -1 when a read failed or memory ran out (the record
// then holds what was read before).
int render_tags_read(const SourceReader *in, uint64_t file_size, const RenderGeometry *geometry,
                     RenderTags *out);

#endif
