// The lossless-JPEG encoder against LibRaw's decoder: the first bytes choose
// a tile (samples per pixel, size, the part inside the image, the lowest
// precision), the rest are its samples, repeated as needed. The decoded tile
// must equal the encoded one, padding included, sample for sample.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ljpeg/ljpeg_encode.h"
#include "ljpeg_probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 6) return 0;
    const int spp = data[0] & 1 ? 3 : 1;
    // Now and then a large tile.
    const bool large = data[0] & 2;
    int width = 1 + data[1] % 96 + (large ? 416 : 0), length = 1 + data[2] % 64 + (large ? 256 : 0);
    if (spp == 1) width += width % 2;
    const int valid_width = 1 + data[3] % width, valid_height = 1 + data[4] % length;
    const int min_precision = 2 + data[5] % 15;
    const uint8_t *bytes = data + 6;
    const size_t n = size - 6;
    std::vector<uint16_t> image((size_t)valid_width * valid_height * spp);
    for (size_t i = 0; i < image.size(); i++)
        image[i] = n >= 2 ? (uint16_t)(bytes[(2 * i) % n] << 8 | bytes[(2 * i + 1) % n]) : 0;

    LjpegSource source = {image.data(), (ptrdiff_t)valid_width * spp, spp, valid_width, valid_height, 0};
    LjpegShape shape = {width, length, min_precision};
    LjpegScratch scratch = {};
    LjpegBuffer out = {};
    if (ljpeg_encode_tile(&source, &shape, &scratch, &out) != 0) __builtin_trap();
    std::vector<uint16_t> back;
    std::string error;
    if (!ljpeg_probe_decode(out.data, out.size, width, length, spp, &back, &error)) __builtin_trap();
    if (back != ljpeg_padded_tile(image, spp, width, length, valid_width, valid_height)) __builtin_trap();
    ljpeg_scratch_free(&scratch);
    ljpeg_buffer_free(&out);
    return 0;
}
