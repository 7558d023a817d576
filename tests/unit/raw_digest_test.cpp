// The raw-image digest alone: a one-sample image worked out by hand, and
// that the result depends only on the samples, whatever the view's steps,
// the order of the tiles or the threads (the DNG SDK's validator checks the
// writer's digests against its own in the writer's tests).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/md5.h"
#include "core/thread_pool.h"
#include "dng/raw_digest.h"

namespace {

std::vector<uint8_t> digest_of(const SampleView &v, int width, int height, int planes,
                               ThreadPool *pool = nullptr) {
    std::vector<uint8_t> d(16);
    EXPECT_EQ(raw_digest_image(&v, width, height, planes, pool, d.data()), 0);
    return d;
}

}  // namespace

TEST(RawDigest, OneSampleByHand) {
    // The tile's bytes are the sample little-endian; the digest is the MD5
    // of that tile's MD5.
    const uint16_t sample = 0x1234;
    uint8_t tile[16], want[16];
    md5_of("\x34\x12", 2, tile);
    md5_of(tile, 16, want);
    SampleView v = {&sample, 1, 1, 0};
    EXPECT_EQ(digest_of(v, 1, 1, 1), std::vector<uint8_t>(want, want + 16));
}

TEST(RawDigest, TwoTilesOfThreePlanesByHand) {
    // 257 x 1 pixels of three planes: a 256-pixel tile and a 1-pixel tile,
    // each laid out plane by plane.
    std::vector<uint16_t> px(257 * 3);
    for (size_t i = 0; i < px.size(); i++) px[i] = (uint16_t)(i * 7919);
    uint8_t tiles[32], want[16];
    for (int t = 0; t < 2; t++) {
        int x0 = t * 256, cols = t ? 1 : 256;
        std::vector<uint8_t> bytes;
        for (int p = 0; p < 3; p++)
            for (int x = x0; x < x0 + cols; x++) {
                bytes.push_back((uint8_t)px[3 * x + p]);
                bytes.push_back((uint8_t)(px[3 * x + p] >> 8));
            }
        md5_of(bytes.data(), bytes.size(), tiles + 16 * t);
    }
    md5_of(tiles, 32, want);
    SampleView v = {px.data(), 257 * 3, 3, 0};
    EXPECT_EQ(digest_of(v, 257, 1, 3), std::vector<uint8_t>(want, want + 16));
}

TEST(RawDigest, SameDigestWhateverTheViewOrTheThreads) {
    // 2400 x 300 pixels of three planes: compact, with a fourth sample per
    // pixel and padded rows (as LibRaw's four-sample image is), and compact
    // in file byte order (as the demosaic writes them).
    const int w = 2400, h = 300;  // a group of eight tiles, one of one, a narrower one
    std::vector<uint16_t> compact((size_t)w * h * 3), wide((size_t)(w * 4 + 9) * h), stored(compact.size());
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            for (int p = 0; p < 3; p++) {
                uint16_t v = (uint16_t)((y * 131 + x * 17 + p * 40503) * 2654435761u >> 9);
                compact[((size_t)y * w + x) * 3 + p] = v;
                wide[(size_t)y * (w * 4 + 9) + x * 4 + p] = v;
                uint8_t *be = reinterpret_cast<uint8_t *>(&stored[((size_t)y * w + x) * 3 + p]);
                be[0] = (uint8_t)(v >> 8);
                be[1] = (uint8_t)v;
            }
    SampleView a = {compact.data(), w * 3, 3, 0}, b = {wide.data(), w * 4 + 9, 4, 0},
               c = {stored.data(), w * 3, 3, 1};
    std::vector<uint8_t> reference = digest_of(a, w, h, 3);
    EXPECT_EQ(digest_of(b, w, h, 3), reference);
    EXPECT_EQ(digest_of(c, w, h, 3), reference);
    ThreadPool *pool = pool_create(5);
    EXPECT_EQ(digest_of(b, w, h, 3, pool), reference);
    // Band by band, the tiles of each band in reverse order.
    RawDigest d;
    ASSERT_EQ(raw_digest_init(&d, w, h, 3), 0);
    for (int ty = d.down - 1; ty >= 0; ty--)
        for (int tx = d.across - 1; tx >= 0; tx--) {
            SampleView tile = view_at(a, ty * RAW_DIGEST_TILE, tx * RAW_DIGEST_TILE);
            raw_digest_tile(&d, ty, tx, &tile);
        }
    uint8_t tiles_done[16];
    raw_digest_result(&d, tiles_done);
    EXPECT_EQ(std::vector<uint8_t>(tiles_done, tiles_done + 16), reference);
    raw_digest_free(&d);
    raw_digest_free(&d);
    pool_destroy(pool);
    // One sample more gives another digest.
    compact[(size_t)(h - 1) * w * 3 + 5] ^= 1;
    EXPECT_NE(digest_of(a, w, h, 3), reference);
    RawDigest empty;
    EXPECT_EQ(raw_digest_init(&empty, 0, 5, 1), -1);
    raw_digest_free(&empty);
}

