/*
 * Runs whole conversions through the public kalvenor calls and checks the result code, the
 * message, the sequence of progress reports and what is left on disk or on the heap. Most tests
 * write a small source into a temporary directory or take a sample, call convert(), which gathers
 * the reports in a shared list, and hand the phase limits they expect to check_progress().
 * Settings such as preview, compression and verification outlast a call, so tests that change them
 * put them back. The out-of-memory test starts this same program again as a child process and
 * reads its verdict from the exit code.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/progress.h"
#include "core/libraw_compat.h"
#include "dng_fixture.h"
#include "kalvenor.h"
#include "test_env.h"

namespace {

// Shared by all tests because the callback is a plain function without a context argument. It
// holds the reports of the latest conversion only, as long as each run clears it first.
std::vector<std::pair<int, int>> reports;

void record(int progress, int phase_end) { reports.emplace_back(progress, phase_end); }

struct Converted {
    int result;
    std::string message;
};

// Installs the callback for this one call and removes it afterwards, so later direct calls do not
// add to the list. The message starts empty, so one that is never written reads as an empty
// string.
Converted convert(const std::string &source, const std::string &output, int english = 1) {
    kalvenor_set_english(english);
    reports.clear();
    kalvenor_set_progress(record);
    char message[512] = "";
    int result = kalvenor_convert(source.c_str(), output.c_str(), message, sizeof message);
    kalvenor_set_progress(nullptr);
    return {result, message};
}

// The progress contract of a successful conversion with unpacking ending at
// E, the previews at P (the small one at S when a JPEG preview follows it,
// then S < P) and writing at W (where a read-back begins, else 1000);
// returns the number of reading reports.
int check_progress(int E, int P, int S = -1, int W = 1000) {
    std::string where;
    for (auto &r : reports) where += "(" + std::to_string(r.first) + "," +
                                     std::to_string(r.second) + ")";
    SCOPED_TRACE(where);
    EXPECT_GE(reports.size(), 5u);
    // The ASSERT macros of GoogleTest return without a value and cannot be used in a function that
    // returns int, so the checks that protect an index are an EXPECT followed by an explicit
    // return.
    if (reports.size() < 5) return 0;
    EXPECT_EQ(reports[0], std::make_pair(0, 20));
    EXPECT_EQ(reports[1], std::make_pair(20, 20));
    EXPECT_EQ(reports[2], std::make_pair(30, E));
    // Consecutive reports lie at least 10 apart on the scale of 1000. Several checks below follow
    // from this, because a step smaller than 10 is never reported.
    for (size_t i = 1; i < reports.size(); i++)
        EXPECT_GE(reports[i].first, reports[i - 1].first + 10) << i;
    size_t i = 3;
    int reading = 0;
    // Unpacking lasts as long as the reported phase end stays E; its length depends on the source,
    // so the reports are counted and not compared one by one.
    for (; i < reports.size() && reports[i].second == E; i++, reading++)
        EXPECT_LE(reports[i].first, E);
    int before = reports[i - 1].first;
    // A report at E is due only if it lies 10 or more above the last one. With E = 650, a last
    // report of 640 is followed by (650, P), while after 645 the next report belongs to a later
    // point.
    if (before < E - 9) {
        EXPECT_EQ(reports[i], std::make_pair(E, P));
        i++;
    }
    if (S >= 0) {
        // The JPEG preview's rows fill S to P, short of P.
        EXPECT_EQ(reports[i], std::make_pair(S, P));
        int rows = 0;
        // Stops one short of the list's end so that i stays a valid index for the checks that
        // follow.
        for (i++; i + 1 < reports.size() && reports[i].second == P; i++, rows++)
            EXPECT_LT(reports[i].first, P);
        // One report per 10 between the two limits, without either end: for 680 to 780 these are
        // 690 to 770, which is 9, and for 680 to 700 only 690.
        EXPECT_EQ(rows, (P - S) / 10 - 1);
    }
    EXPECT_LT(i, reports.size());
    if (i >= reports.size()) return reading;
    // The end of the previews is also the start of writing, so P is reported with the new phase
    // end W.
    EXPECT_EQ(reports[i], std::make_pair(P, W));
    for (i++; i < reports.size() && reports[i].second == W; i++) EXPECT_LE(reports[i].first, W);
    // Only with a read-back does another phase follow. Without one, W is 1000, the loop above has
    // already used up the list and the loop below does nothing.
    if (W < 1000) {
        EXPECT_GE(reports[i - 1].first, W - 10);  // writing reached its end
    }
    for (; i < reports.size(); i++) {
        EXPECT_EQ(reports[i].second, 1000);
        EXPECT_LE(reports[i].first, 1000);
    }
    // A last report of 991 is enough: the remaining 9 are less than one step, so 1000 itself may
    // go unreported.
    EXPECT_GE(reports.back().first, 991);
    EXPECT_EQ(reports.back().second, 1000);
    return reading;
}

}  // namespace

TEST(KalvenorConvert, CfaProgressSequence) {
    REQUIRE_SAMPLE(path, "hb_RAW_NIKON_D1.NEF");
    TempDir dir;
    Converted c = convert(path, dir.file("d1.dng"));
    ASSERT_EQ(c.result, 0) << c.message;
    EXPECT_GE(check_progress(650, 680), 20);  // 4 MB read while unpacking
    // LibRaw reads our DNG back as the same CFA image.
    LibRaw back(0);
    // Opening is enough here, since the sizes and the filter colours are known without unpacking
    // the image data.
    ASSERT_EQ(back.open_file(dir.file("d1.dng").c_str()), 0);
    EXPECT_NE(back.imgdata.idata.dng_version, 0u);
    EXPECT_EQ(back.imgdata.sizes.width, 2012);
    EXPECT_EQ(back.imgdata.sizes.height, 1324);
    LibRaw front(0);
    ASSERT_EQ(front.open_file(path.c_str()), 0);
    for (int r = 0; r < 2; r++)
        for (int c = 0; c < 2; c++) {
            // LibRaw may number the second green of a 2x2 cell as 3. Both sides are folded to 1,
            // so only the colour has to agree and not which green it is.
            int a = front.COLOR(r, c), b = back.COLOR(r, c);
            EXPECT_EQ(a == 3 ? 1 : a, b == 3 ? 1 : b) << r << "," << c;
        }
}

TEST(KalvenorConvert, JpegPreviewsTakeTheirShareOfProgress) {
    REQUIRE_SAMPLE(path, "hb_RAW_NIKON_D1.NEF");
    TempDir dir;
    FixtureSpec spec = fixture_xtrans_spec();
    spec.width = 600;
    spec.height = 420;
    ASSERT_TRUE(fixture_write(dir.file("xtrans.dng"), spec));
    // The JPEG preview begins where the small one ends (S) and takes 100 steps at full size or 20
    // at medium, whatever the source. The mosaic source unpacks up to 650, the six-by-six one only
    // up to 300.
    struct Case { const char *source; int preview, E, S, P; } cases[] = {
        {path.c_str(), KALVENOR_PREVIEW_FULL, 650, 680, 780},
        {path.c_str(), KALVENOR_PREVIEW_MEDIUM, 650, 680, 700},
        {"xtrans.dng", KALVENOR_PREVIEW_FULL, 300, 320, 420},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.source << " " << c.preview);
        std::string source = c.source[0] == '/' ? c.source : dir.file(c.source);
        kalvenor_set_preview(c.preview);
        Converted r = convert(source, dir.file("out.dng"));
        // Put back before the assertion, which leaves the test on failure and would otherwise pass
        // the larger preview on to the tests that follow.
        kalvenor_set_preview(KALVENOR_PREVIEW_SMALL);
        ASSERT_EQ(r.result, 0) << r.message;
        check_progress(c.E, c.P, c.S);
        unlink(dir.file("out.dng").c_str());
    }
}

TEST(KalvenorConvert, LinearProgressSequenceAndRestartAfterEarlierConversion) {
    TempDir dir;
    FixtureSpec spec = fixture_xtrans_spec();
    spec.width = 600;
    spec.height = 400;
    ASSERT_TRUE(fixture_write(dir.file("xtrans.dng"), spec));
    // The second round runs in the same process and must again begin at 0 with the same limits, so
    // no progress state of the first conversion may carry over.
    for (int round = 0; round < 2; round++) {
        std::string out = dir.file("x" + std::to_string(round) + ".dng");
        Converted c = convert(dir.file("xtrans.dng"), out);
        ASSERT_EQ(c.result, 0) << c.message;
        check_progress(300, 320);
    }
}

TEST(KalvenorConvert, VerifiedConversionsReportTheReadBackAsAPhaseOfItsOwn) {
    TempDir dir;
    FixtureSpec linear = fixture_xtrans_spec();
    linear.width = 600;
    linear.height = 400;
    FixtureSpec bayer;
    bayer.width = 1200;
    bayer.height = 800;
    ASSERT_TRUE(fixture_write(dir.file("x.dng"), linear));
    ASSERT_TRUE(fixture_write(dir.file("b.dng"), bayer));
    kalvenor_set_verify(1);
    // W is where writing ends and the read-back starts. Compression moves it down, from 850 to 750
    // for the mosaic and from 700 to 550 for the linear image, which leaves the read-back a larger
    // share.
    const struct { const char *source; int compress, E, P, W; } cases[] = {
        {"b.dng", 0, 650, 680, 850}, {"b.dng", 1, 650, 680, 750},
        {"x.dng", 0, 300, 320, 700}, {"x.dng", 1, 300, 320, 550}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.source) + (c.compress ? " -c" : ""));
        kalvenor_set_compression(c.compress);
        Converted r = convert(dir.file(c.source), dir.file("out.dng"));
        ASSERT_EQ(r.result, 0) << r.message;
        check_progress(c.E, c.P, -1, c.W);
        // Stricter than check_progress(), which accepts 991: after a read-back the last report has
        // to be exactly 1000.
        EXPECT_EQ(reports.back(), std::make_pair(1000, 1000));
        unlink(dir.file("out.dng").c_str());
    }
    kalvenor_set_verify(0);
    kalvenor_set_compression(0);
}

TEST(KalvenorConvert, FailuresGiveTheirCodeAndMessage) {
    TempDir dir;
    FixtureSpec unknown;
    unknown.make = "Nobody";
    unknown.model = "Camera X";
    unknown.color_matrix1.clear();
    ASSERT_TRUE(fixture_write(dir.file("unknown.dng"), unknown));
    FixtureSpec flat;  // black level at the white level
    flat.black = {1000};
    flat.white = 1000;
    ASSERT_TRUE(fixture_write(dir.file("flat.dng"), flat));
    FixtureSpec wide = fixture_cfa_rows_spec(8);  // 5x5 black pattern on 8 rows
    wide.black_rows = wide.black_cols = 5;
    wide.black.assign(25, 10);
    ASSERT_TRUE(fixture_write(dir.file("wide.dng"), wide));
    std::string d1 = sample_path("hb_RAW_NIKON_D1.NEF");
    // The sample may be absent; the truncated copy is then not made and its row below gets an
    // empty source, which the loop passes over.
    if (!d1.empty()) {
        std::string head = read_file(d1).substr(0, 2000000);
        ASSERT_TRUE(write_file(dir.file("truncated.nef"), head));
    }
    // Result 2 stands for input that is understood but not supported, and 3 for input that cannot
    // be read or makes no sense. A null Japanese text means that only the English message is
    // compared.
    struct Case {
        std::string source;
        int result;
        const char *english;
        const char *japanese;
    } cases[] = {
        {dir.file("missing.nef"), 3, "Cannot read the file", "ファイルを読み込めません"},
        {sample_path("README.md"), 2, "Unsupported file format", "未対応のファイル形式です"},
        {sample_path("exiftool_FujiFilm.raf"), 2,
         "Fuji SuperCCD (diagonal layout) is not supported(Fujifilm S5Pro)",
         "Fuji SuperCCD(斜め配列)は未対応です(Fujifilm S5Pro)"},
        {sample_path("kimg_RAW_KODAK_C330_FORMAT_NONE_YRGB.raw"), 2,
         "Non-Bayer formats (linear DNG, etc.) are not supported(Kodak C330)", nullptr},
        {sample_path("exiftool_Nikon.nef"), 3,
         "The RAW data is damaged or uses an unsupported compression",
         "RAWデータが壊れているか、未対応の圧縮形式です"},
        {d1.empty() ? "" : dir.file("truncated.nef"), 3,
         "The RAW data is incomplete: the file is cut short or its image data is missing",
         "RAWデータが不完全です(ファイルが途中で切れているか、画像データがありません)"},
        {dir.file("unknown.dng"), 2, "No color matrix is known for this camera",
         "色行列が登録されていない機種です"},
        {dir.file("flat.dng"), 3, "The black level is not below the white level", nullptr},
        {dir.file("wide.dng"), 2, "The black level pattern is too large", nullptr},
    };
    for (const Case &c : cases) {
        if (c.source.empty()) continue;  // sample absent
        std::string out = dir.file("out.dng");
        Converted en = convert(c.source, out);
        EXPECT_EQ(en.result, c.result) << c.source;
        EXPECT_EQ(en.message, c.english) << c.source;
        EXPECT_FALSE(file_exists(out)) << c.source;
        // Even a missing file produces the opening report (0, 20). The assertion comes first
        // because the next lines read the first and last elements.
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports[0], std::make_pair(0, 20));
        EXPECT_LT(reports.back().first, 680) << c.source;  // stopped where it failed
        if (c.japanese) {
            // This second conversion replaces the reports, so it has to come after the checks on
            // them.
            EXPECT_EQ(convert(c.source, out, 0).message, c.japanese) << c.source;
        }
        // The code alone, and nothing written, without a usable buffer.
        char keep[8] = "keep";
        // Two forms of unusable buffer: a null pointer with a size, and a real buffer of size 0,
        // whose content must stay as it was. The result code is the same as with a message.
        EXPECT_EQ(kalvenor_convert(c.source.c_str(), out.c_str(), nullptr, 512), c.result);
        EXPECT_EQ(kalvenor_convert(c.source.c_str(), out.c_str(), keep, 0), c.result);
        EXPECT_STREQ(keep, "keep");
    }
}

TEST(KalvenorConvert, SameResultWithoutCallback) {
    REQUIRE_SAMPLE(path, "hb_RAW_NIKON_D1.NEF");
    TempDir dir;
    kalvenor_set_progress(nullptr);
    char message[256] = "";
    EXPECT_EQ(kalvenor_convert(path.c_str(), dir.file("a.dng").c_str(), message, 256), 0)
        << message;
}

namespace {

// Adds the blocks served from the heap and those mapped one by one. Both are needed, because the
// sweep below sets a threshold from which blocks are mapped, and those do not count in uordblks.
size_t heap_in_use() {
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the sanitizer with a macro and Clang through __has_feature. That test is nested
// because a preprocessor without __has_feature could not parse the call in the same condition.
#define KALVENOR_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KALVENOR_UNDER_ASAN 1
#endif
#endif

// The sweep of address-space limits, run in a process of its own so that the
// heap starts empty (free blocks left by earlier tests would hide the limit).
// Reached only through OutOfMemoryGivesFiveAndReleasesEverything.
TEST(KalvenorConvertChild, OutOfMemorySweep) {
    const char *source = getenv("KALVENOR_OOM_SOURCE");
    if (!source) GTEST_SKIP() << "run by KalvenorConvert.OutOfMemoryGivesFiveAndReleasesEverything";
    // Limits above the current use, coarse until one is enough for the whole
    // conversion, then finer ones just below it, which run out inside the
    // writer. Each must end in success or 5, with nothing left held.
    // A fixed threshold keeps large blocks mapped and unmapped one by one, so
    // that the address space returns to its level after each attempt.
    mallopt(M_MMAP_THRESHOLD, 65536);
    mallopt(M_TRIM_THRESHOLD, 65536);
    // KALVENOR_OOM_STORAGE: "c" compresses, "f" adds a full-size JPEG
    // preview, "e" embeds the original, a digit is the number of threads
    // (which an address-space limit may also refuse).
    const char *storage = getenv("KALVENOR_OOM_STORAGE");
    if (storage && strchr(storage, 'c')) kalvenor_set_compression(1);
    if (storage && strchr(storage, 'f')) kalvenor_set_preview(KALVENOR_PREVIEW_FULL);
    if (storage && strchr(storage, 'e')) kalvenor_set_embed_original(1);
    if (storage)
        for (const char *p = storage; *p; p++)
            if (*p >= '1' && *p <= '9') kalvenor_set_threads(*p - '0');
    kalvenor_set_english(1);
    kalvenor_set_progress(record);
    // Where the small preview ends for this source (a six-by-six one: mode 1).
    Progress phases;
    progress_set_mode(&phases, strstr(source, "linear") ? 1 : 0);
    const int small_preview_end = phases.small_preview_end;
    int out_of_memory = 0, late_failures = 0, bad = 0;
    // Runs one conversion with the given number of bytes of address space above the current use
    // and returns whether it succeeded. Everything else it learns goes into the counters above,
    // from which the exit code is made.
    auto attempt = [&](size_t extra) {
        std::string out = std::string(source) + ".out";
        char message[256] = "";
        reports.clear();
        size_t before = heap_in_use();
        struct rlimit old, lim;
        getrlimit(RLIMIT_AS, &old);
        lim = old;
        // Only the soft limit is lowered; the hard one stays, so that the old value can be set
        // again without privileges.
        lim.rlim_cur = address_space_in_use() + extra;
        setrlimit(RLIMIT_AS, &lim);
        int r = kalvenor_convert(source, out.c_str(), message, 256);
        // Lifted at once, because the checks below may need memory themselves.
        setrlimit(RLIMIT_AS, &old);
        // The allowance of 64 KB covers small blocks that rightly remain, such as the growth of
        // the reports list during the conversion.
        if (heap_in_use() > before + 65536) bad++;
        // From the small preview's end on, the JPEG preview is rendered (its
        // own message) and then the writer runs (phase end 1000).
        bool late = !reports.empty() && reports.back().first >= small_preview_end;
        bool written = late && reports.back().second == 1000;
        if (r == 5) {
            out_of_memory++;
            if (late) late_failures++;
            // Once the writer has started, the code 5 is enough and the text is not compared.
            // Before that, the message must tell a failure in the JPEG preview from an earlier
            // one.
            const char *want = written ? nullptr
                               : late  ? "Not enough memory to create the preview"
                                       : "Not enough memory";
            if (want && strcmp(message, want) != 0) bad++;
            if (file_exists(out)) bad++;
        } else if (r != 0) {
            bad++;
        }
        unlink(out.c_str());
        return r == 0;
    };
    const size_t coarse = 1048576, page = 4096;
    size_t enough = 0;
    // Steps of 1 MB up to 40 MB, ending at the first success. If none succeeds, enough stays 0 and
    // switches off the two loops that follow.
    for (size_t extra = coarse; extra <= 40 * coarse && !enough; extra += coarse)
        if (attempt(extra)) enough = extra;
    // Narrow down to the page where the conversion starts to succeed; the
    // writer's own allocations lie just below it.
    size_t lo = enough - coarse, hi = enough;
    // Keeps hi at a limit that succeeded and lo below it. Both are multiples of the page size, so
    // mid lies strictly between them and the gap shrinks each time: from 1 MB to 4096 bytes takes
    // 8 halvings.
    while (enough && hi - lo > page) {
        size_t mid = (lo + hi) / 2 / page * page;
        (attempt(mid) ? hi : lo) = mid;
    }
    // Tries the eight pages directly below the smallest limit that worked, where memory runs out
    // latest in the conversion.
    for (int k = 1; enough && k <= 8; k++) attempt(hi - k * page);
    // The order of the conditions sets the priority: a wrong result hides the rest, and codes 2 to
    // 4 report that the sweep did not reach what it was meant to exercise. Leaving with _exit
    // skips the test framework's own ending, so this code is what the parent sees.
    _exit(bad ? 1 : !enough ? 2 : out_of_memory == 0 ? 3 : late_failures == 0 ? 4 : 0);
}

TEST(KalvenorConvert, OutOfMemoryGivesFiveAndReleasesEverything) {
#ifdef KALVENOR_UNDER_ASAN
    GTEST_SKIP() << "an address-space limit does not mix with the sanitizer's shadow memory";
#endif
    TempDir dir;
    FixtureSpec spec;
    spec.width = 2000;
    spec.height = 1500;  // 6 MB of samples
    ASSERT_TRUE(fixture_write(dir.file("big.dng"), spec));
    FixtureSpec linear = fixture_xtrans_spec();
    linear.width = 1200;
    linear.height = 600;
    ASSERT_TRUE(fixture_write(dir.file("linear.dng"), linear));
    struct Case { const char *source, *storage; } cases[] = {
        {"big.dng", ""}, {"big.dng", "c"}, {"big.dng", "c4"}, {"big.dng", "f"},
        {"linear.dng", "c"}, {"linear.dng", "4"}, {"linear.dng", "cf"},
        {"big.dng", "e"}, {"linear.dng", "ce4"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.source << " " << c.storage);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setenv("KALVENOR_OOM_SOURCE", dir.file(c.source).c_str(), 1);
            setenv("KALVENOR_OOM_STORAGE", c.storage, 1);
            // The child's standard output is dropped so that its test log does not mix with the
            // parent's; standard error still comes through.
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            // Replaces the forked copy with a fresh run of the same program, limited to the sweep.
            // The fork alone would inherit the parent's heap with its free blocks.
            execl("/proc/self/exe", "unit_tests", "--gtest_filter=KalvenorConvertChild.OutOfMemorySweep",
                  (char *)nullptr);
            // Reached only if execl fails. Without it the child would go on running the parent's
            // remaining tests.
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // The exit code means something only if the child ended by itself, so death by a signal is
        // ruled out first.
        ASSERT_TRUE(WIFEXITED(status)) << "child died by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0)
            << "1: an unexpected result or memory left held; 2: never succeeded; 3: never ran "
               "out; 4: never ran out in the previews or the writer; 127: could not run the sweep";
    }
}
