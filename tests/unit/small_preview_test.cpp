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
#include "picture/small_preview.h"
#include "picture/colour_pipeline.h"
#include "fake_raw.h"
#include "kalvenor.h"

#include "core/progress.h"

namespace {

std::vector<std::pair<int, int>> reports;
void record_report(void *, int value, int phase_end) { reports.push_back({value, phase_end}); }

// The reports of the renderings below, as one conversion's.
Progress progress;

void begin_conversion() {
    reports.clear();
    progress = Progress();
    progress.fn = record_report;
    progress_begin_conversion(&progress);
    progress_set_mode(&progress, 0);
}



std::unique_ptr<DngPlan> plan_for(const Pattern &p, int width, int height) {
    std::unique_ptr<DngPlan> plan = plan_for_pattern(p, width, height);
    plan->white = 1023;
    plan->preview_mul[0] = plan->preview_mul[1] = plan->preview_mul[2] = 1.0f;
    return plan;
}

TEST(SmallPreviewBinSize, FromTheLongerSideAndThePattern) {
    struct Case {
        int width, height, rows, cols;
        uint32_t bin, preview_width, preview_height;
    };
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
        uint32_t b = small_preview_bin_size(c.width, c.height, c.rows, c.cols);
        EXPECT_EQ(b, c.bin) << c.width << "x" << c.height << " pattern " << c.rows << "x" << c.cols;
        if (b == 0) continue;
        EXPECT_EQ((uint32_t)c.width / b, c.preview_width);
        EXPECT_EQ((uint32_t)c.height / b, c.preview_height);
    }
}

// The expected previews below come straight from the rules: tile sums per
// colour, then the single-precision steps, and the sRGB curve evaluated
// directly.
uint8_t encode(int index) {
    double v = index / 4095.0;
    double e = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    return (uint8_t)(int)(e * 255 + 0.5);
}

TEST(ColourTable, SrgbEncoding) {
    uint8_t t[4096];
    colour_srgb_table(t);
    const std::pair<int, int> expected[] = {{0, 0},      {1, 1},      {12, 10},    {13, 10},
                                            {1024, 137}, {2048, 188}, {4094, 255}, {4095, 255}};
    for (const auto &e : expected) EXPECT_EQ(t[e.first], e.second) << "entry " << e.first;
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(t[i], encode(i)) << "entry " << i;
}

// The bytes of one tile from its per-colour sums and cell counts. `fused`
// false rounds each product before it is added, as a pipeline without fused
// multiply-adds would: it must give other bytes somewhere near the rounding
// boundaries, or those cases test nothing.
void expected_pixel(const float cam[3][4], float range, const float mul[3], const long sum[3],
                    const int n[3], bool fused, uint8_t out[3]) {
    float v[3];
    for (int c = 0; c < 3; ++c) {
        v[c] = n[c] ? (float)sum[c] / (float)n[c] / range * mul[c] : 0.0f;
        if (v[c] > 1) v[c] = 1;
    }
    for (int k = 0; k < 3; ++k) {
        float o;
        if (fused) {
            o = std::fma(cam[k][2], v[2], std::fma(cam[k][1], v[1], std::fma(cam[k][0], v[0], 0.0f)));
        } else {
            float p0 = cam[k][0] * v[0], p1 = cam[k][1] * v[1], p2 = cam[k][2] * v[2];
            o = p0 + p1;
            o = o + p2;
        }
        // Below 0, or not a number: byte 0.
        if (!(o >= 0)) {
            out[k] = 0;
            continue;
        }
        float m = std::min(o, 1.0f);
        float index = fused ? std::fma(m, 4095.0f, 0.5f) : m * 4095.0f;
        if (!fused) index = index + 0.5f;
        out[k] = encode((int)index);
    }
}

