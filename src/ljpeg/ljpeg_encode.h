// One tile of 16-bit samples into one lossless JPEG stream, as DNG readers
// decode raw tiles: SOI, DHT, SOF3, SOS, the entropy-coded data, EOI; ITU
// T.81 process 14 (lossless, Huffman), predictor 1, point transform 0, no
// restart markers, one table per component (table id = component index),
// each built from the tile's own differences.
//
// Frame shapes: a tile of one sample per pixel (CFA) is a frame of two
// components, the even columns and the odd ones, half the tile's width wide;
// a tile of three samples per pixel (linear) is a frame of three components
// as wide as the tile. Padding is made of differences of 0, the cheapest
// there are: columns beyond the image repeat their component's last sample
// in the row, rows below it the first pixel of the last row inside.
#ifndef KALVENOR_LJPEG_ENCODE_H
#define KALVENOR_LJPEG_ENCODE_H

#include <cstddef>
#include <cstdint>

// The samples of one tile, read in place.
struct LjpegSource {
    const uint16_t *origin;   // first sample of the tile's top-left pixel
    ptrdiff_t row_step;       // samples from one row to the next
    int samples_per_pixel;    // 1 or 3, adjacent in memory
    int valid_width;          // pixels of each row inside the image, 1 to the tile's width
    int valid_height;         // rows inside the image, 1 to the tile's length
    int big_endian;           // 0: samples in host byte order; 1: high byte first
};

// The tile: width pixels (even for one sample per pixel) by length rows,
// each at most 65535 wide in frame columns; precision at least min_precision
// bits (2 to 16), more when a sample needs them.
struct LjpegShape {
    int width;
    int length;
    int min_precision;
};

// Per-thread working memory, reused from tile to tile; it grows as needed.
struct LjpegScratch {
    void *memory;
    size_t bytes;
};

// A growing output buffer; size is the stream's length after an encoding.
struct LjpegBuffer {
    uint8_t *data;
    size_t size;
    size_t capacity;
};

// Bits needed for the value (at least 2, at most 16).
int ljpeg_precision_for(uint32_t largest);

// Encodes the tile into out, replacing its contents. 0, or -1 for an invalid
// shape or when memory cannot be had (out->size is then 0). The bytes depend
// only on the samples and the shape.
int ljpeg_encode_tile(const LjpegSource *source, const LjpegShape *shape, LjpegScratch *scratch,
                      LjpegBuffer *out);

// Makes the scratch large enough for tiles of the shape: 0, or -1 for an
// invalid shape or when memory cannot be had.
int ljpeg_scratch_reserve(LjpegScratch *scratch, const LjpegShape *shape, int samples_per_pixel);

// Whether the processor's extensions (BMI2, MOVBE) may be used where
// it has them, as by default; the bytes are the same either way. For tests
// and measurements: set it before encoding, not while other threads encode.
void ljpeg_use_processor_extensions(int use);

// Releases the scratch's or the buffer's memory; harmless when empty or repeated.
void ljpeg_scratch_free(LjpegScratch *scratch);
void ljpeg_buffer_free(LjpegBuffer *buffer);

#endif
