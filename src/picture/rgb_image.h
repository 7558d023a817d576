// Small 8-bit RGB images in memory (thumbnails): reduced by area
// averaging and turned upright, in integer arithmetic only, so that the
// same input gives the same bytes on any machine.
#ifndef KALVENOR_RGB_IMAGE_H
#define KALVENOR_RGB_IMAGE_H

#include <cstdint>

struct RgbImage {
    uint32_t width, height;
    uint8_t *pixels;  // width * height * 3 bytes, rows top to bottom (malloc), or null
};

// An empty image of width x height (each at least 1, at most 65535), its
// pixels allocated but not set. 0, or -1 (out empty) without memory.
int rgb_alloc(RgbImage *out, uint32_t width, uint32_t height);

// Releases the pixels; harmless on an empty image and when called twice.
void rgb_free(RgbImage *image);

// The size that fits width x height into long_side on its long side,
// proportions kept, the short side rounded and at least 1; the image's own
// size when it fits already (never enlarged).
void rgb_fit_size(uint32_t width, uint32_t height, uint32_t long_side, uint32_t *out_width,
                  uint32_t *out_height);

// in reduced to rgb_fit_size: every output pixel the mean of the input area
// it covers (fractions of pixels weighted exactly), rounded; a copy when it
// fits already. 0, or -1 (out empty) without memory.
int rgb_fit(const RgbImage *in, uint32_t long_side, RgbImage *out);

// in turned by a LibRaw flip code (bit 4: rows and columns swapped, then
// bit 2: upside down, bit 1: mirrored; 3 half a turn, 5 a quarter turn
// counter-clockwise, 6 clockwise); other codes as 0. 0, or -1 (out empty)
// without memory.
int rgb_orient(const RgbImage *in, int flip, RgbImage *out);

#endif
