// The command with -t: one small upright JPEG per file in the thumbnail
// folder, with the status lines, names and publication of conversions: a
// name taken gets the next number, nothing is replaced, nothing is left by
// a file that fails, nothing is written beside the originals; -j and -r as
// for conversions. Every thumbnail is read back by the tests' own decoder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dng_fixture.h"
#include "e2e_lines.h"
#include "output_check.h"
#include "command_process.h"
#include "jpeg_decode.h"
#include "kalvenor.h"
#include "test_env.h"

namespace {

// The thumbnail at path, read back; false when it is no whole JPEG of at
// most 256 pixels on its long side.
bool thumbnail_at(const std::string &path, DecodedJpeg *out) {
    std::string bytes = read_file(path);
    if (!jpeg_decode(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), out)) return false;
    uint32_t side = out->width > out->height ? out->width : out->height;
    return side >= 1 && side <= 256 && out->components == 3;
}

// Every OK line names a thumbnail in folder; returns how many.
size_t expect_ok_lines_are_thumbnails(const std::string &out, const std::string &cwd,
                                      const std::string &folder) {
    auto pairs = ok_pairs(out);
    for (const auto &p : pairs) {
        EXPECT_EQ(p.second.rfind(folder + "/", 0), 0u) << p.second;
        DecodedJpeg d;
        EXPECT_TRUE(thumbnail_at(cwd + "/" + p.second, &d)) << p.second;
    }
    return pairs.size();
}

}  // namespace

TEST(E2eThumbnail, OneJpegPerFileInTheFolderWithTheLinesOfConversions) {
    REQUIRE_SAMPLE(nef, "hb_RAW_NIKON_D1.NEF");
    REQUIRE_SAMPLE(chart, "tinydng_colorchart.dng");
    REQUIRE_SAMPLE(raf, "exiftool_FujiFilm.raf");
    REQUIRE_SAMPLE(x3f, "exiftool_Sigma.x3f");
    TempDir t;
    for (const char *d : {"card", "card/other", "th"}) ASSERT_EQ(mkdir(t.file(d).c_str(), 0755), 0);
    ASSERT_TRUE(copy_file(nef, t.file("card/a.NEF")));
    ASSERT_TRUE(copy_file(nef, t.file("card/other/a.NEF")));  // the same name: a-1.jpg
    ASSERT_TRUE(copy_file(chart, t.file("card/chart.dng")));
    ASSERT_TRUE(copy_file(raf, t.file("card/s5.raf")));
    ASSERT_TRUE(copy_file(x3f, t.file("card/sd10.x3f")));
    ASSERT_TRUE(write_file(t.file("th/s5.jpg"), "someone's file"));  // never replaced
    const std::vector<std::string> card = list_dir(t.file("card"));
    RunResult f = run_kalvenor({"-l", "en", "-t", "th", "-j", "3", "-P", "-p", "fast", "card/a.NEF",
                               "card/other/a.NEF", "card/chart.dng", "card/s5.raf", "card/sd10.x3f",
                               "card/missing.NEF"},
                              t.path());
    EXPECT_EQ(f.exit_code, 2) << f.out;
    BatchLines lines = read_batch_lines(f.out);
    EXPECT_TRUE(lines.problems.empty()) << f.out;
    EXPECT_EQ(lines.started.size(), 6u);
    EXPECT_EQ(lines.ending["card/a.NEF"], "OK\tcard/a.NEF\tth/a.jpg");
    EXPECT_EQ(lines.ending["card/other/a.NEF"], "OK\tcard/other/a.NEF\tth/a-1.jpg");
    EXPECT_EQ(lines.ending["card/chart.dng"], "OK\tcard/chart.dng\tth/chart.jpg");  // rendered
    EXPECT_EQ(lines.ending["card/s5.raf"], "OK\tcard/s5.raf\tth/s5-1.jpg");  // embedded; no DNG
    EXPECT_EQ(lines.ending["card/sd10.x3f"], "NG\tcard/sd10.x3f\tUnsupported file format");
    EXPECT_EQ(lines.ending["card/missing.NEF"], "NG\tcard/missing.NEF\tCannot read the file");
    EXPECT_GE(lines.progress["card/chart.dng"], 3);
    EXPECT_EQ(expect_ok_lines_are_thumbnails(f.out, t.path(), "th"), 4u);
    EXPECT_EQ(list_dir(t.file("th")),
              (std::vector<std::string>{"a-1.jpg", "a.jpg", "chart.jpg", "s5-1.jpg", "s5.jpg"}));
    EXPECT_EQ(read_file(t.file("th/s5.jpg")), "someone's file");
    EXPECT_EQ(list_dir(t.file("card")), card);  // nothing beside the originals
    DecodedJpeg d;
    ASSERT_TRUE(thumbnail_at(t.file("th/chart.jpg"), &d));
    EXPECT_EQ(d.width, 256u);
    EXPECT_EQ(d.height, 171u);

    // A thumbnail folder that is not there: each file refused at once.
    f = run_kalvenor({"-l", "en", "-t", "nowhere", "card/a.NEF"}, t.path());
    EXPECT_EQ(f.exit_code, 2);
    EXPECT_EQ(f.out.rfind("NG\tcard/a.NEF\t", 0), 0u) << f.out;
    EXPECT_FALSE(file_exists(t.file("nowhere")));
}

TEST(E2eThumbnail, FoldersWalkedAsForConversionsAndMirrored) {
    REQUIRE_SAMPLE(nef, "hb_RAW_NIKON_D1.NEF");
    TempDir t;
    for (const char *d : {"r", "r/sub", "r/.trash", "r/th"}) ASSERT_EQ(mkdir(t.file(d).c_str(), 0755), 0);
    for (const char *n : {"r/B.NEF", "r/sub/c.NEF", "r/.trash/t.NEF", "r/th/in-the-folder.NEF"})
        ASSERT_TRUE(copy_file(nef, t.file(n)));
    ASSERT_TRUE(write_file(t.file("r/notes.txt"), "not a raw file"));
    // A DNG kalvenor wrote is left alone, as by a conversion's walk.
    ASSERT_TRUE(fixture_write(t.file("k.dng"), FixtureSpec()));
    char message[512] = "";
    ASSERT_EQ(kalvenor_convert(t.file("k.dng").c_str(), t.file("r/own.dng").c_str(), message, sizeof message), 0)
        << message;
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        RunResult f = run_kalvenor({"-l", "en", "-r", "-j", "2", "-p", "fast", "-t", "r/th", "r"}, t.path());
        EXPECT_EQ(f.exit_code, 0) << f.out;
        BatchLines lines = read_batch_lines(f.out);
        EXPECT_TRUE(lines.problems.empty()) << f.out;
        EXPECT_EQ(lines.started, (std::vector<std::string>{"r/B.NEF", "r/sub/c.NEF"}));
        std::string n = round ? "-1" : "";
        EXPECT_EQ(lines.ending["r/B.NEF"], "OK\tr/B.NEF\tr/th/B" + n + ".jpg");
        EXPECT_EQ(lines.ending["r/sub/c.NEF"], "OK\tr/sub/c.NEF\tr/th/sub/c" + n + ".jpg");
        expect_ok_lines_are_thumbnails(f.out, t.path(), "r/th");
    }
    EXPECT_EQ(list_dir(t.file("r/th")), (std::vector<std::string>{"B-1.jpg", "B.jpg", "in-the-folder.NEF", "sub"}));
    EXPECT_EQ(list_dir(t.file("r/sub")), std::vector<std::string>{"c.NEF"});
}
