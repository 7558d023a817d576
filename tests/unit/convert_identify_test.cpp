/*
 * Checks the result code and the one-line text of kalvenor_identify, in English and Japanese, for
 * sample files and for small DNGs written on the spot. The tests go through one helper, which
 * selects the language, makes the call and verifies that nothing was written beyond the given
 * size. Result 0 stands for a supported file, 2 for an unsupported one and 3 for one that cannot
 * be read. Language and look settings persist between calls, so each call sets the language and
 * the look test restores its switch. Absent samples are passed over, while the synthetic files
 * need none.
 */
#include <gtest/gtest.h>

#include <libraw/libraw_version.h>

#include <cstring>
#include <string>

#include "dng_fixture.h"
#include "kalvenor.h"
#include "test_env.h"

namespace {

std::string identify(const std::string &path, int english, int *result, int size = 512) {
    kalvenor_set_english(english);
    // Eight marker characters follow the space the callee is told about; any of them changed means
    // it wrote past its limit.
    std::string buf(size + 8, '#');
    *result = kalvenor_identify(path.c_str(), &buf[0], size);
    EXPECT_EQ(buf.substr(size), std::string(8, '#')) << "written past the buffer";
    // Going through c_str() ends the text at its terminator and drops the markers behind it.
    return std::string(buf.c_str());
}

const char kLookEn[] = "  Look: ";

// LibRaw 0.22 gives the rotated SuperCCD image of the S5Pro a smaller size.
const std::string kSuperCcdSize =
    LIBRAW_VERSION >= LIBRAW_MAKE_VERSION(0, 22, 0) ? "3552x3551" : "3584x3583";
const char kExposureEn[] = "  Baseline exposure ";

}  // namespace

TEST(KalvenorIdentify, EverySampleGivesOneResultAndOneLine) {
    if (samples_dir().empty()) GTEST_SKIP() << "../shared/samples absent";
    int supported = 0, files = 0;
    for (const std::string &name : list_dir(samples_dir())) {
        int result = -1;
        std::string text = identify(samples_dir() + "/" + name, 1, &result);
        files++;
        // Codes 1 and 4 are not acceptable for any sample, damaged ones included.
        EXPECT_TRUE(result == 0 || result == 2 || result == 3 || result == 5) << name;
        EXPECT_FALSE(text.empty()) << name;
        EXPECT_EQ(text.find('\n'), std::string::npos) << name;
        if (result == 0) {
            supported++;
            EXPECT_NE(text.find("  Supported ("), std::string::npos) << name;
            EXPECT_NE(text.find(kLookEn), std::string::npos) << name;
            EXPECT_NE(text.find(kExposureEn), std::string::npos) << name;
            EXPECT_EQ(text.substr(text.size() - 3), " EV") << name;
        }
    }
    // Lower bounds keep the test from passing on an almost empty directory, or when nearly every
    // file is refused.
    EXPECT_GT(files, 40);
    EXPECT_GT(supported, 10);
}

TEST(KalvenorIdentify, KnownSamplesExactly) {
    // Kept in named strings because the table stores only their c_str() pointers, which must stay
    // valid through the loop.
    const std::string superccd_en = "Fujifilm S5Pro  " + kSuperCcdSize +
                                    "  Not supported: Fuji SuperCCD (diagonal layout) is not "
                                    "supported(Fujifilm S5Pro)";
    const std::string superccd_ja = "Fujifilm S5Pro  " + kSuperCcdSize +
                                    "  未対応: Fuji SuperCCD(斜め配列)は未対応です(Fujifilm S5Pro)";
    struct Case {
        const char *name;
        int result;
        const char *english;  // whole text, or its beginning when supported
        const char *japanese;
    } cases[] = {
        {"hb_RAW_NIKON_D1.NEF", 0, "Nikon D1  2012x1324  Supported (raw data stored as is)  Look: ",
         "Nikon D1  2012x1324  対応(RAWのまま格納)  仕上がり:"},
        {"exiftool_FujiFilm.raf", 2, superccd_en.c_str(), superccd_ja.c_str()},
        {"kimg_RAW_KODAK_C330_FORMAT_NONE_YRGB.raw", 2,
         "Kodak C330  1216x912  Not supported: Non-Bayer formats (linear DNG, etc.) are not "
         "supported(Kodak C330)",
         "Kodak C330  1216x912  未対応: ベイヤー配列でない形式(リニアDNG等)は未対応です(Kodak C330)"},
        {"photoprism_canon_eos_6d.dng", 2,
         "Canon EOS 6D  1224x816  Not supported: Non-Bayer formats (linear DNG, etc.) are not "
         "supported(Canon EOS 6D)",
         nullptr},
        {"README.md", 2, "Unsupported file format", "未対応のファイル形式です"},
        {"filetype_fixture.orf", 3, "Cannot read the file", "ファイルを読み込めません"},
    };
    for (const Case &c : cases) {
        std::string path = sample_path(c.name);
        if (path.empty()) continue;
        int result = -1;
        std::string en = identify(path, 1, &result);
        EXPECT_EQ(result, c.result) << c.name;
        // A supported file's line goes on with look and exposure values, so only its beginning is
        // compared; a refusal is compared in full.
        if (c.result == 0)
            EXPECT_EQ(en.substr(0, strlen(c.english)), c.english) << c.name;
        else
            EXPECT_EQ(en, c.english) << c.name;
        // A null Japanese text means that only the English one is checked.
        if (!c.japanese) continue;
        std::string ja = identify(path, 0, &result);
        EXPECT_EQ(result, c.result) << c.name;
        if (c.result == 0) {
            EXPECT_EQ(ja.substr(0, strlen(c.japanese)), c.japanese) << c.name;
            EXPECT_NE(ja.find("  明るさ基準"), std::string::npos) << c.name;
            // The character takes three bytes in UTF-8, so the last three bytes are exactly one
            // character.
            EXPECT_EQ(ja.substr(ja.size() - 3), "段") << c.name;
        } else {
            EXPECT_EQ(ja, c.japanese) << c.name;
        }
    }
    int result = -1;
    EXPECT_EQ(identify("/nonexistent/dir/file.nef", 1, &result), "Cannot read the file");
    EXPECT_EQ(result, 3);
}

