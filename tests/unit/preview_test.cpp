/*
 * Checks the small RGB preview made from raw mosaic samples against an independent calculation.
 * The rendering tests build a plan and a fake raw image, call begin_conversion, render, and
 * compare the result code, pixels, message or last progress report. The reference repeats the
 * single-precision steps in the same order, so pixels must match exactly, with no tolerance. The
 * reports vector and the progress and language settings outlive a test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/plan.h"
#include "dng/preview.h"
#include "dng/preview_colour.h"
#include "fake_raw.h"
#include "kalvenor.h"

#include "core/progress.h"

namespace {

std::vector<std::pair<int, int>> reports;
void record_report(int value, int phase_end) { reports.push_back({value, phase_end}); }

// The vector is emptied before the conversion begins, so later checks see the reports of this
// conversion alone. Mode 0 is the one whose small preview ends at 680.
void begin_conversion() {
    reports.clear();
    kalvenor_set_progress(record_report);
    progress_begin_conversion();
    progress_set_mode(0);
}



// White 1023 and multipliers of 1 are a neutral start; tests change the returned plan before
// rendering.
std::unique_ptr<DngPlan> plan_for(const Pattern &p, int width, int height) {
    std::unique_ptr<DngPlan> plan = plan_for_pattern(p, width, height);
    plan->white = 1023;
    plan->preview_mul[0] = plan->preview_mul[1] = plan->preview_mul[2] = 1.0f;
    return plan;
}

TEST(PreviewBinSize, FromTheLongerSideAndThePattern) {
    struct Case {
        int width, height, rows, cols;
        uint32_t bin, preview_width, preview_height;
    };
    // The sizes fit this rule: divide the longer side by 256, round up, then round up to a
    // multiple of the pattern repeat. For 6240x4160 and a 6x6 pattern that is 24.4, 25, then 30,
    // so the preview is 208x138 with remainders dropped.
    const Case cases[] = {
        {6000, 4000, 2, 2, 24, 250, 166},
        {6240, 4160, 6, 6, 30, 208, 138},
        {256, 100, 2, 2, 2, 128, 50},
        {4000, 6000, 2, 2, 24, 166, 250},
        {512, 300, 4, 2, 4, 128, 75},   // b0 = 2, but a multiple of 4
        {1500, 900, 4, 2, 8, 187, 112}, // b0 = 6
        {6, 6, 6, 6, 6, 1, 1},
        {5, 100, 6, 6, 0, 0, 0},        // narrower than the pattern repeat
        {100, 5, 6, 6, 0, 0, 0},        // lower than it
        {3, 3, 4, 2, 0, 0, 0},
    };
    for (const Case &c : cases) {
        uint32_t b = preview_bin_size(c.width, c.height, c.rows, c.cols);
        EXPECT_EQ(b, c.bin) << c.width << "x" << c.height << " pattern " << c.rows << "x" << c.cols;
        // 0 means not one whole bin fits, and it must not reach the divisions below.
        if (b == 0) continue;
        EXPECT_EQ((uint32_t)c.width / b, c.preview_width);
        EXPECT_EQ((uint32_t)c.height / b, c.preview_height);
    }
}

TEST(PreviewTable, SrgbEncoding) {
    uint8_t t[4096];
    preview_srgb_table(t);
    // The curve passes from its linear part to the power part at 0.0031308, about 12.8 in table
    // entries, so 12 and 13 lie on either side of the join.
    const std::pair<int, int> expected[] = {{0, 0},      {1, 1},      {12, 10},    {13, 10},
                                            {1024, 137}, {2048, 188}, {4094, 255}, {4095, 255}};
    for (const auto &e : expected) EXPECT_EQ(t[e.first], e.second) << "entry " << e.first;
    for (int i = 1; i < 4096; ++i) ASSERT_GE(t[i], t[i - 1]) << "entry " << i;
}

// The expected preview, straight from the rules: tile sums per colour,
// then the single-precision steps, and the sRGB curve evaluated directly.
uint8_t encode(int index) {
    double v = index / 4095.0;
    // Index 2048 is about 0.5, which the power part lifts to 0.7354; times 255 that is 187.54, and
    // adding 0.5 before truncation gives 188.
    double e = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    return (uint8_t)(int)(e * 255 + 0.5);
}

std::vector<uint8_t> expected_preview(FakeRaw &raw, const DngPlan *plan, const float cam[3][4],
                                      int b) {
    // Integer division drops the rows and columns after the last whole bin: 13x9 with b = 2 gives
    // 6x4 pixels.
    int pw = plan->width / b, ph = plan->height / b;
    // Only black[0] enters the range, even when black varies from sample to sample.
    float range = (float)(plan->white - plan->black[0]);
    std::vector<uint8_t> out;
    for (int py = 0; py < ph; ++py)
        for (int px = 0; px < pw; ++px) {
            long sum[3] = {0, 0, 0};
            int n[3] = {0, 0, 0};
            // One pattern repeat at the top left of each bin is read, not the whole bin. With a
            // 4x2 pattern and b = 4, columns 0 and 1 count and columns 2 and 3 are skipped.
            for (int y = py * b; y < py * b + plan->cfa_rows; ++y)
                for (int x = px * b; x < px * b + plan->cfa_cols; ++x) {
                    int c = plan->cfa[y % plan->cfa_rows][x % plan->cfa_cols];
                    // Both values become long first, so a sample below black comes out negative.
                    // The black grid repeats with its own period, which need not match the colour
                    // pattern.
                    long d = (long)raw.at(y, x) -
                             (long)plan->black[(y % plan->black_rows) * plan->black_cols +
                                               x % plan->black_cols];
                    sum[c] += d > 0 ? d : 0;
                    n[c] += 1;
                }
            float v[3];
            for (int c = 0; c < 3; ++c) {
                // A colour missing from the pattern has n = 0 and stays 0 instead of dividing by
                // zero. The clip at 1 comes before the matrix, so it changes all three outputs.
                v[c] = n[c] ? (float)sum[c] / (float)n[c] / range * plan->preview_mul[c] : 0.0f;
                if (v[c] > 1) v[c] = 1;
            }
            for (int k = 0; k < 3; ++k) {
                // Terms are added in column order with one rounding each; a plain sum could differ
                // in the last bit and pick another table entry. Column 3 is not used.
                float o = std::fma(cam[k][2], v[2], std::fma(cam[k][1], v[1], std::fma(cam[k][0], v[0], 0.0f)));
                // Adding 0.5 and truncating rounds to the nearest entry: an output of 0.5 gives
                // 2047.5 + 0.5 = 2048.
                out.push_back(o < 0 ? 0 : encode((int)std::fma(std::min(o, 1.0f), 4095.0f, 0.5f)));
            }
        }
    return out;
}

TEST(RenderPreview, PixelsFollowTheTileMeansAndTheMatrix) {
    const Pattern bayer = {2, 2, "RGGB"};
    const Pattern six = {6, 6, "GBGGRG" "RGRBGB" "GBGGRG" "GRGGBG" "BGBRGR" "GRGGBG"};
    const Pattern no_red = {2, 2, "GBBG"};
    const Pattern four_by_two = {4, 2, "RG" "GB" "GR" "BG"};
    struct Case {
        const char *what;
        const Pattern *pattern;
        int width, height, bin, black_rows, black_cols;
    };
    const Case cases[] = {
        {"bayer, black 2x2", &bayer, 13, 9, 2, 2, 2},
        {"six by six, black 1x1", &six, 37, 25, 6, 1, 1},
        {"six by six, black 2x3", &six, 36, 24, 6, 2, 3},
        {"no red in the pattern", &no_red, 12, 8, 2, 1, 2},
        {"four by two", &four_by_two, 17, 12, 4, 2, 1},
    };
    // The 9.0 in the fourth column must have no effect; if it were added in, the pixels would be
    // far too bright.
    const float cam[3][4] = {{1.75f, -0.55f, -0.2f, 9.0f},
                             {-0.21f, 1.52f, -0.31f, 9.0f},
                             {0.04f, -0.61f, 1.57f, 9.0f}};
    std::mt19937 rng(77);
    kalvenor_set_english(1);
    int zeros = 0, full = 0, between = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<DngPlan> plan = plan_for(*c.pattern, c.width, c.height);
        plan->black_rows = c.black_rows;
        plan->black_cols = c.black_cols;
        for (int i = 0; i < c.black_rows * c.black_cols; ++i) plan->black[i] = 60 + (uint32_t)(rng() % 9);
        plan->preview_mul[0] = 2.1f;
        plan->preview_mul[2] = 1.63f;
        FakeRaw raw(c.width, c.height, 2, 3, 7);
        memcpy(raw.processor->imgdata.color.rgb_cam, cam, sizeof cam);
        // About one sample in six is below 70, near the black levels of 60 to 68, and the others
        // reach 1099, above the white of 1023.
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                raw.at(y, x) = (uint16_t)(rng() % 6 == 0 ? rng() % 70 : rng() % 1100);
        begin_conversion();
        char message[64] = "untouched";
        Preview preview;
        ASSERT_EQ(render_preview(raw.processor.get(), plan.get(), &preview, message, sizeof message), 0);
        EXPECT_STREQ(message, "untouched");
        ASSERT_EQ(preview.width, (uint32_t)(c.width / c.bin));
        ASSERT_EQ(preview.height, (uint32_t)(c.height / c.bin));
        ASSERT_NE(preview.pixels, nullptr);
        // Copied because the pixels are released below. Rows are packed without padding.
        std::vector<uint8_t> got(preview.pixels, preview.pixels + preview.width * preview.height * 3);
        std::vector<uint8_t> expected = expected_preview(raw, plan.get(), cam, c.bin);
        EXPECT_EQ(got, expected);
        for (size_t i = 0; i < expected.size(); ++i) {
            if (expected[i] == 0) ++zeros;
            else if (expected[i] == 255) ++full;
            else ++between;
        }
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back(), std::make_pair(680, 1000));
        preview_free(&preview);
        EXPECT_EQ(preview.pixels, nullptr);
    }
    // The fixture reaches both clamps and the curve in between.
    EXPECT_GT(zeros, 0);
    EXPECT_GT(full, 0);
    EXPECT_GT(between, 0);
}

TEST(RenderPreview, BelowBlackSamplesCountAsZero) {
    const Pattern bayer = {2, 2, "RGGB"};
    std::unique_ptr<DngPlan> plan = plan_for(bayer, 2, 2);
    plan->black[0] = 100;
    // A range of 4095 with an identity matrix and multipliers of 1 makes the mean above black
    // equal to the table index.
    plan->white = 100 + 4095;
    FakeRaw raw(2, 2, 2, 3, 7);
    const float identity[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    memcpy(raw.processor->imgdata.color.rgb_cam, identity, sizeof identity);
    raw.at(0, 0) = 100 + 2048;  // red
    // Leaving this sample out of the count would make the green mean 2048 instead of 1024.
    raw.at(0, 1) = 40;          // green below black: 0, yet counted
    raw.at(1, 0) = 100 + 2048;  // green: mean 1024
    raw.at(1, 1) = 99;          // blue: 0
    begin_conversion();
    Preview preview;
    ASSERT_EQ(render_preview(raw.processor.get(), plan.get(), &preview, nullptr, 0), 0);
    ASSERT_EQ(preview.width * preview.height, 1u);
    EXPECT_EQ(preview.pixels[0], encode(2048));
    EXPECT_EQ(preview.pixels[1], encode(1024));
    EXPECT_EQ(preview.pixels[2], 0);
    preview_free(&preview);
}

TEST(RenderPreview, ImpossiblePreviewsFailWithResultFive) {
    const Pattern six = {6, 6, "GBGGRG" "RGRBGB" "GBGGRG" "GRGGBG" "BGBRGR" "GRGGBG"};
    struct Case {
        const char *what;
        int width, height;
        uint32_t white, black0;
    };
    // 40x40 has room for 6x6 bins, so the last two cases fail through their levels alone.
    const Case cases[] = {
        {"narrower than the pattern", 5, 40, 1023, 64},
        {"lower than the pattern", 40, 5, 1023, 64},
        {"white equal to black", 40, 40, 64, 64},
        {"white below black", 40, 40, 63, 64},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<DngPlan> plan = plan_for(six, c.width, c.height);
        plan->white = c.white;
        plan->black[0] = c.black0;
        FakeRaw raw(c.width, c.height, 2, 3, 7);
        for (int english = 1; english >= 0; --english) {
            kalvenor_set_english(english);
            begin_conversion();
            char message[128] = "";
            // The 7 in width shows whether a failed render really resets the size.
            Preview preview = {7, 7, nullptr};
            EXPECT_EQ(render_preview(raw.processor.get(), plan.get(), &preview, message, sizeof message), 5);
            EXPECT_STREQ(message, english ? "Not enough memory to create the preview"
                                          : "プレビュー作成用のメモリが足りません");
            EXPECT_EQ(preview.pixels, nullptr);
            EXPECT_EQ(preview.width, 0u);
            ASSERT_FALSE(reports.empty());
            EXPECT_EQ(reports.back(), std::make_pair(680, 1000));
        }
        // A size of 0 forbids writing even with a valid buffer, and a null buffer must be accepted
        // even with a size of 64. The result stays 5.
        char untouched[8] = "same";
        Preview preview;
        EXPECT_EQ(render_preview(raw.processor.get(), plan.get(), &preview, untouched, 0), 5);
        EXPECT_STREQ(untouched, "same");
        EXPECT_EQ(render_preview(raw.processor.get(), plan.get(), &preview, nullptr, 64), 5);
    }
    // The loop above ends in Japanese, and the setting would carry over to later tests.
    kalvenor_set_english(1);
}

}  // namespace
