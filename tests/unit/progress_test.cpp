/*
 * Checks how progress values are worked out, thinned and passed to a callback, whether they come
 * from direct reports, the decoder's hook or bytes read through a stream. Apart from two tests
 * with their own record, the tests share call, whose callback appends to reports. Stream tests
 * build an ArmedStream first and a Recorder second, because arming resets call and would wipe a
 * callback installed earlier.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "convert/progress_stream.h"
#include "core/progress.h"
#include "kalvenor.h"
#include "test_env.h"

namespace {

std::vector<std::pair<int, int>> reports;

void record(void *context, int progress, int phase_end) {
    static_cast<std::vector<std::pair<int, int>> *>(context)->emplace_back(progress, phase_end);
}

// One call's record, reporting into reports, for the stream and the
// decoder's hook too.
Progress call;

// Installs the recorder for one test and leaves no callback behind.
struct Recorder {
    // decoder_progress_hook takes no record as an argument; this member ties it to call.
    DecoderProgress hook{&call};
    Recorder() {
        reports.clear();
        call.fn = record;
        call.context = &reports;
    }
    // The throttle in call keeps its value, so a test that needs a fresh one must reset it.
    ~Recorder() { call.fn = nullptr; }
};

std::string pattern_bytes(size_t n) {
    std::string s(n, '\0');
    // 131 is odd, so 256 neighbouring bytes inside a 512-byte block all differ, and i >> 9 shifts
    // the sequence by one from block to block.
    for (size_t i = 0; i < n; i++) s[i] = (char)(i * 131 + (i >> 9));
    return s;
}

// A stream on a fresh file of n bytes, armed as unpacking arms it, with the
// throttle where it stands just before unpacking in CFA mode.
struct ArmedStream {
    TempDir dir;
    ProgressStream *stream = nullptr;
    explicit ArmedStream(size_t n) {
        write_file(dir.file("data.raw"), pattern_bytes(n));
        stream = new ProgressStream(dir.file("data.raw").c_str());
        stream->progress = &call;
        call = Progress();
        progress_set_mode(&call, 0);
        progress_set_stream_end(&call, "some_load_raw()");
        // With steps of ten, the first value that can pass is 40.
        call.last_reported = 30;
        progress_stream_arm(stream);
    }
    // Runs before dir is destroyed, so the stream is gone before its directory object.
    ~ArmedStream() { delete stream; }
};

const size_t MiB = 1048576;

}  // namespace

TEST(Progress, ThrottlePassesStepsOfTenAndRestartsEveryConversion) {
    Recorder rec;
    progress_begin_conversion(&call);
    for (int v : {5, 9, 10, 19, 20, 29, 31, 1000}) report_progress(&call, v, 20);
    progress_begin_conversion(&call);  // after an earlier conversion reached 1000
    // Beginning a conversion reports 0 itself. After that 5 and 9 are less than ten above 0, 19 is
    // too close to 10, and 29 to 20, while 31 is 11 above 20. The final 0 passes although it is
    // lower than 1000.
    std::vector<std::pair<int, int>> want = {{0, 20}, {10, 20}, {20, 20}, {31, 20},
                                             {1000, 20}, {0, 20}};
    EXPECT_EQ(reports, want);
}

TEST(Progress, NothingWithoutCallback) {
    reports.clear();
    Progress none;
    DecoderProgress hook(&none);
    progress_begin_conversion(&none);
    report_progress(&none, 500, 650);
    // A null record must be accepted as quietly as one without a callback.
    report_progress(nullptr, 500, 650);
    decoder_progress_hook(1, 1, 1);
    EXPECT_TRUE(reports.empty());
}

TEST(Progress, PhaseEndsByMode) {
    Progress p;
    progress_set_mode(&p, 0);
    progress_set_stream_end(&p, "nikon_he_load_raw()");
    EXPECT_EQ(p.unpack_end, 650);
    EXPECT_EQ(p.preview_end, 680);
#if KALVENOR_LIBRAW_NIKONHE_PROGRESS
    EXPECT_EQ(p.stream_end, 83);
#else
    EXPECT_EQ(p.stream_end, 650);  // no staged reports: reading covers the range
#endif
    progress_set_mode(&p, 1);
    progress_set_stream_end(&p, "lossless_dng_load_raw()");
    EXPECT_EQ(p.unpack_end, 300);
    EXPECT_EQ(p.preview_end, 320);
    EXPECT_EQ(p.stream_end, 300);
    EXPECT_EQ(p.small_preview_end, 320);
    // A JPEG preview's share follows the small preview's end.
    struct Case { int preview, mode, small, end; } cases[] = {
        {KALVENOR_PREVIEW_MEDIUM, 0, 680, 700}, {KALVENOR_PREVIEW_FULL, 0, 680, 780},
        {KALVENOR_PREVIEW_MEDIUM, 1, 320, 340}, {KALVENOR_PREVIEW_FULL, 1, 320, 420},
    };
    // The medium preview adds 20 to the small preview's end and the full one adds 100. The preview
    // kind is set before the mode, because the ends are worked out in progress_set_mode.
    for (const Case &c : cases) {
        p.preview = c.preview;
        progress_set_mode(&p, c.mode);
        EXPECT_EQ(p.small_preview_end, c.small) << c.preview << " " << c.mode;
        EXPECT_EQ(p.preview_end, c.end) << c.preview << " " << c.mode;
    }
}

TEST(Progress, DecoderHookSpreadsThreeStagesOverTheRest) {
    Recorder rec;
    // This also wipes what the Recorder installed, so the callback and context are put back by
    // hand.
    call = Progress();
    call.fn = record;
    call.context = &reports;
    progress_set_mode(&call, 0);
    call.stream_end = 83;
    call.last_reported = 83;
    decoder_progress_hook(0, 5, 0);  // no steps: nothing
    decoder_progress_hook(0, 1, 2);
    decoder_progress_hook(1, 2, 2);
    decoder_progress_hook(2, 2, 2);
    // From 83 to 650 there are 567 units, 189 for each stage. Half of stage 0 is 83 + 94.5, cut to
    // 177; the end of stage 1 is 83 + 378 = 461.
    std::vector<std::pair<int, int>> want = {{177, 650}, {461, 650}, {650, 650}};
    EXPECT_EQ(reports, want);
}

TEST(ProgressStream, LargeReadOfBytesIsServedInMebibyteChunks) {
    ArmedStream s(3 * MiB);
    Recorder rec;
    std::vector<char> buf(3 * MiB);
    EXPECT_EQ(s.stream->read(buf.data(), 1, 3 * MiB), (int)(3 * MiB));
    EXPECT_EQ(std::string(buf.data(), buf.size()), pattern_bytes(3 * MiB));
    // one evaluation after each base read of 1 MiB
    std::vector<std::pair<int, int>> want = {{230, 650}, {440, 650}, {650, 650}};
    EXPECT_EQ(reports, want);
    EXPECT_EQ(s.stream->counted, (int64_t)(3 * MiB));
    EXPECT_EQ(s.stream->start, 0);
}

TEST(ProgressStream, ItemsAboveOneMebibyteGoOnePerBaseRead) {
    ArmedStream s(3 * MiB);
    Recorder rec;
    std::vector<char> buf(3 * MiB);
    EXPECT_EQ(s.stream->read(buf.data(), 3 * MiB / 2, 2), 2);
    // Each item is half the file: 20 + 315 = 335, then 650.
    std::vector<std::pair<int, int>> want = {{335, 650}, {650, 650}};
    EXPECT_EQ(reports, want);
}

TEST(ProgressStream, ShortReadCountsWhatWasDelivered) {
    ArmedStream s(1000);
    Recorder rec;
    ASSERT_EQ(s.stream->seek(400, SEEK_SET), 0);
    std::vector<char> buf(4000);
    // 600 bytes remain after the seek, so 6 whole items arrive. Progress is measured from the
    // first read's position, not from the start of the file, so 600 of 600 gives 650.
    EXPECT_EQ(s.stream->read(buf.data(), 100, 40), 6);
    EXPECT_EQ(s.stream->start, 400);
    EXPECT_EQ(s.stream->counted, 600);
    std::vector<std::pair<int, int>> want = {{650, 650}};
    EXPECT_EQ(reports, want);
    EXPECT_EQ(s.stream->read(buf.data(), 100, 1), 0);
    EXPECT_EQ(s.stream->counted, 600);
}

TEST(ProgressStream, NothingToReadPastTheEnd) {
    ArmedStream s(5000);
    Recorder rec;
    ASSERT_EQ(s.stream->seek(0, SEEK_END), 0);
    EXPECT_EQ(s.stream->get_char(), EOF);
    char buf[16];
    EXPECT_EQ(s.stream->read(buf, 1, sizeof buf), 0);
    // The start is recorded although there is nothing to read, and a remaining length of zero must
    // produce no report.
    EXPECT_EQ(s.stream->start, 5000);
    EXPECT_TRUE(reports.empty());
}

TEST(ProgressStream, GetCharPassesEveryByteAndEvaluatesEvery64KiB) {
    const size_t n = 10 * 65536;
    ArmedStream s(n);
    LibRaw_bigfile_datastream plain(s.dir.file("data.raw").c_str());
    Recorder rec;
    bool same = true;
    // The loop runs one step past the last byte to compare end of file as well. &= evaluates its
    // right side even after a mismatch, so both streams stay in step.
    for (size_t i = 0; i <= n; i++) same &= s.stream->get_char() == plain.get_char();
    EXPECT_TRUE(same);
    EXPECT_EQ(s.stream->get_char(), EOF);
    EXPECT_EQ(s.stream->counted, (int64_t)n + 2);  // end-of-file reads count too
    // evaluated at the first byte (20: below the throttle) and after each 64 KiB;
    // the value never passes the end of the range
    ASSERT_EQ(reports.size(), 10u);
    // One of ten blocks is read: 20 + 63 = 83.
    EXPECT_EQ(reports[0], std::make_pair(83, 650));
    EXPECT_EQ(reports.back(), std::make_pair(650, 650));
}

TEST(ProgressStream, CountsNothingUnlessArmed) {
    ArmedStream s(3 * MiB);
    progress_stream_disarm(s.stream);
    Recorder rec;
    std::vector<char> buf(3 * MiB);
    EXPECT_EQ(s.stream->read(buf.data(), 1, 3 * MiB), (int)(3 * MiB));
    ASSERT_EQ(s.stream->seek(0, SEEK_SET), 0);
    // The cast matches get_char, which returns a byte as a non-negative int.
    EXPECT_EQ(s.stream->get_char(), (unsigned char)pattern_bytes(1)[0]);
    EXPECT_EQ(s.stream->counted, 0);
    EXPECT_TRUE(reports.empty());
}
