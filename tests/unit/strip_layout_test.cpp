// Strip sizing and file placement as pure functions: no file is needed to
// see the 4 GB limit.
#include <gtest/gtest.h>

#include <vector>

#include "core/plan.h"
#include "dng/strip_layout.h"

namespace {

DngPlan plan_of(int mode, int width, int height) {
    DngPlan p = {};
    p.mode = mode;
    p.width = width;
    p.height = height;
    return p;
}

}  // namespace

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
    for (DngPlan p : {plan_of(0, 0, 10), plan_of(0, 10, -1), plan_of(1, 40000, 40000)}) {
        StripSizes s;
        EXPECT_EQ(strip_sizes(&p, &s), -1) << p.width << "x" << p.height;
    }
}

TEST(StripLayout, PartsBackToBackWithPreviewPad) {
    DngPlan p = plan_of(0, 6000, 4001);
    StripSizes s;
    ASSERT_EQ(strip_sizes(&p, &s), 0);
    std::vector<uint32_t> offsets(s.strip_count);
    const int32_t dirs[3] = {400, 90, 250};
    for (uint64_t preview : {251ull * 165 * 3, 250ull * 166 * 3}) {
        FileLayout f;
        ASSERT_EQ(file_layout(dirs, preview, &s, &f, offsets.data()), 0);
        EXPECT_EQ(f.dir_offset[0], 8u);
        EXPECT_EQ(f.dir_offset[1], 408u);
        EXPECT_EQ(f.dir_offset[2], 498u);
        EXPECT_EQ(f.preview_offset, 748u);
        EXPECT_EQ(offsets[0], 748u + preview + (preview & 1));
        for (uint32_t i = 1; i < s.strip_count; i++)
            EXPECT_EQ(offsets[i], offsets[i - 1] + strip_bytes(&s, i - 1));
        EXPECT_EQ(f.file_size, offsets[0] + 12000u * 4001);
    }
}

TEST(StripLayout, FourGigabyteLimit) {
    // 30000 rows of 143000 bytes: one row per strip, 4290000000 bytes of samples.
    DngPlan p = plan_of(0, 71500, 30000);
    StripSizes s;
    ASSERT_EQ(strip_sizes(&p, &s), 0);
    std::vector<uint32_t> offsets(s.strip_count);
    const uint64_t samples = 143000ull * 30000;
    const uint64_t room = 4294967280ull - samples - 8;  // what the directories may take
    FileLayout f;
    int32_t fits[3] = {(int32_t)(room - 100), 50, 50};
    ASSERT_EQ(file_layout(fits, 0, &s, &f, offsets.data()), 0);
    EXPECT_EQ(f.file_size, 4294967280u);
    int32_t over[3] = {(int32_t)(room - 100), 50, 51};
    EXPECT_EQ(file_layout(over, 0, &s, &f, offsets.data()), -1);
    EXPECT_EQ(file_layout(fits, 1, &s, &f, offsets.data()), -1);  // the pad byte counts too
    int32_t negative[3] = {-1, 0, 0};
    EXPECT_EQ(file_layout(negative, 0, &s, &f, offsets.data()), -1);
    // Wrapping past 2^32 must not look like a small file.
    int32_t huge[3] = {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF};
    EXPECT_EQ(file_layout(huge, 0, &s, &f, offsets.data()), -1);
}

TEST(StripLayout, ProgressAfterStrips) {
    EXPECT_EQ(strip_progress_value(680, 1, 400), 680);
    EXPECT_EQ(strip_progress_value(680, 200, 400), 840);
    EXPECT_EQ(strip_progress_value(680, 400, 400), 1000);
    EXPECT_EQ(strip_progress_value(320, 1387, 1387), 1000);
    EXPECT_EQ(strip_progress_value(680, 4000000, 4000001), 999);  // no 32-bit overflow
}