std::vector<uint8_t> expected_preview(FakeRaw &raw, const DngPlan *plan, const float cam[3][4],
                                      int b) {
    int pw = plan->width / b, ph = plan->height / b;
    float range = (float)(plan->white - plan->black[0]);
    std::vector<uint8_t> out;
    for (int py = 0; py < ph; ++py)
        for (int px = 0; px < pw; ++px) {
            long sum[3] = {0, 0, 0};
            int n[3] = {0, 0, 0};
            for (int y = py * b; y < py * b + plan->cfa_rows; ++y)
                for (int x = px * b; x < px * b + plan->cfa_cols; ++x) {
                    int c = plan->cfa[y % plan->cfa_rows][x % plan->cfa_cols];
                    long d = (long)raw.at(y, x) -
                             (long)plan->black[(y % plan->black_rows) * plan->black_cols +
                                               x % plan->black_cols];
                    sum[c] += d > 0 ? d : 0;
                    n[c] += 1;
                }
            uint8_t rgb[3];
            expected_pixel(cam, range, plan->preview_mul, sum, n, true, rgb);
            out.insert(out.end(), rgb, rgb + 3);
        }
    return out;
}

TEST(SmallPreview, PixelsFollowTheTileMeansAndTheMatrix) {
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
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                raw.at(y, x) = (uint16_t)(rng() % 6 == 0 ? rng() % 70 : rng() % 1100);
        begin_conversion();
        char message[64] = "untouched";
        SmallPreview preview;
        ASSERT_EQ(small_preview_render(raw.processor.get(), plan.get(), &preview, message, sizeof message, &progress), 0);
        EXPECT_STREQ(message, "untouched");
        ASSERT_EQ(preview.width, (uint32_t)(c.width / c.bin));
        ASSERT_EQ(preview.height, (uint32_t)(c.height / c.bin));
        ASSERT_NE(preview.pixels, nullptr);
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
        small_preview_free(&preview);
        EXPECT_EQ(preview.pixels, nullptr);
    }
    // The fixture reaches both clamps and the curve in between.
    EXPECT_GT(zeros, 0);
    EXPECT_GT(full, 0);
    EXPECT_GT(between, 0);
}

// Indices j where the table steps (T[j - 1] != T[j]): a value whose index
// lands one off there changes the byte.
std::vector<int> table_steps() {
    std::vector<int> steps;
    for (int j = 1; j < 4096; ++j)
        if (encode(j) != encode(j - 1)) steps.push_back(j);
    return steps;
}

