// Strip sizing and the progress after each strip, as pure functions.
#include <gtest/gtest.h>

#include <vector>

#include "core/plan.h"
#include "dng/strip_layout.h"

namespace {

DngPlan plan_of(int mode, int width, int height) {
    // Zeroes the fields that the sizing tests do not set.
    DngPlan p = {};
    p.mode = mode;
    p.width = width;
    p.height = height;
    return p;
}

}  // namespace

// A row takes 2 bytes a pixel in mode 0 and 6 in mode 1. A strip holds as many whole rows as fit
// in 131072 bytes, but at least one and no more than the height. For 6240 x 4160 in mode 1 that is
// 131072 / 37440 = 3 rows, so 1386 full strips leave 2 rows for the last.
TEST(StripLayout, Sizes) {
    struct Case {
        int mode, width, height;
        uint32_t row_bytes, rows, count, last;
    } cases[] = {
        {0, 6000, 4000, 12000, 10, 400, 120000},
        {0, 6000, 4001, 12000, 10, 401, 12000},
        {1, 6240, 4160, 37440, 3, 1387, 2 * 37440},
        {0, 70000, 10, 140000, 1, 10, 140000},  // a row above 131072 bytes
        {1, 100, 50, 600, 50, 1, 30000},         // fewer rows than 131072 / B
        {0, 65536, 3, 131072, 1, 3, 131072},     // exactly the target
    };
    for (const Case &c : cases) {
        DngPlan p = plan_of(c.mode, c.width, c.height);
        StripSizes s;
        ASSERT_EQ(strip_sizes(&p, &s), 0) << c.width << "x" << c.height;
        EXPECT_EQ(s.row_bytes, c.row_bytes);
        EXPECT_EQ(s.rows_per_strip, c.rows);
        EXPECT_EQ(s.strip_count, c.count);
        EXPECT_EQ(strip_bytes(&s, s.strip_count - 1), c.last);
        uint64_t total = 0;
        for (uint32_t i = 0; i < s.strip_count; i++) total += strip_bytes(&s, i);
        EXPECT_EQ(total, (uint64_t)c.row_bytes * c.height);
    }
    // An empty width, a negative height, and an image of 40000 * 6 * 40000 = 9.6 billion bytes,
    // beyond 32 bits, are all refused.
    for (DngPlan p : {plan_of(0, 0, 10), plan_of(0, 10, -1), plan_of(1, 40000, 40000)}) {
        StripSizes s;
        EXPECT_EQ(strip_sizes(&p, &s), -1) << p.width << "x" << p.height;
    }
}

TEST(StripLayout, ProgressAfterStrips) {
    // One strip of 400 adds 320 / 400 = 0.8, which is rounded down to nothing.
    EXPECT_EQ(strip_progress_value(680, 1000, 1, 400), 680);
    EXPECT_EQ(strip_progress_value(680, 1000, 200, 400), 840);
    EXPECT_EQ(strip_progress_value(680, 1000, 400, 400), 1000);
    EXPECT_EQ(strip_progress_value(320, 1000, 1387, 1387), 1000);
    EXPECT_EQ(strip_progress_value(680, 1000, 4000000, 4000001), 999);  // no 32-bit overflow
    // Writing that a read-back follows ends where the read-back begins.
    EXPECT_EQ(strip_progress_value(680, 850, 200, 400), 765);
    EXPECT_EQ(strip_progress_value(680, 850, 400, 400), 850);
}
