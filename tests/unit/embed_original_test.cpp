// DNGs that carry their source file (-e), end to end through kalvenor_convert:
// the original comes back byte for byte through kalvenor_extract, through
// exiftool's own extraction and through the tests' own zlib reading of the
// value, its digest is the value's MD5 as coreutils computes it, every reader
// accepts the DNG and LibRaw reads the same samples as without the original.
// A source written to during the conversion fails it; a full disk, a lack of
// memory and a source too large for a DNG leave nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/libraw_compat.h"
#include "core/source_file.h"
#include "child_reply.h"
#include "dng/original_part.h"
#include "dng_fixture.h"
#include "dng_readers.h"
#include "kalvenor.h"
#include "original_value.h"
#include "raw_samples.h"
#include "test_env.h"
#include "tiff_reader.h"

namespace {


struct Settings {
    bool embed = true;
    int compress = 0;
    int threads = 1;
};

struct Converted {
    int result;
    std::string message;
};

// One kalvenor_convert with the settings; the library's defaults again after.
Converted convert(const std::string &source, const std::string &out, Settings s) {
    kalvenor_set_english(1);
    kalvenor_set_embed_original(s.embed);
    kalvenor_set_compression(s.compress);
    kalvenor_set_threads(s.threads);
    char message[512] = "";
    int result = kalvenor_convert(source.c_str(), out.c_str(), message, sizeof message);
    kalvenor_set_embed_original(0);
    kalvenor_set_compression(0);
    kalvenor_set_threads(1);
    return {result, result == 0 ? "" : message};
}

// Everything a DNG carrying `source` must satisfy, read by others than the
// product where that can be had.
void expect_carries(const std::string &dng, const std::string &source) {
    SCOPED_TRACE(dng);
    ReadTiff file;
    ReadIfd ifd0;
    std::string error;
    ASSERT_TRUE(tiffr_load(dng, &file, &error) && tiffr_read_ifd(file, file.first_ifd, &ifd0, &error))
        << error;
    const ReadEntry *data = tiffr_find(ifd0, 50828), *digest = tiffr_find(ifd0, 50973);
    ASSERT_NE(data, nullptr) << "OriginalRawFileData";
    ASSERT_NE(digest, nullptr) << "OriginalRawFileDigest";
    EXPECT_EQ(data->type, 7);
    EXPECT_EQ(digest->type, 1);
    EXPECT_EQ(digest->count, 16u);
    EXPECT_EQ(tiffr_ascii(tiffr_find(ifd0, 50827)), source.substr(source.rfind('/') + 1));

    // The value as the tests' zlib reads it: the layout, every block, one
    // empty resource fork and nothing after.
    const std::string original = read_file(source);
    EXPECT_TRUE(original_value_data(data->bytes, &error) == original) << error;
    OriginalDigests digests = independent_original_digests(dng);
    EXPECT_EQ(digests.recorded.size(), 32u);
    EXPECT_EQ(digests.recorded, digests.computed);
    EXPECT_TRUE(exiftool_original(dng) == original) << "exiftool's extraction";

    TempDir out;
    char message[512] = "";
    ASSERT_EQ(kalvenor_extract(dng.c_str(), out.file("back").c_str(), message, sizeof message), 0)
        << message;
    EXPECT_TRUE(read_file(out.file("back")) == original) << "kalvenor_extract";
    expect_readers_accept(dng);
}

// Converts with -e and without in both storages (-c on three threads) and
// checks every DNG carrying the original against the one without.
void expect_round_trips(const std::string &source, const TempDir &dir) {
    for (int compress : {0, 1}) {
        SCOPED_TRACE(compress ? "lossless JPEG" : "uncompressed");
        const std::string tag = std::to_string(compress) + ".dng";
        Settings with{true, compress, compress ? 3 : 1}, without{false, compress, 1};
        Converted e = convert(source, dir.file("with" + tag), with);
        ASSERT_EQ(e.result, 0) << e.message;
        Converted p = convert(source, dir.file("plain" + tag), without);
        ASSERT_EQ(p.result, 0) << p.message;
        expect_carries(dir.file("with" + tag), source);
        EXPECT_EQ(sample_mismatch(dir.file("with" + tag), dir.file("plain" + tag), MATCH_EXACT), "");
        EXPECT_EQ(sample_mismatch(dir.file("with" + tag), source), "");
        unlink(dir.file("with" + tag).c_str());
        unlink(dir.file("plain" + tag).c_str());
    }
}

// A fixture DNG followed by test bytes up to exactly n bytes.
std::string padded_fixture(const FixtureSpec &spec, size_t n) {
    std::string bytes = fixture_dng_bytes(spec);
    EXPECT_LE(bytes.size(), n);
    if (bytes.size() < n) bytes += original_test_bytes(n - bytes.size(), (uint32_t)n);
    return bytes;
}

FixtureSpec sized(FixtureSpec spec, int width, int height) {
    spec.width = width;
    spec.height = height;
    return spec;
}

}  // namespace