// Every way of encoding against the reference, on tiles whose first colour
// puts the index right at a step of the table: (sum / n / range) * mul is
// (j - 0.5) / 4095 in exact arithmetic. The first primary adds to it a term
// and takes the same term away again (colours 1 and 2 equal, their
// coefficients opposite), so that the result is off by about one unit in
// the last place, by how much depending on whether each product was rounded
// before its sum: one rounding more or less changes the byte. (The index's
// own multiply-add truncates alike fused or not for every float in 0..1, so
// only the chain can show it.) Around them,
// the other primaries at random, with negative and broken (NaN) matrices,
// clamped values and colours the pattern lacks.
TEST(ColourEncode, EveryWayRoundsAsTheReference) {
    ColourEncodeWay ways[2];
    const int n_ways = colour_encode_ways(ways);
    ASSERT_GE(n_ways, 1);
    const std::vector<int> steps = table_steps();
    // n * range / mul = 8190 * t: the sum t * (2j - 1) lies on the step.
    struct Exact {
        int n;
        float range, mul;
        int t;
    };
    const Exact exact[] = {{1, 8190, 1, 1}, {2, 4095, 1, 1}, {4, 8190, 1, 2},
                           {1, 16380, 2, 1}, {2, 16380, 4, 1}, {8, 16380, 1, 4}};
    std::mt19937 rng(2024);
    auto uniform = [&](float lo, float hi) {
        return lo + (hi - lo) * (float)(rng() % 1000001) / 1000000.0f;
    };
    long tiles = 0, unfused_differs = 0;
    for (int config = 0; config < 240; ++config) {
        const Exact &e = exact[config % 6];
        ColourPipeline pc;
        colour_srgb_table(pc.table);
        pc.range = e.range;
        pc.mul[0] = e.mul;
        pc.mul[1] = uniform(0.2f, 3.0f);
        pc.mul[2] = uniform(0.2f, 3.0f);
        // Every fourth configuration has primary 0 = colour 0 alone, and
        // may lack blue.
        const bool cancel = config % 4 != 0;
        int n[3] = {e.n, 1 + (int)(rng() % 30), (int)(rng() % 5)};
        if (cancel) {
            n[2] = n[1];
            pc.mul[2] = pc.mul[1];
        }
        for (int c = 0; c < 3; ++c) pc.count[c] = (float)n[c];
        const float near_one[] = {1.0f, std::nextafter(1.0f, 2.0f), std::nextafter(1.0f, 0.0f)};
        float cam[3][4] = {};
        cam[0][0] = near_one[config % 3];
        if (cancel) {
            cam[0][1] = uniform(0.2f, 1.5f);
            cam[0][2] = -cam[0][1];
        }
        for (int k = 1; k < 3; ++k)
            for (int c = 0; c < 3; ++c) cam[k][c] = uniform(-1.0f, 2.0f);
        if (config % 17 == 5) cam[2][1] = std::nanf("");
        for (int k = 0; k < 3; ++k)
            for (int c = 0; c < 3; ++c) pc.rgb_cam[k][c] = cam[k][c];

        // Not a multiple of eight, so that every way's tail runs too.
        const uint32_t count = 101 + (uint32_t)(rng() % 64);
        std::vector<uint32_t> sums(3 * count);
        for (uint32_t i = 0; i < count; ++i) {
            int j = steps[rng() % steps.size()];
            long s0 = (long)e.t * (2 * j - 1) + (rng() % 8 == 0 ? (long)(rng() % 3) - 1 : 0);
            sums[i] = (uint32_t)s0;
            // Colours 1 and 2 up to a little beyond white: values past 1 clamp.
            sums[count + i] = rng() % (uint32_t)(n[1] * pc.range * 1.2f + 1);
            const uint32_t blue_top = (uint32_t)(n[2] * pc.range * 1.2f + 1);
            sums[2 * count + i] = cancel ? sums[count + i] : n[2] ? rng() % blue_top : 0;
        }
        std::vector<uint8_t> expected(3 * count), unfused(3 * count);
        for (uint32_t i = 0; i < count; ++i) {
            long sum[3] = {(long)sums[i], (long)sums[count + i], (long)sums[2 * count + i]};
            expected_pixel(cam, pc.range, pc.mul, sum, n, true, &expected[3 * i]);
            expected_pixel(cam, pc.range, pc.mul, sum, n, false, &unfused[3 * i]);
            if (memcmp(&expected[3 * i], &unfused[3 * i], 3) != 0) ++unfused_differs;
        }
        tiles += count;
        for (int w = 0; w < n_ways; ++w) {
            SCOPED_TRACE(ways[w].name);
            std::vector<uint8_t> got(3 * count + 1, 0xA5);
            ways[w].encode(&pc, sums.data(), count, got.data());
            ASSERT_EQ(got.back(), 0xA5) << "written past the last pixel";
            got.pop_back();
            for (uint32_t i = 0; i < 3 * count; ++i)
                ASSERT_EQ(got[i], expected[i]) << "config " << config << ", tile " << i / 3
                                               << ", primary " << i % 3 << ", sums " << sums[i / 3]
                                               << " " << sums[count + i / 3] << " "
                                               << sums[2 * count + i / 3];
        }
    }
    // The boundary cases are real: rounding once more changes some bytes.
    EXPECT_GT(unfused_differs, tiles / 100) << "of " << tiles << " tiles";
}

