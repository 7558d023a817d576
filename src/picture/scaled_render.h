// A preview at any size from the small preview's colour pipeline: the repeat
// tiles' values resampled by a separable tent filter (bilinear when
// enlarging, widened to the footprint of an output pixel when reducing),
// down the tile rows first and then across, then encoded to sRGB. Rows are
// produced one at a time, top to bottom, holding only the few tile rows the
// filter spans; the image is neither rotated nor flipped.
#ifndef KALVENOR_SCALED_RENDER_H
#define KALVENOR_SCALED_RENDER_H

#include <cstdint>

#include "core/libraw_compat.h"
#include "core/raw_view.h"
#include "picture/colour_pipeline.h"

struct DngPlan;

// The filter taps of each output coordinate: tiles first .. first + stride - 1.
struct ScaledTaps {
    int32_t *first;   // per output coordinate
    float *weight;    // per output coordinate, `stride` of them (some 0), summing to 1
    int32_t stride;   // taps per output coordinate, the same for all
};

struct ScaledRender {
    const DngPlan *plan;
    RawView view;
    ColourPipeline colour;
    uint32_t width, height;  // the output
    int32_t tiles_x, tiles_y;
    ScaledTaps h, v;
    uint32_t *sums;          // 3 * tiles_x, scratch of colour_tile_row
    float *ring;             // v.stride tile rows of values, 3 planes of tiles_x each
    int32_t *ring_row;       // the tile row each ring slot holds, -1: none
    float *column;           // 3 planes of tiles_x: the tile rows combined for one output row
    float *acc;              // 3 planes of width: the output row before encoding
    int32_t *index;          // 3 * width, scratch of colour_encode_row
    uint32_t next;           // the next output row
};

// The size of a preview of an image width x height shown with DNG's
// DefaultScale for pixel_aspect (the stretched side grows), its long side
// brought to long_side (0: full size) but never beyond the image's, nor
// beyond JPEG's 65500 pixels; the short side rounded, at least 1.
void scaled_render_size(int width, int height, double pixel_aspect, uint32_t long_side,
                         uint32_t *out_width, uint32_t *out_height);

// Prepares the rendering of a width x height preview of an unpacked
// processor. 0, or -1 when the image holds no whole repeat tile, the range is
// empty or memory is short (nothing is then left allocated).
int scaled_render_begin(ScaledRender *r, const LibRaw *processor, const DngPlan *plan,
                         uint32_t width, uint32_t height);

// Writes the next row (width * 3 bytes, RGB). Rows beyond the last are not
// written.
void scaled_render_row(ScaledRender *r, uint8_t *rgb);

// Releases everything; safe after a failed begin and when called twice.
void scaled_render_end(ScaledRender *r);

#endif
