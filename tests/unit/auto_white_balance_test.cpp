// Where the camera chose the white balance itself, the DNG's AsShotNeutral
// is LibRaw's own grey-world estimate: compared with what LibRaw's own
// processing computes for the same file (its pre_mul after dcraw_process
// with the camera's white balance asked for, which falls back to the
// estimate), on the real file that needs it and on synthetic files whose
// layouts exercise every step of the computation.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "convert/auto_white_balance.h"
#include "dng_fixture.h"
#include "kalvenor.h"
#include "test_env.h"

namespace {

// What a synthetic file cannot state: the camera's "automatic" sign (marks
// 1), black levels as a 2 x 2 pattern of LibRaw's own (2; its DNG reader
// folds BlackLevel's into the colours), and that with both greens colour 1
// (3; LibRaw's reader numbers the second one 3).
void mark(libraw_colordata_t &color, int marks) {
    color.cam_mul[0] = -1;
    if (marks < 2) return;
    color.cblack[4] = color.cblack[5] = 2;
    const unsigned cells[4] = {7, 19, 3, 11};
    for (int i = 0; i < 4; i++) color.cblack[6 + i] = cells[i];
}

// LibRaw's multipliers after its own processing, normalised to green.
bool libraw_estimate(const std::string &path, int marks, double out[3]) {
    std::unique_ptr<LibRaw> p(new LibRaw(0));
    if (p->open_file(path.c_str()) != 0 || p->unpack() != 0) return false;
    if (marks) {
        mark(p->imgdata.color, marks);
        mark(p->imgdata.rawdata.color, marks);
    }
    if (marks > 2) p->imgdata.idata.filters = p->imgdata.rawdata.iparams.filters = 0x94949494;
    p->imgdata.params.use_camera_wb = 1;
    if (p->dcraw_process() != 0) return false;
    const float *m = p->imgdata.color.pre_mul;
    for (int c = 0; c < 3; c++) out[c] = (double)m[c] / m[1];
    return true;
}

bool our_estimate(const std::string &path, int marks, double out[3]) {
    std::unique_ptr<LibRaw> p(new LibRaw(0));
    if (p->open_file(path.c_str()) != 0 || p->unpack() != 0) return false;
    if (marks) mark(p->imgdata.color, marks);
    if (marks > 2) p->imgdata.idata.filters = 0x94949494;
    if (!auto_white_balance_asked(p.get())) return false;
    float m[4];
    if (!auto_white_balance(p.get(), m)) return false;
    for (int c = 0; c < 3; c++) out[c] = (double)m[c] / m[1];
    return true;
}

void expect_near_relative(const double a[3], const double b[3], double tolerance) {
    for (int c = 0; c < 3; c++) EXPECT_NEAR(a[c], b[c], b[c] * tolerance) << "colour " << c;
}

}  // namespace

TEST(AutoWhiteBalance, TheCameraAutoFileGetsLibRawsEstimateAsItsNeutral) {
    REQUIRE_SAMPLE(path, "imagemeta_CRW.CRW");
    double theirs[3], ours[3];
    ASSERT_TRUE(libraw_estimate(path, 0, theirs));
    ASSERT_TRUE(our_estimate(path, 0, ours));
    expect_near_relative(ours, theirs, 1e-6);
    // The DNG states it; LibRaw reads it back as the camera's white balance.
    TempDir dir;
    char message[512] = "";
    ASSERT_EQ(kalvenor_convert(path.c_str(), dir.file("crw.dng").c_str(), message, sizeof message), 0)
        << message;
    LibRaw back(0);
    ASSERT_EQ(back.open_file(dir.file("crw.dng").c_str()), 0);
    for (int c = 0; c < 3; c++)
        EXPECT_NEAR(back.imgdata.color.dng_levels.asshotneutral[c], 1 / theirs[c], 1e-6) << c;
}

TEST(AutoWhiteBalance, SyntheticLayoutsAsLibRawComputesThem) {
    // Noise up to `scale` of the white level, with every `bright`-th sample
    // at `at` (0: none) so that some blocks count and some do not.
    auto samples = [](FixtureSpec s, uint32_t seed, double scale, int bright, uint16_t at) {
        s.samples.resize((size_t)s.width * s.height);
        uint32_t x = seed;
        for (size_t i = 0; i < s.samples.size(); i++) {
            x = x * 1664525u + 1013904223u;
            s.samples[i] = (uint16_t)(((x >> 8) % (s.white + 1)) * scale);
            if (bright && i % bright == 0) s.samples[i] = at;
        }
        return s;
    };
    FixtureSpec plain;
    plain.width = 77;  // neither dimension a multiple of 8
    plain.height = 45;
    plain.black = {512};
    FixtureSpec pattern = plain;  // levels per cell of the 2 x 2 pattern
    pattern.black_rows = pattern.black_cols = 2;
    pattern.black = {500, 510, 520, 530};
    FixtureSpec rows8 = fixture_cfa_rows_spec(8);  // a pattern larger than 2 x 2
    rows8.width = 64;
    rows8.height = 40;
    rows8.black_rows = 4;
    rows8.black_cols = 2;
    rows8.black = {300, 301, 302, 303, 304, 305, 306, 307};
    FixtureSpec margins = plain;
    margins.active_area = {2, 2, 43, 75};
    const uint16_t white = (uint16_t)plain.white, black = 512;
    // The data's largest value becomes the white level (above 3/4 of the
    // white level less the black, below 3/4 of the white level itself),
    // and a block may hold values up to 25 below it.
    const uint16_t peak = (uint16_t)(black + 12100), edge = (uint16_t)(peak - 25);
    struct Case { const char *name; FixtureSpec spec; int marks; } cases[] = {
        {"plain", samples(plain, 1, 0.7, 0, 0), 1},
        {"clipped blocks", samples(plain, 2, 0.7, 97, white), 1},
        {"at the edge, counted", samples(plain, 3, 0.65, 89, edge), 1},
        {"one above it, not", samples(plain, 4, 0.65, 89, edge + 1), 1},
        {"2x2 black pattern", samples(pattern, 5, 0.7, 211, white), 1},
        {"LibRaw's own 2x2 pattern", samples(pattern, 6, 0.7, 211, white), 2},
        {"... with both greens colour 1", samples(pattern, 6, 0.7, 211, white), 3},
        {"8-row pattern, 4x2 levels", samples(rows8, 7, 0.7, 131, white), 1},
        {"active area", samples(margins, 8, 0.7, 173, white), 1},
        {"white level from the data", samples(plain, 9, 0.9, 0, 0), 1},
        {"... and blocks within 25 of it", samples(plain, 10, 0.9, 0, 0), 1},
    };
    for (int i : {2, 3}) cases[i].spec.samples[5] = peak;
    // The data's largest value, some way below the white level, in a few blocks.
    for (int i = 0; i < 5; i++) cases[10].spec.samples[(size_t)i * 613] = (uint16_t)(white * 0.93);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_TRUE(fixture_write(dir.file("s.dng"), c.spec));
        double theirs[3], ours[3];
        ASSERT_TRUE(libraw_estimate(dir.file("s.dng"), c.marks, theirs));
        ASSERT_TRUE(our_estimate(dir.file("s.dng"), c.marks, ours));
        expect_near_relative(ours, theirs, 1e-6);
    }
}
