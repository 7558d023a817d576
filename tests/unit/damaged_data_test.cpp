// Damaged input: what the ProgressStream notes of reads and seeks past the
// end of the file while unpacking, and how much of that the complete real
// files ask for (the read-ahead margin), which must stay within the allowance.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "convert/classify.h"
#include "convert/open.h"
#include "convert/prepare.h"
#include "convert/progress_stream.h"
#include "core/plan.h"
#include "kalvenor.h"
#include "look/look_source.h"
#include "test_env.h"

// Each access runs on a new stream while it is armed, then again after disarming, and the totals
// must not move the second time. The expected values fix three rules: a read of one 16384-byte
// block may cross the end without adding to overrun, longer reads and reads starting at or beyond
// the end add their missing bytes, and reached_end is set even when overrun stays 0.
TEST(DamagedData, WhatCountsAsAskingPastTheEnd) {
    TempDir t;
    const size_t n = 200000;
    ASSERT_TRUE(write_file(t.file("f"), std::string(n, 'x')));
    std::vector<char> buf(300000);
    struct Case {
        const char *what;
        std::function<void(ProgressStream &)> access;
        int64_t overrun;
        int reached_end;
    } cases[] = {
        {"reads within the file", [&](ProgressStream &s) { s.read(buf.data(), 1, n); }, 0, 0},
        {"one block read running past the end",
         [&](ProgressStream &s) {
             // Only 1000 of the 16384 bytes exist, so 15384 are missing, yet the expected overrun
             // is 0; only reached_end shows that the end was met.
             s.seek(n - 1000, SEEK_SET);
             s.read(buf.data(), 1, 16384);
         },
         0, 1},
        {"a read running far past the end",
         [&](ProgressStream &s) {
             // The request is 2 * 50000 = 100000 bytes with 1000 left in the file, so the whole
             // shortfall of 99000 counts.
             s.seek(n - 1000, SEEK_SET);
             s.read(buf.data(), 2, 50000);
         },
         99000, 1},
        {"reads at the end",
         [&](ProgressStream &s) {
             // Both requests are 100 bytes, one as 1 * 100 and one as 4 * 25, so the total of 200
             // holds only if item size is multiplied in.
             s.seek(0, SEEK_END);
             s.read(buf.data(), 1, 100);
             s.read(buf.data(), 4, 25);
         },
         200, 1},
        {"bytes at the end",
         [&](ProgressStream &s) {
             // The first get_char takes the last byte of the file; the other three find nothing
             // and count one each.
             s.seek(-1, SEEK_END);
             for (int i = 0; i < 4; i++) s.get_char();
         },
         3, 1},
        {"a seek past the end, then a read there",
         [&](ProgressStream &s) {
             // The 500 bytes skipped beyond the end count together with the 10 asked for there,
             // giving 510.
             s.seek(n + 500, SEEK_SET);
             s.read(buf.data(), 1, 10);
         },
         510, 1},
        {"seeks that stay inside",
         [&](ProgressStream &s) {
             // Position n itself is allowed: standing at the end without reading leaves both
             // fields at 0.
             s.seek(n, SEEK_SET);
             s.seek(-10, SEEK_CUR);
             s.seek(0, SEEK_END);
         },
         0, 0},
    };
    for (const Case &c : cases) {
        ProgressStream s(t.file("f").c_str());
        ASSERT_TRUE(s.valid());
        progress_stream_arm(&s);
        c.access(s);
        progress_stream_disarm(&s);
        EXPECT_EQ(s.overrun, c.overrun) << c.what;
        EXPECT_EQ(s.reached_end, c.reached_end) << c.what;
        // Up to 16 bytes are tolerated, so the case with 3 bytes is noted in overrun but is not
        // reported as overran.
        EXPECT_EQ(progress_stream_overran(&s), c.overrun > 16) << c.what;
        // Nothing is noted while the stream is not armed (opening, identifying).
        c.access(s);
        EXPECT_EQ(s.overrun, c.overrun) << c.what;
    }
}

TEST(DamagedData, NoCompleteRealFileAsksBeyondItsEnd) {
    // The read-ahead margin of every complete real file: what unpacking asks
    // for beyond the end of the file. All must unpack and prepare as sound.
    std::vector<std::string> files;
    for (const char *n : {"hb_RAW_NIKON_D1.NEF", "imagemeta_CRW.CRW", "tinydng_colorchart.dng"})
        if (!sample_path(n).empty()) files.push_back(sample_path(n));
    const char *cr2 = "/usr/share/doc/rawtran/IMG_5952.CR2";
    if (file_exists(cr2)) files.push_back(cr2);
    if (files.empty()) GTEST_SKIP() << "no complete real file available";
    kalvenor_set_english(1);
    for (const std::string &path : files) {
        LookSource look;
        ProgressStream *stream = nullptr;
        int result = -1;
        char message[512] = "";
        LibRaw *p = open_raw_file(path.c_str(), &stream, &look, nullptr, &result, message, sizeof message);
        ASSERT_NE(p, nullptr) << path << ": " << message;
        DngPlan *plan = new DngPlan();
        plan->mode = classify_raw(p, message, sizeof message);
        ASSERT_GE(plan->mode, 0) << path;
        ASSERT_TRUE(pick_color_matrices(p, plan)) << path;
        // The stream's counters are read only after this call, since the unpacking they describe
        // happens while the plan is prepared.
        EXPECT_EQ(prepare_plan(p, stream, plan, message, sizeof message), 0) << path << ": " << message;
        EXPECT_FALSE(progress_stream_overran(stream)) << path;
        printf("read-ahead past the end: %lld bytes (%s; %lld bytes read while unpacking)\n",
               (long long)stream->overrun, path.c_str(), (long long)stream->counted);
        // The key is the file name after the last slash; for a path without one, npos + 1 wraps to
        // 0 and the whole path is used.
        RecordProperty(path.substr(path.rfind('/') + 1), std::to_string(stream->overrun));
        delete plan;
        // The processor goes before the stream it was opened on.
        delete p;
        delete stream;
    }
}