TEST(EmbedOriginal, SyntheticSourcesRoundTripAtEverySize) {
    struct Case {
        const char *name;
        FixtureSpec spec;
        size_t bytes;
    } cases[] = {
        // One block exactly, one block and one byte, many blocks.
        {"bayer", sized(FixtureSpec(), 160, 120), 65536},
        {"bayer", sized(FixtureSpec(), 160, 120), 65537},
        {"bayer", sized(FixtureSpec(), 1200, 900), 3 * 1048576 + 5},
        {"six-by-six", sized(fixture_xtrans_spec(), 96, 72), 65536},
        {"six-by-six", sized(fixture_xtrans_spec(), 96, 72), 65537},
        {"six-by-six", sized(fixture_xtrans_spec(), 1200, 900), 3 * 1048576 + 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " " << c.bytes << " bytes");
        TempDir dir;
        std::string source = dir.file("IMG_0001.DNG");
        ASSERT_TRUE(write_file(source, padded_fixture(c.spec, c.bytes)));
        ASSERT_EQ(read_file(source).size(), c.bytes);
        expect_round_trips(source, dir);
    }
}

TEST(EmbedOriginal, EveryRealSampleThatConvertsRoundTrips) {
    std::vector<std::string> paths = real_sample_files();
    if (paths.empty()) GTEST_SKIP() << "no real samples here";
    int converted = 0;
    for (const std::string &path : paths) {
        SCOPED_TRACE(path);
        TempDir dir;
        Converted plain = convert(path, dir.file("plain.dng"), Settings{false, 0, 1});
        if (plain.result != 0) {
            // A file refused without -e is refused the same way with it.
            Converted e = convert(path, dir.file("with.dng"), Settings{true, 0, 1});
            EXPECT_EQ(e.result, plain.result);
            EXPECT_EQ(e.message, plain.message);
            EXPECT_TRUE(list_dir(dir.path()).empty());
            continue;
        }
        unlink(dir.file("plain.dng").c_str());
        converted++;
        expect_round_trips(path, dir);
    }
    // The samples' NEF, CRW and DNG at least.
    if (!samples_dir().empty()) {
        EXPECT_GE(converted, 3);
    }
}

TEST(EmbedOriginal, SameBytesWhateverTheThreads) {
    TempDir dir;
    std::string source = dir.file("IMG_0002.DNG");
    ASSERT_TRUE(write_file(source, padded_fixture(sized(FixtureSpec(), 600, 400), 2 * 1048576 + 3)));
    for (int compress : {0, 1}) {
        std::string first;
        for (int threads : {1, 4}) {
            std::string out = dir.file(std::to_string(compress) + "-" + std::to_string(threads));
            Converted r = convert(source, out, Settings{true, compress, threads});
            ASSERT_EQ(r.result, 0) << r.message;
            if (first.empty())
                first = read_file(out);
            else
                EXPECT_TRUE(read_file(out) == first) << compress << ": " << threads << " threads";
        }
    }
}

