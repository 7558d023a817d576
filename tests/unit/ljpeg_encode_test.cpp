// The lossless-JPEG encoder alone: a tiny frame worked out by hand, and
// random tiles of both shapes decoded again by LibRaw, sample for sample,
// padding included, and edge tiles of every depth.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ljpeg/ljpeg_encode.h"
#include "ljpeg_probe.h"

namespace {

struct Encoded {
    LjpegScratch scratch = {};
    LjpegBuffer out = {};
    ~Encoded() {
        ljpeg_scratch_free(&scratch);
        ljpeg_buffer_free(&out);
    }
    std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(out.data, out.data + out.size); }
};

}  // namespace

TEST(LjpegEncode, TinyFrameByHand) {
    // A 2 x 2 CFA tile: components 0 (even columns) and 1 (odd). Largest
    // sample 7 needs 3 bits, the floor is 4: P = 4, first predictor 8.
    // Differences: component 0: 5 - 8 = -3, then 6 - 5 = 1; component 1:
    // 7 - 8 = -1, then 4 - 7 = -3. Both tables: category 1 "0", 2 "10".
    // Bits: -3 -> 10 00, -1 -> 0 0, 1 -> 0 1, -3 -> 10 00, then 1-bits.
    const uint16_t samples[4] = {5, 7, 6, 4};
    LjpegSource s = {samples, 2, 1, 2, 2, 0};
    LjpegShape shape = {2, 2, 4};
    Encoded e;
    ASSERT_EQ(ljpeg_encode_tile(&s, &shape, &e.scratch, &e.out), 0);
    const std::vector<uint8_t> want = {
        0xFF, 0xD8,                                      // SOI
        0xFF, 0xC4, 0x00, 0x28,                          // DHT, two tables
        0x00, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2,
        0x01, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2,
        0xFF, 0xC3, 0x00, 0x0E, 4, 0x00, 0x02, 0x00, 0x01, 2,  // SOF3: P 4, 2 rows, 1 column
        0x00, 0x11, 0x00, 0x01, 0x11, 0x00,
        0xFF, 0xDA, 0x00, 0x0A, 2, 0x00, 0x00, 0x01, 0x10, 1, 0, 0,  // SOS: predictor 1
        0x81, 0x8F,                                      // 1000 00 01 1000 1111
        0xFF, 0xD9,                                      // EOI
    };
    EXPECT_EQ(e.bytes(), want);
    std::vector<uint16_t> back;
    std::string error;
    ASSERT_TRUE(ljpeg_probe_decode(e.out.data, e.out.size, 2, 2, 1, &back, &error)) << error;
    EXPECT_EQ(back, std::vector<uint16_t>(samples, samples + 4));
}

TEST(LjpegEncode, RejectsShapesItCannotFrame) {
    const uint16_t samples[12] = {};
    Encoded e;
    struct Case { LjpegSource s; LjpegShape t; } cases[] = {
        {{samples, 3, 1, 3, 1, 0}, {3, 1, 16}},   // odd width with one sample per pixel
        {{samples, 2, 1, 3, 1, 0}, {2, 1, 16}},   // more valid pixels than the tile has
        {{samples, 2, 1, 2, 2, 0}, {2, 1, 16}},   // more valid rows than the tile has
        {{samples, 2, 2, 1, 1, 0}, {2, 1, 16}},   // two samples per pixel
        {{samples, 2, 1, 2, 1, 0}, {2, 1, 1}},    // precision below 2
        {{samples, 2, 1, 0, 1, 0}, {2, 1, 16}},   // nothing valid
        {{nullptr, 2, 1, 2, 1, 0}, {2, 1, 16}},
    };
    for (const Case &c : cases) EXPECT_EQ(ljpeg_encode_tile(&c.s, &c.t, &e.scratch, &e.out), -1);
    EXPECT_EQ(e.out.size, 0u);
}

