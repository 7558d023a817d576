// Tile sizes of the compressed raw image: multiples of 16 of at most 256
// with the least padding, and the exceptions that keep LibRaw reading every tile in its place.
#include <gtest/gtest.h>

#include "core/plan.h"
#include "dng/tile_layout.h"

TEST(TileLayout, Sizes) {
    struct Case {
        int mode, width, height;
        uint32_t tile_width, tile_length, across, down;
    } cases[] = {
        {0, 3522, 2348, 208, 240, 17, 10},   // the EOS 30D: 14 columns and 52 rows of padding
        {0, 6048, 4024, 224, 224, 27, 18},   // none across, 8 rows
        {1, 6048, 4032, 224, 64, 27, 63},    // mode 1: lengths that divide its bands of 256 rows
        {1, 6240, 4160, 240, 64, 26, 65},
        {1, 4096, 4096, 256, 256, 16, 16},   // no padding: the largest tiles
        {0, 300, 300, 160, 160, 2, 2},
        {0, 512, 300, 128, 160, 4, 2},       // never half the width in mode 0
        {0, 257, 300, 144, 160, 2, 2},       // nor one column alone in the last tile (128 would)
        {1, 512, 300, 256, 64, 2, 5},
        {0, 256, 256, 256, 256, 1, 1},       // one tile: exactly the image
        {0, 250, 100, 240, 112, 2, 1},       // never wider than the image
        {0, 20, 10, 16, 16, 2, 1},
        {0, 97, 61, 80, 64, 2, 1},           // never one column alone in the last tile
        {0, 225, 100, 208, 112, 2, 1},
        {1, 97, 61, 96, 64, 2, 1},
        {0, 10, 10, 10, 16, 1, 1},           // narrower than 16: the image's width
        {0, 11, 10, 10, 16, 2, 1},           // even in mode 0
        {1, 11, 10, 11, 16, 1, 1},
        {1, 600, 100, 208, 112, 3, 1},
        {0, 2, 1, 2, 16, 1, 1},
    };
    for (const Case &c : cases) {
        DngPlan p = {};
        p.mode = c.mode;
        p.width = c.width;
        p.height = c.height;
        TileSizes t;
        ASSERT_EQ(tile_sizes(&p, &t), 0) << c.width << "x" << c.height;
        EXPECT_EQ(t.width, c.tile_width) << c.mode << " " << c.width << "x" << c.height;
        EXPECT_EQ(t.length, c.tile_length) << c.mode << " " << c.width << "x" << c.height;
        EXPECT_EQ(t.across, c.across);
        EXPECT_EQ(t.down, c.down);
        EXPECT_EQ(t.count, c.across * c.down);
    }
    for (DngPlan p : {DngPlan{}, DngPlan{}}) {
        p.width = 1;  // a CFA tile cannot be narrower than 2
        p.height = 4;
        TileSizes t;
        EXPECT_EQ(tile_sizes(&p, &t), -1);
    }
}