TEST(KalvenorIdentify, TextIsCutAndLookPartAppendedOnlyAsFarAsRoomRemains) {
    REQUIRE_SAMPLE(path, "hb_RAW_NIKON_D1.NEF");
    int result = -1;
    std::string full = identify(path, 1, &result);
    ASSERT_EQ(result, 0);
    size_t first = full.find(kLookEn);
    ASSERT_NE(first, std::string::npos);
    // A size of n leaves n - 1 characters. Size 1 gives an empty string, first + 1 just the text
    // before the look part, first + 2 one character of that part, and full.size() + 1 is the
    // smallest size that cuts nothing. The result must stay 0 throughout.
    for (size_t size : {(size_t)1, (size_t)2, (size_t)10, first, first + 1, first + 2,
                        first + 6, full.size(), full.size() + 1, (size_t)512}) {
        std::string cut = identify(path, 1, &result, (int)size);
        EXPECT_EQ(result, 0) << size;
        EXPECT_EQ(cut, full.substr(0, size - 1)) << size;
    }
    // Refusals are cut the same way: 19 characters fit, 16 for the name with its two spaces and 3
    // of the size. Any other result, as with an absent sample, is passed over.
    std::string refused = identify(sample_path("exiftool_FujiFilm.raf"), 1, &result, 20);
    if (result == 2) {
        EXPECT_EQ(refused, "Fujifilm S5Pro  " + kSuperCcdSize.substr(0, 3));
    }
}

TEST(KalvenorIdentify, LookSwitchDoesNotChangeTheText) {
    REQUIRE_SAMPLE(path, "hb_RAW_NIKON_D1.NEF");
    int result = -1;
    std::string with = identify(path, 1, &result);
    kalvenor_set_look(0);
    std::string without = identify(path, 1, &result);
    // Switched back on before the comparison, so later tests find the look enabled whatever the
    // outcome.
    kalvenor_set_look(1);
    EXPECT_EQ(with, without);
}

TEST(KalvenorIdentify, SyntheticFiles) {
    TempDir dir;
    FixtureSpec bayer;
    FixtureSpec xtrans = fixture_xtrans_spec();
    FixtureSpec unknown;  // no matrix in the file, none in LibRaw's tables
    unknown.make = "Nobody";
    unknown.model = "Camera X";
    unknown.color_matrix1.clear();
    struct Case {
        const char *file;
        // Refers to the specs declared above, which outlive the table.
        const FixtureSpec &spec;
        int result;
        const char *english;
    } cases[] = {
        {"bayer.dng", bayer, 0, "Canon EOS 550D  64x48  Supported (raw data stored as is)  Look: "},
        {"xtrans.dng", xtrans, 0, "  Supported (linear DNG, demosaic only)  Look: "},
        {"unknown.dng", unknown, 2,
         "Nobody Camera X  64x48  Not supported: No color matrix is known for this camera"},
    };
    for (const Case &c : cases) {
        std::string path = dir.file(c.file);
        ASSERT_TRUE(fixture_write(path, c.spec)) << c.file;
        int result = -1;
        std::string text = identify(path, 1, &result);
        EXPECT_EQ(result, c.result) << c.file << ": " << text;
        // Searched for anywhere in the line, because the X-Trans entry starts after the camera
        // name and size.
        if (c.result == 0)
            EXPECT_NE(text.find(c.english), std::string::npos) << c.file << ": " << text;
        else
            EXPECT_EQ(text, c.english) << c.file;
    }
    // Reads the file the loop has just written, so it has to come after it.
    int result = -1;
    EXPECT_EQ(identify(dir.file("unknown.dng"), 0, &result),
              "Nobody Camera X  64x48  未対応: 色行列が登録されていない機種です");
}