// The whole preview against the reference on many random sources: every
// pattern, black patterns of every shape (most not dividing the bin, so
// that the bins meet the black pattern at changing phases), margins,
// samples below black and above white, matrices and multipliers.
TEST(SmallPreview, MatchesTheReferenceOnRandomSources) {
    const Pattern patterns[] = {
        {2, 2, "RGGB"}, {2, 2, "GBRG"}, {2, 2, "BGGR"}, {2, 2, "GBBG"},
        {4, 2, "RG" "GB" "GR" "BG"},
        {8, 2, "RG" "GB" "GR" "BG" "GB" "RG" "BG" "GR"},
        {6, 6, "GBGGRG" "RGRBGB" "GBGGRG" "GRGGBG" "BGBRGR" "GRGGBG"},
    };
    std::mt19937 rng(99);
    auto uniform = [&](float lo, float hi) {
        return lo + (hi - lo) * (float)(rng() % 1000001) / 1000000.0f;
    };
    kalvenor_set_english(1);
    for (int trial = 0; trial < 160; ++trial) {
        const Pattern &p = patterns[trial % 7];
        const int l = p.rows == 6 ? 6 : p.rows;
        const int width = l + (int)(rng() % 900), height = l + (int)(rng() % 700);
        SCOPED_TRACE(testing::Message() << "trial " << trial << ", " << p.rows << "x" << p.cols
                                        << " " << width << "x" << height);
        std::unique_ptr<DngPlan> plan = plan_for(p, width, height);
        // Small black patterns mostly, some up to the largest.
        plan->black_rows = 1 + (int)(rng() % (trial % 5 == 0 ? 24 : 5));
        plan->black_cols = 1 + (int)(rng() % (trial % 5 == 0 ? 24 : 5));
        plan->white = 300 + (uint32_t)(rng() % 65236);
        for (int i = 0; i < plan->black_rows * plan->black_cols; ++i)
            plan->black[i] = (uint32_t)(rng() % 260);
        for (int c = 0; c < 3; ++c) plan->preview_mul[c] = c == 1 ? 1.0f : uniform(0.3f, 3.5f);
        float cam[3][4];
        for (int k = 0; k < 3; ++k)
            for (int c = 0; c < 4; ++c) cam[k][c] = uniform(-0.8f, 2.0f);
        FakeRaw raw(width, height, (int)(rng() % 5), (int)(rng() % 5), (int)(rng() % 9));
        memcpy(raw.processor->imgdata.color.rgb_cam, cam, sizeof cam);
        const uint32_t top = plan->white + 200 < 65536 ? plan->white + 200 : 65536;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                raw.at(y, x) = (uint16_t)(rng() % 7 == 0 ? rng() % 300 : rng() % top);
        const int b = (int)small_preview_bin_size(width, height, p.rows, p.cols);
        ASSERT_GT(b, 0);
        begin_conversion();
        SmallPreview preview;
        ASSERT_EQ(small_preview_render(raw.processor.get(), plan.get(), &preview, nullptr, 0, &progress), 0);
        const size_t bytes = (size_t)preview.width * preview.height * 3;
        std::vector<uint8_t> got(preview.pixels, preview.pixels + bytes);
        ASSERT_EQ(got, expected_preview(raw, plan.get(), cam, b));
        small_preview_free(&preview);
    }
}

