/*
 * Checks how classify_raw sorts an opened LibRaw processor into a mode, with a reason when it
 * refuses, and how pick_color_matrices fills the matrices and illuminants of a DngPlan. Most tests
 * open a real Nikon D1 file and then overwrite a few LibRaw fields, so that one sample can reach
 * nearly every outcome. The fields have to be changed after open_file, which fills them from the
 * file. The message language is a setting that lasts between calls, so each classification test
 * sets it before it compares any text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "convert/classify.h"
#include "core/plan.h"
#include "kalvenor.h"
#include "test_env.h"

namespace {

// A processor whose LibRaw-internal verdicts (decoder flags, SuperCCD layout)
// can be forced, so that each test of the classification can be reached.
class TestProcessor : public LibRaw {
public:
    TestProcessor() : LibRaw(0) {}
    // Both forced answers set the unsupported flag and differ only in the return value. That lets
    // the table show that the flag counts when the call returns 0 and is ignored when it returns
    // an error.
    int get_decoder_info(libraw_decoder_info_t *info) override {
        if (decoder_result == 1) return LibRaw::get_decoder_info(info);
        info->decoder_name = "test";
        info->decoder_flags = LIBRAW_DECODER_UNSUPPORTED_FORMAT;
        return decoder_result;
    }
    // The width lies in LibRaw's protected internal data, which only a derived class can reach.
    void set_fuji_width(int w) { libraw_internal_data.internal_output_params.fuji_width = w; }
    int decoder_result = 1;  // 1: LibRaw's own answer; else returned with the flag set
};

using Mutation = std::function<void(TestProcessor &)>;

// One row of the table: mutate changes the freshly opened processor, mode is the expected return
// value. A null reason goes with modes 0 and 1, where the message must come out empty; each row
// with mode -1 names its reason.
struct ClassifyCase {
    const char *what;
    Mutation mutate;
    int mode;
    const char *reason;  // English, without the camera suffix
};

// The messages are compared in full, so a change of wording in the classifier has to be repeated
// here.
const char kCompression[] = "This compression format is not supported";
const char kFoveon[] = "Foveon sensors are not supported";
const char kSuperCCD[] = "Fuji SuperCCD (diagonal layout) is not supported";
const char kNonRGB[] = "Non-RGB sensors (monochrome, CMYG, etc.) are not supported";
const char kNonBayer[] = "Non-Bayer formats (linear DNG, etc.) are not supported";
const char kSize[] = "Invalid image size information";
const char kUnusual[] = "Unusual color filter arrays are not supported";

}  // namespace

TEST(ClassifyRaw, EachTestInItsOrder) {
    REQUIRE_SAMPLE(path, "hb_RAW_NIKON_D1.NEF");
    // The single changes sit on both sides of the limits: a side of 15 is refused and 16 passes;
    // filters 1, 2 and 999 are refused while 1000 passes, and 9 gives mode 1. The later rows set
    // two conditions at once and expect the reason of the earlier test. Together they fix the
    // order: decoder, Foveon, SuperCCD, colours, missing filters, size, filter pattern.
    const ClassifyCase cases[] = {
        {"as opened", [](TestProcessor &) {}, 0, nullptr},
        {"decoder unsupported", [](TestProcessor &p) { p.decoder_result = 0; }, -1, kCompression},
        {"decoder info error", [](TestProcessor &p) { p.decoder_result = -1; }, 0, nullptr},
        {"foveon", [](TestProcessor &p) { p.imgdata.idata.is_foveon = 1; }, -1, kFoveon},
        {"superccd", [](TestProcessor &p) { p.set_fuji_width(1400); }, -1, kSuperCCD},
        {"one colour", [](TestProcessor &p) { p.imgdata.idata.colors = 1; }, -1, kNonRGB},
        {"four colours", [](TestProcessor &p) { p.imgdata.idata.colors = 4; }, -1, kNonRGB},
        {"no filters", [](TestProcessor &p) { p.imgdata.idata.filters = 0; }, -1, kNonBayer},
        {"width 15", [](TestProcessor &p) { p.imgdata.sizes.width = 15; }, -1, kSize},
        {"height 15", [](TestProcessor &p) { p.imgdata.sizes.height = 15; }, -1, kSize},
        {"16 x 16",
         [](TestProcessor &p) { p.imgdata.sizes.width = p.imgdata.sizes.height = 16; }, 0,
         nullptr},
        {"filters 1", [](TestProcessor &p) { p.imgdata.idata.filters = 1; }, -1, kUnusual},
        {"filters 2", [](TestProcessor &p) { p.imgdata.idata.filters = 2; }, -1, kUnusual},
        {"filters 999", [](TestProcessor &p) { p.imgdata.idata.filters = 999; }, -1, kUnusual},
        {"filters 9", [](TestProcessor &p) { p.imgdata.idata.filters = 9; }, 1, nullptr},
        {"filters 1000", [](TestProcessor &p) { p.imgdata.idata.filters = 1000; }, 0, nullptr},
        {"filters max", [](TestProcessor &p) { p.imgdata.idata.filters = 0xffffffffu; }, 0,
         nullptr},
        // The first matching test decides.
        {"compression before foveon",
         [](TestProcessor &p) {
             p.decoder_result = 0;
             p.imgdata.idata.is_foveon = 1;
         },
         -1, kCompression},
        {"foveon before superccd",
         [](TestProcessor &p) {
             p.imgdata.idata.is_foveon = 1;
             p.set_fuji_width(1400);
         },
         -1, kFoveon},
        {"superccd before colours",
         [](TestProcessor &p) {
             p.set_fuji_width(1400);
             p.imgdata.idata.colors = 1;
         },
         -1, kSuperCCD},
        {"colours before filters",
         [](TestProcessor &p) {
             p.imgdata.idata.colors = 4;
             p.imgdata.idata.filters = 0;
         },
         -1, kNonRGB},
        {"filters before size",
         [](TestProcessor &p) {
             p.imgdata.idata.filters = 0;
             p.imgdata.sizes.width = 4;
         },
         -1, kNonBayer},
        {"size before pattern",
         [](TestProcessor &p) {
             // Filters 9 alone would be accepted as mode 1, so a refusal here shows that the size
             // is tested before the pattern is accepted.
             p.imgdata.idata.filters = 9;
             p.imgdata.sizes.height = 8;
         },
         -1, kSize},
    };
    kalvenor_set_english(1);
    for (const ClassifyCase &c : cases) {
        // A new processor for each row, so that no change leaks into the next one.
        TestProcessor p;
        ASSERT_EQ(p.open_file(path.c_str()), 0);
        c.mutate(p);
        char message[256] = "";
        EXPECT_EQ(classify_raw(&p, message, sizeof message), c.mode) << c.what;
        // The suffix is expected for accepted files too, although their message stays empty.
        EXPECT_STREQ(camera_suffix, "(Nikon D1)") << c.what;
        // Both branches give a std::string, so the text is compared and not the addresses. The
        // suffix follows the reason without a space.
        EXPECT_EQ(message, c.reason ? std::string(c.reason) + "(Nikon D1)" : "") << c.what;
    }
}

TEST(ClassifyRaw, JapaneseReasonsAndBufferRule) {
    REQUIRE_SAMPLE(path, "hb_RAW_NIKON_D1.NEF");
    TestProcessor p;
    ASSERT_EQ(p.open_file(path.c_str()), 0);
    p.imgdata.idata.filters = 0;
    kalvenor_set_english(0);
    char message[256];
    EXPECT_EQ(classify_raw(&p, message, sizeof message), -1);
    EXPECT_STREQ(message, "ベイヤー配列でない形式(リニアDNG等)は未対応です(Nikon D1)");
    // The file is not opened again: the filters get a nonzero value and the width is forced, so
    // the same buffer must now receive a different reason.
    p.imgdata.idata.filters = 0x94949494;
    p.set_fuji_width(10);
    EXPECT_EQ(classify_raw(&p, message, sizeof message), -1);
    EXPECT_STREQ(message, "Fuji SuperCCD(斜め配列)は未対応です(Nikon D1)");
    kalvenor_set_english(1);
    // A marker to show that nothing is written when the buffer is null or its size is 0. The
    // verdict must still be returned in both cases.
    strcpy(message, "keep");
    EXPECT_EQ(classify_raw(&p, nullptr, 256), -1);
    EXPECT_EQ(classify_raw(&p, message, 0), -1);
    EXPECT_STREQ(message, "keep");
    // Five bytes hold "Fuji" and the ending zero, so a long reason is cut to fit and stays
    // terminated.
    EXPECT_EQ(classify_raw(&p, message, 5), -1);
    EXPECT_STREQ(message, "Fuji");
}

TEST(ClassifyRaw, RealSuperCCDFile) {
    REQUIRE_SAMPLE(path, "exiftool_FujiFilm.raf");
    // A plain LibRaw with nothing forced, to show that the layout is also recognised from what
    // LibRaw reads in a real file.
    LibRaw p(0);
    ASSERT_EQ(p.open_file(path.c_str()), 0);
    kalvenor_set_english(1);
    char message[256];
    EXPECT_EQ(classify_raw(&p, message, sizeof message), -1);
    EXPECT_STREQ(message, "Fuji SuperCCD (diagonal layout) is not supported(Fujifilm S5Pro)");
}

namespace {

// Fills the matrix with values counting up from v, row by row: v = 1 gives 1 2 3, 4 5 6, 7 8 9, 10
// 11 12. Each entry thus tells its place, and a transposed or shifted copy is noticed. A v of 0
// gives an all-zero matrix, which stands for an absent one.
void set_matrix(float m[4][3], float v) {
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 3; c++) m[r][c] = v == 0 ? 0 : v + r * 3 + c;
}

}  // namespace

// For a DNG, matrices that are not all zero are taken in order and packed to the front: with the
// first one zero, the second lands in slot 0 with its illuminant 20. Illuminants 0 and 256 turn
// into 21, while 255 is kept. When the file is no DNG, or both its matrices are zero, cam_xyz
// supplies a single matrix with illuminant 21.
TEST(PickColorMatrices, DngMatricesThenCameraTable) {
    REQUIRE_SAMPLE(path, "hb_RAW_NIKON_D1.NEF");
    struct Case {
        const char *what;
        unsigned dng_version;
        float first, second, camera;      // 0: all zero; else a base value
        unsigned short ill_first, ill_second;
        int result, count;
        float expect_first;               // base value of the plan's first matrix
        int expect_ill0, expect_ill1;
    } cases[] = {
        {"two dng matrices", 0x01010000, 1, 10, 0, 17, 23, 1, 2, 1, 17, 23},
        {"first zero, second usable", 0x01010000, 0, 10, 5, 0, 20, 1, 1, 10, 20, 0},
        {"illuminant 0 and 256 become D65", 0x01010000, 1, 10, 0, 0, 256, 1, 2, 1, 21, 21},
        {"illuminant 255 kept", 0x01010000, 1, 0, 0, 255, 0, 1, 1, 1, 255, 0},
        {"negative entries only", 0x01010000, -20, 0, 0, 21, 0, 1, 1, -20, 21, 0},
        {"dng without matrices falls back", 0x01010000, 0, 0, 5, 17, 17, 1, 1, 5, 21, 0},
        {"not a dng: camera table", 0, 1, 10, 5, 17, 23, 1, 1, 5, 21, 0},
        {"nothing known", 0, 1, 10, 0, 17, 23, 0, 0, 0, 0, 0},
        {"dng and table all zero", 0x01010000, 0, 0, 0, 17, 23, 0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        LibRaw p(0);
        ASSERT_EQ(p.open_file(path.c_str()), 0);
        p.imgdata.idata.dng_version = c.dng_version;
        set_matrix(p.imgdata.color.dng_color[0].colormatrix, c.first);
        set_matrix(p.imgdata.color.dng_color[1].colormatrix, c.second);
        set_matrix(p.imgdata.color.cam_xyz, c.camera);
        p.imgdata.color.dng_color[0].illuminant = c.ill_first;
        p.imgdata.color.dng_color[1].illuminant = c.ill_second;
        DngPlan plan;
        memset(&plan, 0, sizeof plan);
        // No row expects 7, so a count of 0 afterwards must have been written by the function and
        // cannot be left over from the memset.
        plan.matrix_count = 7;
        EXPECT_EQ(pick_color_matrices(&p, &plan), c.result) << c.what;
        EXPECT_EQ(plan.matrix_count, c.count) << c.what;
        // Slots beyond the count are not compared, so the zeros in the expected columns of such
        // rows are only fillers.
        if (c.count >= 1) {
            for (int k = 0; k < 9; k++)  // the upper-left 3x3, row by row
                EXPECT_DOUBLE_EQ(plan.matrix[0][k], c.expect_first + (k / 3) * 3 + k % 3)
                    << c.what << " " << k;
            EXPECT_EQ(plan.illuminant[0], c.expect_ill0) << c.what;
        }
        if (c.count == 2) {
            // One entry is enough to tell the source: row 2, column 2 is the base plus 2 * 3 + 2,
            // so a base of 10 gives 18.
            EXPECT_DOUBLE_EQ(plan.matrix[1][8], c.second + 8) << c.what;
            EXPECT_EQ(plan.illuminant[1], c.expect_ill1) << c.what;
        }
    }
}

TEST(PickColorMatrices, SmallMatrixBelowThresholdIsUnknown) {
    LibRaw p(0);
    memset(p.imgdata.color.cam_xyz, 0, sizeof p.imgdata.color.cam_xyz);
    // No file is opened, so only these hand-set entries count. Their magnitudes add up to 0.009,
    // which is still taken as no matrix.
    p.imgdata.color.cam_xyz[0][0] = 0.004f;
    p.imgdata.color.cam_xyz[2][2] = -0.005f;
    p.imgdata.color.cam_xyz[3][0] = 50.0f;  // the fourth row does not count
    DngPlan plan;
    memset(&plan, 0, sizeof plan);
    EXPECT_EQ(pick_color_matrices(&p, &plan), 0);
    EXPECT_EQ(plan.matrix_count, 0);
    // Raises the sum of magnitudes to 0.011, and the matrix now counts as known. The largest
    // single entry is still 0.005, so no one entry decides it, and the negative signs do not
    // prevent it.
    p.imgdata.color.cam_xyz[1][1] = -0.002f;
    EXPECT_EQ(pick_color_matrices(&p, &plan), 1);
    EXPECT_EQ(plan.matrix_count, 1);
}
