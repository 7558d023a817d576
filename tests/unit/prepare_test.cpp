/*
 * Checks how prepare_fill_plan turns LibRaw's description of a sensor into a DngPlan: the colour
 * pattern, the black level table, the white level and the white balance. No file is decoded; each
 * test sets a few fields of a Fixture, runs it and compares the plan with values worked out by
 * hand or by a simple formula. The result is 0 on success, 2 when the black pattern repeats over
 * too large an area, and 3 when black is not below white. `run` selects English first, because the
 * language is shared by the whole process.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "convert/prepare.h"
#include "core/plan.h"
#include "kalvenor.h"

namespace {

// A processor with a plain Bayer description set by hand; prepare_fill_plan
// reads only imgdata and LibRaw::COLOR.
struct Fixture {
    // The defaults describe a valid 640 x 480 sensor with black 100 and white 4095, so a test that
    // changes one field is testing that field alone.
    LibRaw p{0};
    DngPlan plan;
    char message[128];
    Fixture(unsigned filters = 0x94949494, int mode = 0) {
        memset(&plan, 0, sizeof plan);
        plan.mode = mode;
        p.imgdata.idata.filters = filters;
        p.imgdata.idata.colors = 3;
        p.imgdata.sizes.width = 640;
        p.imgdata.sizes.height = 480;
        p.imgdata.color.black = 100;
        // Also clears entries 4 and 5, the rows and columns of the additional black pattern, so by
        // default there is none.
        memset(p.imgdata.color.cblack, 0, sizeof p.imgdata.color.cblack);
        p.imgdata.color.maximum = 4095;
        float mul[4] = {2.0f, 1.0f, 1.5f, 1.0f};
        memcpy(p.imgdata.color.cam_mul, mul, sizeof mul);
        float pre[4] = {2.5f, 1.25f, 1.25f, 0.0f};
        memcpy(p.imgdata.color.pre_mul, pre, sizeof pre);
        strcpy(message, "");
    }
    int run() {
        kalvenor_set_english(1);
        return prepare_fill_plan(&p, &plan, message, sizeof message);
    }
};

}  // namespace

TEST(PrepareFillPlan, PatternRowsFromFilterCode) {
    // Each byte of the filter code describes two rows of two columns. 0x94 gives colours 0 1 over
    // 1 2, and four equal bytes repeat that every 2 rows. Equal halves repeat every 4 rows,
    // anything else every 8.
    struct Case {
        unsigned filters;
        int rows;
    } cases[] = {
        {0x94949494, 2},  // four equal bytes
        {0x16161616, 2},
        {0x49164916, 4},  // equal halves, first two bytes differ
        {0x94949416, 8},  // halves differ
        {0x61946194, 4},
        {0xb4b4b4b4, 2},  // with a second green (colour 3)
    };
    for (const Case &c : cases) {
        Fixture f(c.filters);
        ASSERT_EQ(f.run(), 0) << std::hex << c.filters;
        EXPECT_EQ(f.plan.width, 640);
        EXPECT_EQ(f.plan.height, 480);
        EXPECT_EQ(f.plan.cfa_rows, c.rows) << std::hex << c.filters;
        EXPECT_EQ(f.plan.cfa_cols, 2);
        EXPECT_EQ(f.plan.black_rows, c.rows);
        EXPECT_EQ(f.plan.black_cols, 2);
        for (int r = 0; r < 8; r++)
            for (int col = 0; col < 8; col++) {
                int v = r < c.rows && col < 2 ? f.p.COLOR(r, col) : 0;
                // The fourth colour is stored as plain green, and cells outside the pattern must
                // be 0.
                EXPECT_EQ(f.plan.cfa[r][col], v == 3 ? 1 : v) << r << "," << col;
            }
    }
}

TEST(PrepareFillPlan, SecondGreenStoredAsGreenButKeepsItsBlackOffset) {
    Fixture f(0xb4b4b4b4);  // R G / G2 B
    f.p.imgdata.color.cblack[1] = 5;
    f.p.imgdata.color.cblack[2] = 6;
    f.p.imgdata.color.cblack[3] = 7;
    ASSERT_EQ(f.p.COLOR(1, 0), 3);
    ASSERT_EQ(f.run(), 0);
    EXPECT_EQ(f.plan.cfa[1][0], 1);
    // Black is looked up by LibRaw's colour number before 3 is turned into 1: row 0 gives 100 + 0
    // and 100 + 5, row 1 gives 100 + 7 for the second green and 100 + 6 for blue.
    const uint32_t expect[4] = {100, 105, 107, 106};
    for (int i = 0; i < 4; i++) EXPECT_EQ(f.plan.black[i], expect[i]) << i;
    EXPECT_EQ(f.plan.black[4], 0u);
}

TEST(PrepareFillPlan, SixBySixPatternInLinearMode) {
    // In LibRaw a filter code of 9 means that the pattern is in the 6 x 6 `xtrans` table.
    Fixture f(9, 1);
    for (int r = 0; r < 6; r++)
        for (int c = 0; c < 6; c++) f.p.imgdata.idata.xtrans[r][c] = (char)((r * 7 + c * 3) % 3);
    ASSERT_EQ(f.run(), 0);
    EXPECT_EQ(f.plan.cfa_rows, 6);
    EXPECT_EQ(f.plan.cfa_cols, 6);
    EXPECT_EQ(f.plan.black_rows, 6);
    EXPECT_EQ(f.plan.black_cols, 6);
    for (int r = 0; r < 6; r++)
        for (int c = 0; c < 6; c++) EXPECT_EQ(f.plan.cfa[r][c], (r * 7 + c * 3) % 3);
}

TEST(PrepareFillPlan, AdditionalBlackPatternRepeatsToTheCommonMultiple) {
    // The table must span whole repeats of both patterns, so each side is their least common
    // multiple: 8 colour rows with 3 black rows need 24, and 2 columns with 3 need 6. The 24 rows
    // are accepted; 40 rows or 50 columns are not.
    struct Case {
        unsigned filters;
        int mode, pr, pc;
        int result, rows, cols;
    } cases[] = {
        {9, 1, 2, 2, 0, 6, 6},
        {0x94949416, 0, 3, 3, 0, 24, 6},
        {0x94949494, 0, 4, 1, 0, 4, 2},
        {0x94949416, 0, 5, 5, 2, 0, 0},   // 40 rows
        {0x94949494, 0, 1, 25, 2, 0, 0},  // 50 columns
        {0x94949494, 0, 0, 7, 0, 2, 2},   // one dimension 0: no pattern
        // Hostile sizes must neither overflow nor index outside cblack.
        {0x94949494, 0, (int)0x80000000u, 1, 2, 0, 0},
        {0x94949494, 0, 1, -1, 2, 0, 0},
    };
    for (const Case &c : cases) {
        Fixture f(c.filters, c.mode);
        auto &cb = f.p.imgdata.color.cblack;
        cb[0] = 1;
        cb[1] = 2;
        cb[2] = 3;
        cb[4] = (unsigned)c.pr;
        cb[5] = (unsigned)c.pc;
        // Pattern cell k adds k * 1000, so the value read back tells which cell was used. For a 3
        // x 3 pattern, row 4 and column 5 use cell 1 * 3 + 2 = 5 and add 5000.
        for (int i = 6; i < 6 + 24 * 24; i++) cb[i] = (unsigned)(i - 6) * 1000;
        // White is raised well above these large offsets; at the default 4095 the check of black
        // against white would refuse them.
        f.p.imgdata.color.maximum = 1000000;
        int result = f.run();
        EXPECT_EQ(result, c.result) << c.pr << "x" << c.pc;
        if (result != 0) {
            EXPECT_STREQ(f.message, "The black level pattern is too large");
            continue;
        }
        EXPECT_EQ(f.plan.black_rows, c.rows);
        EXPECT_EQ(f.plan.black_cols, c.cols);
        // Also keeps the remainders below from dividing by zero in the 0 x 7 row.
        bool pattern = c.pr > 0 && c.pc > 0;
        for (int r = 0; r < c.rows; r++)
            for (int col = 0; col < c.cols; col++) {
                uint32_t v = 100 + cb[f.p.COLOR(r, col)];
                if (pattern) v += ((r % c.pr) * c.pc + col % c.pc) * 1000;
                EXPECT_EQ(f.plan.black[r * c.cols + col], v) << r << "," << col;
            }
    }
}

TEST(PrepareFillPlan, BlackMustStayBelowWhite) {
    struct Case {
        unsigned black, cblack3, white;
        int result;
    } cases[] = {
        {100, 0, 101, 0},
        {100, 0, 100, 3},
        {100, 0, 99, 3},
        {0, 4095, 4095, 3},  // a per-colour offset alone reaches white
        {0, 4094, 4095, 0},
    };
    for (const Case &c : cases) {
        // This filter code contains colour 3, without which the offset in cblack[3] would belong
        // to no pixel.
        Fixture f(0xb4b4b4b4);
        f.p.imgdata.color.black = c.black;
        f.p.imgdata.color.cblack[3] = c.cblack3;
        f.p.imgdata.color.maximum = c.white;
        EXPECT_EQ(f.run(), c.result) << c.black << "+" << c.cblack3 << " / " << c.white;
        // The white level is filled in even when the call fails.
        EXPECT_EQ(f.plan.white, c.white);
        EXPECT_STREQ(f.message, c.result ? "The black level is not below the white level" : "");
    }
    Fixture ja;
    ja.p.imgdata.color.maximum = 100;
    kalvenor_set_english(0);
    // Called directly, because `run` would switch the language back to English.
    EXPECT_EQ(prepare_fill_plan(&ja.p, &ja.plan, ja.message, sizeof ja.message), 3);
    EXPECT_STREQ(ja.message, "黒レベルが白レベル以上になっています");
    kalvenor_set_english(1);
}

TEST(PrepareFillPlan, WhiteBalanceFromShotOrDaylight) {
    // Multipliers are scaled so that green is 1: 1024, 512, 768 become 2, 1, 1.5. One shot value
    // that is not positive discards all three, and the daylight set takes over with has_neutral 0.
    // There a zero blue counts as 1, and a zero green makes all three 1. The 9s would yield 1, 1,
    // 1 if they were used by mistake.
    struct Case {
        float cam[3], pre[3];
        int has_neutral;
        float mul[3];
    } cases[] = {
        {{2.0f, 1.0f, 1.5f}, {9, 9, 9}, 1, {2.0f, 1.0f, 1.5f}},
        {{1024, 512, 768}, {9, 9, 9}, 1, {2.0f, 1.0f, 1.5f}},
        {{2.0f, 1.0f, 0.0f}, {2.5f, 1.25f, 1.25f}, 0, {2.0f, 1.0f, 1.0f}},
        {{0.0f, 1.0f, 1.5f}, {2.5f, 1.25f, 0.0f}, 0, {2.0f, 1.0f, 1.0f}},
        {{-1.0f, 1.0f, 1.5f}, {2.5f, 0.0f, 1.25f}, 0, {1.0f, 1.0f, 1.0f}},
    };
    for (const Case &c : cases) {
        Fixture f;
        memcpy(f.p.imgdata.color.cam_mul, c.cam, sizeof c.cam);
        memcpy(f.p.imgdata.color.pre_mul, c.pre, sizeof c.pre);
        ASSERT_EQ(f.run(), 0);
        EXPECT_EQ(f.plan.has_neutral, c.has_neutral) << c.cam[0] << "," << c.cam[2];
        for (int i = 0; i < 3; i++) {
            EXPECT_FLOAT_EQ(f.plan.preview_mul[i], c.mul[i]) << i;
            // The neutral is the reciprocal of the scaled multiplier, so 2.0 for red gives 0.5.
            EXPECT_DOUBLE_EQ(f.plan.neutral[i], 1.0 / (double)f.plan.preview_mul[i]) << i;
        }
    }
}
