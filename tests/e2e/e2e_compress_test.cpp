// The command with -c: lossless-JPEG DNGs that every reader accepts, with
// the same bytes whether one thread converts (-p normal) or every core does
// (-p fast), and uncompressed DNGs without it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "dng_readers.h"
#include "command_process.h"
#include "test_env.h"
#include "tiff_reader.h"

namespace {

// Compression of the raw directory (IFD0's first SubIFD).
uint32_t raw_compression(const std::string &path) {
    ReadTiff file;
    ReadIfd ifd0, raw;
    if (!tiffr_load(path, &file, nullptr) || !tiffr_read_ifd(file, file.first_ifd, &ifd0, nullptr))
        return 0;
    std::vector<uint32_t> sub = tiffr_uints(file, tiffr_find(ifd0, 330));
    if (sub.empty() || !tiffr_read_ifd(file, sub[0], &raw, nullptr)) return 0;
    std::vector<uint32_t> c = tiffr_uints(file, tiffr_find(raw, 259));
    return c.empty() ? 0 : c[0];
}

}  // namespace

TEST(E2eCompress, SameBytesOnOneThreadAndOnEveryCore) {
    REQUIRE_SAMPLE(nef, "hb_RAW_NIKON_D1.NEF");
    TempDir t;
    ASSERT_TRUE(copy_file(nef, t.file("a.NEF")));
    ASSERT_EQ(mkdir(t.file("one").c_str(), 0755), 0);
    RunResult one = run_kalvenor({"-c", "-p", "normal", "-o", t.file("one"), "a.NEF"}, t.path());
    ASSERT_EQ(mkdir(t.file("all").c_str(), 0755), 0);
    RunResult all = run_kalvenor({"-p", "fast", "-c", "-o", t.file("all"), "a.NEF"}, t.path());
    ASSERT_EQ(mkdir(t.file("plain").c_str(), 0755), 0);
    RunResult plain = run_kalvenor({"-p", "fast", "-o", t.file("plain"), "a.NEF"}, t.path());
    for (const RunResult *f : {&one, &all, &plain}) EXPECT_EQ(f->exit_code, 0) << f->out;
    std::string a = read_file(t.file("one/a.dng")), b = read_file(t.file("all/a.dng"));
    ASSERT_FALSE(a.empty());
    EXPECT_TRUE(a == b) << "-p fast wrote other bytes";
    EXPECT_EQ(raw_compression(t.file("one/a.dng")), 7u);
    EXPECT_EQ(raw_compression(t.file("plain/a.dng")), 1u);
    EXPECT_LT(a.size(), read_file(t.file("plain/a.dng")).size());
    expect_readers_accept(t.file("all/a.dng"));
}