TEST(RawDigest, TilesSideBySideGiveEachTilesOwnDigest) {
    // Images whose tiles have rows of every kind of length: whole blocks
    // (256 and 32 samples), rows that end inside a block (1, 3, 31, 255
    // samples), short bottom tiles, pieces that run across the ends of the
    // rows of tiles and ones of a single tile; each against its tiles hashed
    // one at a time with the plain MD5, read in place, strided and in file
    // byte order.
    const struct { int width, height, planes; } shapes[] = {
        {1, 1, 1},   {3, 2, 1},      {31, 300, 1},  {255, 257, 1}, {256, 256, 1}, {257, 513, 1},
        {544, 9, 1}, {4100, 260, 1}, {6048, 40, 1}, {513, 300, 3}, {4097, 3, 3},  {33, 700, 3},
        {8, 3, 3},   {9, 3, 3},      {264, 2, 3},   {6048, 5, 3},
    };
    for (const auto &s : shapes) {
        SCOPED_TRACE(testing::Message() << s.width << " x " << s.height << " x " << s.planes);
        const ptrdiff_t row = (ptrdiff_t)s.width * 4 + 5;  // up to four samples a pixel, padded rows
        std::vector<uint16_t> samples((size_t)row * s.height), stored(samples.size());
        for (size_t i = 0; i < samples.size(); i++) {
            samples[i] = (uint16_t)((i * 2654435761u) >> 11);
            uint8_t *be = reinterpret_cast<uint8_t *>(&stored[i]);
            be[0] = (uint8_t)(samples[i] >> 8);
            be[1] = (uint8_t)samples[i];
        }
        auto one_by_one = [&](const SampleView &v) {
            RawDigest d;
            EXPECT_EQ(raw_digest_init(&d, s.width, s.height, s.planes), 0);
            for (int ty = 0; ty < d.down; ty++)
                for (int tx = 0; tx < d.across; tx++) {
                    SampleView tile = view_at(v, ty * RAW_DIGEST_TILE, tx * RAW_DIGEST_TILE);
                    raw_digest_tile(&d, ty, tx, &tile);
                }
            std::vector<uint8_t> digest(16);
            raw_digest_result(&d, digest.data());
            raw_digest_free(&d);
            return digest;
        };
        const int step = s.planes == 1 ? 1 : 4;
        SampleView in_place = {samples.data(), row, step, 0}, strided = {samples.data(), row, 3, 0},
                   file_order = {stored.data(), row, step, 1};
        std::vector<uint8_t> want = one_by_one(in_place);
        EXPECT_EQ(digest_of(in_place, s.width, s.height, s.planes), want);
        EXPECT_EQ(digest_of(file_order, s.width, s.height, s.planes), want);
        EXPECT_EQ(digest_of(strided, s.width, s.height, s.planes), one_by_one(strided));
        // The demosaic's rows: three samples a pixel in file byte order.
        if (s.planes == 3)
            EXPECT_EQ(digest_of(SampleView{stored.data(), row, 3, 1}, s.width, s.height, 3),
                      one_by_one(strided));
    }
}