namespace {

// What the progress callback does once, at the first report after the
// source was opened (before it is unpacked), or at the first at or after a
// given value.
std::function<void()> at_report;
int report_at = 20;
void on_progress(int progress, int) {
    if (progress < report_at || !at_report) return;
    std::function<void()> act = at_report;
    at_report = nullptr;
    act();
}

struct ReportOnce {
    ReportOnce(int at, std::function<void()> act) {
        report_at = at;
        at_report = act;
        kalvenor_set_progress(on_progress);
    }
    ~ReportOnce() {
        kalvenor_set_progress(nullptr);
        at_report = nullptr;
    }
};

// Waits until the file system's coarse clock has passed the file's change
// time, so that a change made now shows even where times are coarse.
void after_change_time(const std::string &path) {
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    for (;;) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
        if (now.tv_sec > st.st_ctim.tv_sec ||
            (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec > st.st_ctim.tv_nsec))
            return;
        usleep(1000);
    }
}

}  // namespace

TEST(EmbedOriginal, ASourceWrittenToDuringTheConversionFailsIt) {
    const FixtureSpec spec = sized(FixtureSpec(), 200, 150);
    const size_t n = 200000;
    struct Case {
        const char *name;
        std::function<void(const std::string &)> change;
    } cases[] = {
        {"a byte overwritten in place",
         [](const std::string &path) {
             int fd = open(path.c_str(), O_WRONLY);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(pwrite(fd, "!", 1, n - 10), 1);
             close(fd);
         }},
        {"a byte appended",
         [](const std::string &path) {
             int fd = open(path.c_str(), O_WRONLY | O_APPEND);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(write(fd, "!", 1), 1);
             close(fd);
         }},
        {"cut by a byte", [](const std::string &path) { ASSERT_EQ(truncate(path.c_str(), n - 1), 0); }},
        // The conversion reads on in the file it opened, which is not the
        // file at the path any more: refused all the same.
        {"another file renamed over it",
         [spec](const std::string &path) {
             FixtureSpec other = spec;
             other.samples.assign((size_t)spec.width * spec.height, 77);
             ASSERT_TRUE(write_file(path + ".new", padded_fixture(other, n)));
             ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
         }},
    };
    for (int compress : {0, 1}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (compress ? ", lossless JPEG" : ""));
            TempDir dir;
            std::string source = dir.file("IMG_0003.DNG"), out = dir.file("out.dng");
            ASSERT_TRUE(write_file(source, padded_fixture(spec, n)));
            after_change_time(source);
            Converted r;
            {
                ReportOnce once(20, [&] { c.change(source); });
                r = convert(source, out, Settings{true, compress, 1});
            }
            EXPECT_EQ(r.result, 3);
            EXPECT_EQ(r.message, "The original file changed during the conversion");
            EXPECT_FALSE(file_exists(out));
        }
    }
    // The same change without -e is no concern of the conversion.
    TempDir dir;
    std::string source = dir.file("IMG_0003.DNG");
    ASSERT_TRUE(write_file(source, padded_fixture(spec, n)));
    {
        ReportOnce once(20, [&] { cases[0].change(source); });
        EXPECT_EQ(convert(source, dir.file("plain.dng"), Settings{false, 0, 1}).result, 0);
    }
    kalvenor_set_english(0);
    kalvenor_set_embed_original(1);
    ASSERT_TRUE(write_file(dir.file("ja.DNG"), padded_fixture(spec, n)));
    after_change_time(dir.file("ja.DNG"));
    char message[512] = "";
    {
        ReportOnce once(20, [&] { cases[1].change(dir.file("ja.DNG")); });
        EXPECT_EQ(kalvenor_convert(dir.file("ja.DNG").c_str(), dir.file("ja.dng").c_str(), message,
                                   sizeof message),
                  3);
    }
    EXPECT_STREQ(message, "変換中に元のファイルが変更されました");
    kalvenor_set_embed_original(0);
    kalvenor_set_english(1);
}

namespace {

// Runs the conversion in a forked child after limit(), which the child's
// progress callback calls at its first report at or after at_progress.
Converted in_child(const std::string &source, const std::string &out, Settings s, int at_progress,
                   std::function<void()> limit) {
    ChildReply r = reply_from_child([&] {
        ReportOnce once(at_progress, limit);
        Converted c = convert(source, out, s);
        return ChildReply{c.result, c.message};
    });
    return {r.result, r.message};
}

}  // namespace

