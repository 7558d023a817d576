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

#endif
