// The colour pipeline every preview shares: the per-colour means of one CFA
// repeat tile, black-subtracted, white-balanced and scaled into 0..1, then
// converted with LibRaw's camera-to-sRGB matrix and encoded with the sRGB
// curve through a 4096-entry table.
#ifndef KALVENOR_COLOUR_PIPELINE_H
#define KALVENOR_COLOUR_PIPELINE_H

#include <cstdint>

#include "core/libraw_compat.h"
#include "core/raw_view.h"

struct ColourPipeline {
    float range;             // white - black[0]
    float mul[3];            // the plan's preview multipliers
    float rgb_cam[3][3];     // LibRaw's camera to sRGB
    float count[3];          // cells of each colour in one repeat tile
    uint8_t table[4096];     // entry i encodes i / 4095
};

// The 4096-entry sRGB encoding table: entry i encodes i / 4095, 0 to 255.
void colour_srgb_table(uint8_t table[4096]);

// Sets up the pipeline for an unpacked processor and its plan. -1 when the
// range white - black[0] is not above 0.
int colour_pipeline_init(ColourPipeline *pc, const LibRaw *processor, const DngPlan *plan);

// V of the repeat tile whose top-left sample is (y0, x0): per colour the mean
// of max(Sample - Black, 0) over the tile's cells of that colour, divided by
// the range, times the multiplier, at most 1; 0 for a colour the pattern
// lacks. Single precision in that order.
void colour_tile_value(const ColourPipeline *pc, const RawView &view, const DngPlan *plan,
                        int y0, int x0, float v[3]);

// V of each of the first `tiles` tiles of tile row ty (tile tx starting at
// (ty * cfa_rows, tx * cfa_cols)) into three planes, V[c] of tile tx at
// v[c * tiles + tx]: the values of colour_tile_value, the scaling folded
// into one factor per colour (equal within a few units in the last place).
// sums holds 3 * tiles integers of scratch.
void colour_tile_row(const ColourPipeline *pc, const RawView &view, const DngPlan *plan, int ty,
                      int tiles, uint32_t *sums, float *v);

// The sRGB bytes of n tiles from their per-colour sums of max(Sample -
// Black, 0) (colour c of tile i at sums[c * n + i]; each below 2^24): V as
// colour_tile_value makes it, then per primary three fused multiply-adds
// from 0 and one more for the table's index, every step rounded once in
// single precision, into n RGB pixels. The fastest way the processor offers.
void colour_encode_sums(const ColourPipeline *pc, const uint32_t *sums, uint32_t n, uint8_t *rgb);

// One way of doing what colour_encode_sums does, named for its instruction
// set; all give the same bytes.
struct ColourEncodeWay {
    const char *name;
    void (*encode)(const ColourPipeline *pc, const uint32_t *sums, uint32_t n, uint8_t *rgb);
};

// The ways this processor can run, the one colour_encode_sums takes first;
// returns how many (1 or 2).
int colour_encode_ways(ColourEncodeWay ways[2]);

// The sRGB bytes of n pixels of V held as three planes (V[c] of pixel i at
// v[c * n + i]) into n RGB pixels, the matrix applied with plain
// multiplications and additions (within one step of the table of
// colour_encode_sums's fused arithmetic). index holds 3 * n integers of
// scratch.
void colour_encode_row(const ColourPipeline *pc, const float *v, uint32_t n, int32_t *index,
                        uint8_t *rgb);

#endif
