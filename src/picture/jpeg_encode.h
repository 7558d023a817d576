// Baseline JPEG encoding of 8-bit RGB rows into memory with libjpeg
// (Debian's libjpeg62-turbo): YCbCr with 4:2:0 chroma, the standard Huffman
// tables, a JFIF header; the same bytes for the same input on any machine.
#ifndef KALVENOR_JPEG_ENCODE_H
#define KALVENOR_JPEG_ENCODE_H

#include <cstddef>
#include <cstdint>

struct JpegImage {
    uint8_t *data;       // the whole JPEG stream (malloc), or null
    size_t size;
    uint32_t width, height;
    int h_sampling, v_sampling;  // of the chroma against luma: 2, 2 for 4:2:0
};

// Fills rgb (width * 3 bytes) with row y, rows asked top to bottom; 0, or
// any other value to abandon the encoding.
typedef int (*JpegRows)(void *context, uint32_t y, uint8_t *rgb);

// Encodes a width x height image (each side 1 to 65500) at quality 1 to 100.
// 0 with out filled, or -1 (out empty, nothing left allocated) for sizes or
// a quality out of range, lack of memory, or rows that abandoned it.
// libjpeg's messages never reach standard error.
int jpeg_encode_rows(uint32_t width, uint32_t height, int quality, JpegRows rows, void *context,
                     JpegImage *out);

// The same for an image held whole: rows of width * 3 bytes without gaps.
int jpeg_encode_rgb(const uint8_t *pixels, uint32_t width, uint32_t height, int quality,
                    JpegImage *out);

// Releases the stream; harmless on an empty image.
void jpeg_image_free(JpegImage *image);

#endif