TEST(LjpegEncode, RandomTilesDecodeExactly) {
    std::mt19937 rng(20240521);
    Encoded e;  // reused from tile to tile, as a thread's scratch is
    for (int n = 0; n < 408; n++) {
        const int spp = n % 2 ? 3 : 1;
        int width = 1 + (int)(rng() % 70);
        if (spp == 1) width += width % 2;
        int length = 1 + (int)(rng() % 40);
        if (n >= 400) {
            // Full-sized tiles.
            width = spp == 1 ? 512 : 256;
            length = 200 + (int)(rng() % 60);
        }
        const int valid_width = 1 + (int)(rng() % width);
        const int valid_height = 1 + (int)(rng() % length);
        const int min_precision = 2 + (int)(rng() % 15);
        // What the samples look like: noise of some depth, constant, ramps,
        // the extremes 0 and 65535, and huge jumps (category 16).
        const int kind = (int)(rng() % 6);
        const int depth = 1 + (int)(rng() % 16);
        const int image_width = valid_width + (int)(rng() % 3);  // the row step may exceed the tile
        std::vector<uint16_t> image((size_t)image_width * valid_height * spp);
        const uint16_t level = (uint16_t)rng();
        for (size_t i = 0; i < image.size(); i++) {
            uint32_t r = rng();
            switch (kind) {
            case 0: image[i] = (uint16_t)(r & ((1u << depth) - 1)); break;
            case 1: image[i] = level; break;
            case 2: image[i] = (uint16_t)(i * 37 + (r & 7)); break;
            case 3: image[i] = r & 1 ? 65535 : 0; break;
            case 4: image[i] = (uint16_t)(i % 2 ? 0x8000 + (r & 1) : r & 1); break;
            default: image[i] = (uint16_t)r; break;
            }
        }
        SCOPED_TRACE(testing::Message() << "tile " << n << ": " << width << "x" << length << " spp "
                                        << spp << " valid " << valid_width << "x" << valid_height
                                        << " kind " << kind << " min precision " << min_precision);
        // Every other tile read from samples stored high byte first.
        std::vector<uint16_t> stored = image;
        const int big_endian = (n / 2) % 2;
        if (big_endian)
            for (uint16_t &v : stored) {
                uint8_t b[2] = {(uint8_t)(v >> 8), (uint8_t)v};
                memcpy(&v, b, 2);
            }
        LjpegSource s = {stored.data(), (ptrdiff_t)image_width * spp, spp, valid_width, valid_height,
                         big_endian};
        LjpegShape shape = {width, length, min_precision};
        ASSERT_EQ(ljpeg_encode_tile(&s, &shape, &e.scratch, &e.out), 0);
        std::vector<uint8_t> first = e.bytes();
        std::vector<uint16_t> back;
        std::string error;
        ASSERT_TRUE(ljpeg_probe_decode(e.out.data, e.out.size, width, length, spp, &back, &error))
            << error;
        std::vector<uint16_t> inside;
        for (int y = 0; y < valid_height; y++)
            inside.insert(inside.end(), image.begin() + (size_t)y * image_width * spp,
                          image.begin() + ((size_t)y * image_width + valid_width) * spp);
        ASSERT_EQ(back, ljpeg_padded_tile(inside, spp, width, length, valid_width, valid_height));
        // The same tile again, after another tile used the scratch: the same bytes.
        Encoded fresh;
        ASSERT_EQ(ljpeg_encode_tile(&s, &shape, &fresh.scratch, &fresh.out), 0);
        ASSERT_EQ(fresh.bytes(), first);
    }
}

// Every depth from 1 to 16 bits with its extremes (0 and the largest value,
// 65535 at 16) next to noise, in CFA and linear tiles of odd valid widths and
// heights; each decodes exactly, and the padding costs at most 2 bits a
// sample over the same samples framed without it.
TEST(LjpegEncode, EdgeTilesOfEveryDepthDecodeExactlyAndPadCheaply) {
    struct Case { int spp, width, length, valid_width, valid_height; } cases[] = {
        {1, 64, 48, 37, 29}, {1, 64, 48, 1, 1}, {1, 40, 16, 39, 16}, {1, 66, 9, 3, 2},
        {3, 33, 20, 17, 19}, {3, 35, 12, 1, 5}, {3, 16, 16, 15, 1},
    };
    std::mt19937 rng(7);
    Encoded e, bare;
    for (const Case &c : cases)
        for (int depth = 1; depth <= 16; depth++) {
            SCOPED_TRACE(testing::Message() << "spp " << c.spp << " tile " << c.width << "x" << c.length
                                            << " valid " << c.valid_width << "x" << c.valid_height
                                            << " depth " << depth);
            const uint32_t top = (1u << depth) - 1;
            std::vector<uint16_t> image((size_t)c.valid_width * c.valid_height * c.spp);
            for (size_t i = 0; i < image.size(); i++)
                image[i] = (uint16_t)(i % 5 == 0 ? 0 : i % 5 == 1 ? top : rng() & top);
            LjpegSource s = {image.data(), (ptrdiff_t)c.valid_width * c.spp, c.spp, c.valid_width,
                             c.valid_height, 0};
            LjpegShape shape = {c.width, c.length, 2};
            ASSERT_EQ(ljpeg_encode_tile(&s, &shape, &e.scratch, &e.out), 0);
            std::vector<uint16_t> back;
            std::string error;
            ASSERT_TRUE(ljpeg_probe_decode(e.out.data, e.out.size, c.width, c.length, c.spp, &back,
                                           &error))
                << error;
            ASSERT_EQ(back, ljpeg_padded_tile(image, c.spp, c.width, c.length, c.valid_width,
                                              c.valid_height));
            if (c.spp == 1 && c.valid_width % 2) continue;  // no CFA tile of that width
            LjpegShape exact = {c.valid_width, c.valid_height, 2};
            ASSERT_EQ(ljpeg_encode_tile(&s, &exact, &bare.scratch, &bare.out), 0);
            const size_t padding = (size_t)c.width * c.length * c.spp - image.size();
            EXPECT_LE(e.out.size, bare.out.size + padding / 4 + 8);
        }
}

