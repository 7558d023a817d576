// The small 8-bit sRGB preview of the first directory, binned straight from
// the raw samples: one CFA repeat tile per bin, no demosaic.
#ifndef KALVENOR_PREVIEW_H
#define KALVENOR_PREVIEW_H

#include <cstdint>

#include "convert/libraw_compat.h"

struct DngPlan;

struct Preview {
    uint32_t width;
    uint32_t height;
    uint8_t *pixels;  // width * height * 3 bytes, RGB, rows top to bottom (malloc)
};

// Bin size for an image and its CFA repeat, or 0 when the bin would exceed
// the width or the height (no preview possible).
uint32_t preview_bin_size(int width, int height, int cfa_rows, int cfa_cols);

// The 4096-entry sRGB encoding table.
void preview_srgb_table(uint8_t table[4096]);

// Renders the preview and reports (preview_end, 1000). Returns 0, or 5 with
// "Not enough memory to create the preview" written; out->pixels is then null.
int render_preview(const LibRaw *processor, const DngPlan *plan, Preview *out, char *message,
                   int size);

// Releases the pixels; harmless on an empty preview.
void preview_free(Preview *preview);

#endif
