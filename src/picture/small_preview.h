// The small 8-bit sRGB preview of the first directory, binned straight from
// the raw samples: one CFA repeat tile per bin, no demosaic.
#ifndef KALVENOR_SMALL_PREVIEW_H
#define KALVENOR_SMALL_PREVIEW_H

#include <cstdint>

#include "core/libraw_compat.h"
#include "core/progress.h"
#include "picture/rgb_image.h"

struct DngPlan;

struct SmallPreview {
    uint32_t width;
    uint32_t height;
    uint8_t *pixels;  // width * height * 3 bytes, RGB, rows top to bottom (malloc)
};

// Bin size for an image and its CFA repeat, or 0 when the bin would exceed
// the width or the height (no preview possible).
uint32_t small_preview_bin_size(int width, int height, int cfa_rows, int cfa_cols);

// Renders the preview of an unpacked processor (only read) and reports into
// progress (null: nowhere) (small_preview_end, preview_end) in every case, or (small_preview_end,
// write_end) when no JPEG preview follows. Returns 0 with out filled, or 5 when the
// bin exceeds the image, white is not above black[0] or the buffer cannot be
// allocated: "Not enough memory to create the preview" is then written under
// the message-buffer rule and out is empty (0 x 0, pixels null).
int small_preview_render(const LibRaw *processor, const DngPlan *plan, SmallPreview *out, char *message,
                   int size, Progress *progress = nullptr);

// Releases the pixels; harmless on an empty preview.
// The preview as a copy of a picture made elsewhere (the camera's own, at
// its final size), with the same reports and the same failure as
// small_preview_render.
int small_preview_copy(const RgbImage *picture, SmallPreview *out, char *message, int size,
                       Progress *progress = nullptr);

void small_preview_free(SmallPreview *preview);

#endif
