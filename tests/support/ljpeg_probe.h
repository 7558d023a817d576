// LibRaw as the reader of a single lossless-JPEG tile: the stream is wrapped
// in the smallest DNG whose image is exactly that tile (so that LibRaw
// decodes every sample, padding included) and unpacked from memory. Written
// apart from the product's writer; used by the encoder's tests and its fuzz
// target.
#ifndef KALVENOR_LJPEG_PROBE_H
#define KALVENOR_LJPEG_PROBE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Decodes a tile of width x length pixels of 1 (CFA) or 3 (linear) samples
// each into samples (row by row, the samples of a pixel together). False with
// *error set when LibRaw refuses the file or reports damaged data.
bool ljpeg_probe_decode(const uint8_t *stream, size_t size, int width, int length,
                        int samples_per_pixel, std::vector<uint16_t> *samples,
                        std::string *error);

// The tile a reader must decode from the samples of its part inside the
// image (valid_width x valid_height pixels, row after row, no gaps): columns
// beyond the image repeat their component's last sample (two components of
// alternate columns in a CFA tile, the three of a pixel in a linear one),
// rows below the image repeat the first pixel of the last row inside.
std::vector<uint16_t> ljpeg_padded_tile(const std::vector<uint16_t> &inside, int samples_per_pixel,
                                        int width, int length, int valid_width, int valid_height);

#endif