TEST(EmbedOriginal, AFullDiskLeavesNothing) {
    TempDir dir;
    std::string source = dir.file("IMG_0005.DNG");
    // The image small, the original large: the limit falls inside the original.
    ASSERT_TRUE(write_file(source, padded_fixture(sized(FixtureSpec(), 64, 48), 3 * 1048576)));
    for (int compress : {0, 1}) {
        TempDir outs;
        std::string plain = outs.file("plain.dng");
        ASSERT_EQ(convert(source, plain, Settings{false, compress, 1}).result, 0);
        rlim_t room = (rlim_t)read_file(plain).size() + 100000;
        unlink(plain.c_str());
        auto limit = [room] {
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit l = {room, room};
            setrlimit(RLIMIT_FSIZE, &l);
        };
        Converted control = in_child(source, plain, Settings{false, compress, 1}, 0, limit);
        EXPECT_EQ(control.result, 0) << control.message;
        unlink(plain.c_str());
        std::string out = outs.file("out.dng");
        Converted r = in_child(source, out, Settings{true, compress, 3}, 0, limit);
        EXPECT_EQ(r.result, 4);
        EXPECT_EQ(r.message, "Write failed (please check free disk space): " + out);
        EXPECT_TRUE(list_dir(outs.path()).empty());
    }
}

TEST(EmbedOriginal, OutOfMemoryLeavesNothing) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit does not mix with AddressSanitizer";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "an address-space limit does not mix with AddressSanitizer";
#endif
#endif
    TempDir dir;
    std::string source = dir.file("IMG_0006.DNG");
    ASSERT_TRUE(write_file(source, padded_fixture(sized(FixtureSpec(), 64, 48), 3 * 1048576)));
    // Once the preview is made: no new mappings, the heap used up but for
    // 512 KiB. The image's buffers still fit; the original's 1 MiB chunks
    // cannot.
    auto limit = [] {
        size_t in_use = address_space_in_use();
        struct rlimit l = {in_use, in_use};
        setrlimit(RLIMIT_AS, &l);
        void *last[128] = {};
        size_t k = 0;
        while (void *p = malloc(4096)) last[k++ % 128] = p;
        for (void *p : last) free(p);
    };
    for (int compress : {0, 1}) {
        TempDir outs;
        Converted control =
            in_child(source, outs.file("plain.dng"), Settings{false, compress, 1}, 680, limit);
        EXPECT_EQ(control.result, 0) << control.message;
        unlink(outs.file("plain.dng").c_str());
        Converted r = in_child(source, outs.file("out.dng"), Settings{true, compress, 1}, 680, limit);
        EXPECT_EQ(r.result, 5);
        EXPECT_EQ(r.message, "Not enough memory");
        EXPECT_TRUE(list_dir(outs.path()).empty());
    }
}

TEST(EmbedOriginal, PreparationRefusesWhatItCannotStoreOrRead) {
    // LibRaw opens no file of 2 GiB or more, so a source too large for the
    // container's 32-bit lengths reaches the writer's part only through its
    // own seam: a file made larger than 4 GiB by a hole.
    TempDir dir;
    std::string huge = dir.file("huge");
    ASSERT_TRUE(write_file(huge, "MM"));
    ASSERT_EQ(truncate(huge.c_str(), (off_t)0x100000000ll + 1), 0);
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
    struct Case {
        std::string path;
        int result;
        const char *message;
    } cases[] = {
        {huge, 4, "Cannot write: the output file would exceed 4GB"},
        {dir.file("folder"), 3, "Cannot read the file"},
        {"", 3, "Cannot read the file"},  // no descriptor at all
    };
    kalvenor_set_english(1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        int fd = c.path.empty() ? -1 : open(c.path.c_str(), O_RDONLY);
        SourceFile source;
        source_file_take(fd, &source);
        OriginalPart part;
        original_part_init(&part);
        char message[512] = "";
        EXPECT_EQ(original_part_prepare(&part, &source, nullptr, message, sizeof message), c.result);
        EXPECT_STREQ(message, c.message);
        TiffDir ifd0;
        tiff_dir_init(&ifd0);
        EXPECT_EQ(original_part_compose(&part, &ifd0), 0);
        EXPECT_EQ(ifd0.count, 0) << "nothing to compose";
        tiff_dir_free(&ifd0);
        original_part_free(&part);
        if (fd >= 0) close(fd);
    }
}