// Through the whole preview, red tiles right at the table's steps (as in
// the encoding test above), at every phase of a black pattern of three
// columns against bins of two.
TEST(SmallPreview, MatchesTheReferenceAtTheRoundingBoundaries) {
    const Pattern bayer = {2, 2, "RGGB"};
    const std::vector<int> steps = table_steps();
    const int width = 512, height = 400;  // bins of 2: 256 x 200 tiles
    std::unique_ptr<DngPlan> plan = plan_for(bayer, width, height);
    plan->black_rows = 1;
    plan->black_cols = 3;
    plan->black[0] = 10;
    plan->black[1] = 11;
    plan->black[2] = 12;
    plan->white = 8200;  // range 8190
    const float cam[3][4] = {
        {1.0f, 0, 0, 0}, {-0.21f, 1.52f, -0.31f, 0}, {0.04f, -0.61f, 1.57f, 0}};
    FakeRaw raw(width, height, 2, 2, 3);
    memcpy(raw.processor->imgdata.color.rgb_cam, cam, sizeof cam);
    std::mt19937 rng(3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) raw.at(y, x) = (uint16_t)(rng() % 9000);
    for (int y = 0; y < height; y += 2)
        for (int x = 0; x < width; x += 2)
            raw.at(y, x) = (uint16_t)(2 * steps[rng() % steps.size()] - 1 + plan->black[x % 3]);
    begin_conversion();
    SmallPreview preview;
    ASSERT_EQ(small_preview_render(raw.processor.get(), plan.get(), &preview, nullptr, 0, &progress), 0);
    ASSERT_EQ(preview.width, 256u);
    std::vector<uint8_t> got(preview.pixels, preview.pixels + preview.width * preview.height * 3);
    EXPECT_EQ(got, expected_preview(raw, plan.get(), cam, 2));
    small_preview_free(&preview);
}

TEST(SmallPreview, BelowBlackSamplesCountAsZero) {
    const Pattern bayer = {2, 2, "RGGB"};
    std::unique_ptr<DngPlan> plan = plan_for(bayer, 2, 2);
    plan->black[0] = 100;
    plan->white = 100 + 4095;
    FakeRaw raw(2, 2, 2, 3, 7);
    const float identity[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    memcpy(raw.processor->imgdata.color.rgb_cam, identity, sizeof identity);
    raw.at(0, 0) = 100 + 2048;  // red
    raw.at(0, 1) = 40;          // green below black: 0, yet counted
    raw.at(1, 0) = 100 + 2048;  // green: mean 1024
    raw.at(1, 1) = 99;          // blue: 0
    begin_conversion();
    SmallPreview preview;
    ASSERT_EQ(small_preview_render(raw.processor.get(), plan.get(), &preview, nullptr, 0, &progress), 0);
    ASSERT_EQ(preview.width * preview.height, 1u);
    EXPECT_EQ(preview.pixels[0], encode(2048));
    EXPECT_EQ(preview.pixels[1], encode(1024));
    EXPECT_EQ(preview.pixels[2], 0);
    small_preview_free(&preview);
}

TEST(SmallPreview, ImpossiblePreviewsFailWithResultFive) {
    const Pattern six = {6, 6, "GBGGRG" "RGRBGB" "GBGGRG" "GRGGBG" "BGBRGR" "GRGGBG"};
    struct Case {
        const char *what;
        int width, height;
        uint32_t white, black0;
    };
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
            SmallPreview preview = {7, 7, nullptr};
            EXPECT_EQ(small_preview_render(raw.processor.get(), plan.get(), &preview, message, sizeof message, &progress), 5);
            EXPECT_STREQ(message, english ? "Not enough memory to create the preview"
                                          : "プレビュー作成用のメモリが足りません");
            EXPECT_EQ(preview.pixels, nullptr);
            EXPECT_EQ(preview.width, 0u);
            ASSERT_FALSE(reports.empty());
            EXPECT_EQ(reports.back(), std::make_pair(680, 1000));
        }
        char untouched[8] = "same";
        SmallPreview preview;
        EXPECT_EQ(small_preview_render(raw.processor.get(), plan.get(), &preview, untouched, 0), 5);
        EXPECT_STREQ(untouched, "same");
        EXPECT_EQ(small_preview_render(raw.processor.get(), plan.get(), &preview, nullptr, 64), 5);
    }
    kalvenor_set_english(1);
}

}  // namespace