// Codes are written four at a time while they fit 64 bits, else pair by
// pair, and looked up in tables of differences below 2^10, else classified.
// A flat tile with rare runs of large differences gives those differences
// long codes, four in a row per component (mostly 1-bits: dense stuffing),
// next to jumps beyond 2^10 in the same rows.
TEST(LjpegEncode, RunsOfLongCodesAndHugeDifferencesDecodeExactly) {
    Encoded e;
    for (int spp : {1, 3})
        for (int depth : {12, 14, 16}) {
            const int width = spp == 1 ? 64 : 21, length = 48, n = width * spp;
            const uint32_t top = (1u << depth) - 1, mid = top / 2;
            std::vector<uint16_t> image((size_t)n * length, (uint16_t)mid);
            for (int y = 0; y < length; y += 3) {
                // Eight samples per component alternating around the middle
                // by a step of a growing number of bits, and one jump.
                const int category = 1 + (y / 3) % (depth - 2);
                const uint32_t step = (1u << (category - 1)) | (y & 1 ? 0 : (1u << (category - 1)) - 1);
                for (int i = 3 * spp; i < 3 * spp + 8 * spp && i < n; i++)
                    image[(size_t)y * n + i] = (uint16_t)((i / spp) % 2 ? mid + step / 2 : mid - step / 2);
                image[(size_t)y * n + n - 1 - y % spp] = (uint16_t)(y % 2 ? top : 0);
            }
            SCOPED_TRACE(testing::Message() << "spp " << spp << " depth " << depth);
            LjpegSource s = {image.data(), n, spp, width, length, 0};
            LjpegShape shape = {width, length, 2};
            ASSERT_EQ(ljpeg_encode_tile(&s, &shape, &e.scratch, &e.out), 0);
            std::vector<uint16_t> back;
            std::string error;
            ASSERT_TRUE(ljpeg_probe_decode(e.out.data, e.out.size, width, length, spp, &back, &error))
                << error;
            ASSERT_EQ(back, image);
        }
}

// The code written with the processor's extensions and without them is the
// same, byte for byte: tiles of every depth with the extremes, noise that
// stays in the direct tables or leaves them, dense 1-bits (stuffing), odd
// widths and part-filled tiles.
TEST(LjpegEncode, ProcessorExtensionsChangeNoByte) {
    std::mt19937 rng(11);
    Encoded best, portable;
    struct Shape { int spp, width, length, valid_width, valid_height; } shapes[] = {
        {1, 256, 24, 256, 24}, {1, 66, 9, 65, 7}, {3, 255, 10, 255, 10}, {3, 35, 12, 1, 5},
    };
    for (const Shape &c : shapes)
        for (int depth = 2; depth <= 16; depth++)
            for (int kind = 0; kind < 4; kind++) {
                SCOPED_TRACE(testing::Message() << "spp " << c.spp << " width " << c.width << " depth "
                                                << depth << " kind " << kind);
                const uint32_t top = (1u << depth) - 1;
                std::vector<uint16_t> image((size_t)c.valid_width * c.valid_height * c.spp);
                for (size_t i = 0; i < image.size(); i++) {
                    const uint32_t r = rng();
                    image[i] = (uint16_t)(kind == 0   ? r & top
                                          : kind == 1 ? (top / 2 + (r & 15)) & top
                                          : kind == 2 ? (r & 1 ? top : 0)
                                                      : (r % 61 ? (top / 2 + (r & 63)) & top : r & top));
                }
                LjpegSource s = {image.data(), (ptrdiff_t)c.valid_width * c.spp, c.spp, c.valid_width,
                                 c.valid_height, 0};
                LjpegShape shape = {c.width, c.length, 2};
                ljpeg_use_processor_extensions(1);
                ASSERT_EQ(ljpeg_encode_tile(&s, &shape, &best.scratch, &best.out), 0);
                ljpeg_use_processor_extensions(0);
                ASSERT_EQ(ljpeg_encode_tile(&s, &shape, &portable.scratch, &portable.out), 0);
                ljpeg_use_processor_extensions(1);
                ASSERT_EQ(best.bytes(), portable.bytes());
            }
}
