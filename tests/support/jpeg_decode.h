// An independent reading of a JPEG stream (libjpeg's decoder) for the tests.
#ifndef KALVENOR_JPEG_DECODE_H
#define KALVENOR_JPEG_DECODE_H

#include <cstddef>
#include <cstdint>
#include <vector>

struct DecodedJpeg {
    uint32_t width = 0, height = 0;
    int components = 0;
    int h_sampling = 0, v_sampling = 0;  // of the first component
    std::vector<uint8_t> rgb;            // width * height * 3
};

// False when libjpeg cannot decode the whole stream.
bool jpeg_decode(const uint8_t *data, size_t size, DecodedJpeg *out);

#endif
