// Decoding a JPEG stream found inside a raw file (a camera's thumbnail or
// preview) into 8-bit RGB at a reduced size, with libjpeg's DCT scaling.
// Bounded by the bytes it is given, a pixel limit and a memory limit; a
// stream that libjpeg finds any fault with, even one it would decode with
// only a warning, is refused, never shown half grey.
#ifndef KALVENOR_JPEG_REDUCE_H
#define KALVENOR_JPEG_REDUCE_H

#include <cstddef>
#include <cstdint>

#include "picture/rgb_image.h"

enum { JPEG_DECODE_OK = 0, JPEG_DECODE_BAD = -1, JPEG_DECODE_NO_MEMORY = -2 };

// Decodes data[0..size) at the strongest of the reductions 1/8, 1/4 and
// 1/2 that keeps the long side at least min_long_side, or at full size.
// A stream whose header declares more than max_pixels pixels, that is not
// a baseline or progressive JPEG of one (grey) or three components, or
// that draws any warning or error, gives JPEG_DECODE_BAD; out is then
// empty, as after JPEG_DECODE_NO_MEMORY. libjpeg's messages never reach
// standard error.
int jpeg_decode_reduced(const uint8_t *data, size_t size, uint32_t min_long_side,
                        uint64_t max_pixels, RgbImage *out);

// The same at the smallest of libjpeg's reductions by eighths (1/8, 2/8 ...
// 8/8) that keeps the long side at least min_long_side: the least to
// decode and then reduce further.
int jpeg_decode_at_least(const uint8_t *data, size_t size, uint32_t min_long_side,
                         uint64_t max_pixels, RgbImage *out);

#endif
