// What the source's stream records of its reads: a failure through every
// path LibRaw reads by, and the ranges that -v reads a second time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "convert/progress_stream.h"
#include "convert/source_reads.h"
#include "test_env.h"

namespace {

const size_t kBytes = 300000, kKept = 100000;

std::string pattern(size_t n) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; i++) s[i] = (char)('0' + i % 10);
    return s;
}

}  // namespace

TEST(SourceReads, EveryReadPathRecordsAFileCutShortUnderIt) {
    // The file loses its end once open, as a share that drops a file does:
    // what is read beyond the cut fails, whichever way LibRaw asks.
    TempDir t;
    const std::string path = t.file("f");
    char buf[64];
    int n = 0;
    struct Case {
        const char *what;
        std::function<void(ProgressStream &)> access;
        bool failed;
    } cases[] = {
        {"reads before the cut", [&](ProgressStream &s) { s.read(buf, 1, sizeof buf); }, false},
        {"read", [&](ProgressStream &s) { s.seek(150000, SEEK_SET); s.read(buf, 4, 8); }, true},
        {"get_char", [&](ProgressStream &s) { s.seek(-5, SEEK_END); s.get_char(); }, true},
        {"gets", [&](ProgressStream &s) { s.seek(kKept + 1, SEEK_SET); s.gets(buf, 10); }, true},
        {"scanf_one",
         [&](ProgressStream &s) {
             s.seek(kKept + 7, SEEK_SET);
             s.scanf_one("%d", &n);
         },
         true},
        {"counting while unpacking",
         [&](ProgressStream &s) {
             progress_stream_arm(&s);
             s.seek(kKept - 10, SEEK_SET);
             for (int i = 0; i < 20; i++) s.get_char();
             progress_stream_disarm(&s);
         },
         true},
        // stdio reads the block a seek lands in before anything asks for it.
        {"a seek beyond the cut", [&](ProgressStream &s) { s.seek(200000, SEEK_SET); }, true},
        {"seeks before it", [&](ProgressStream &s) { s.seek(50000, SEEK_SET); s.tell(); }, false},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(write_file(path, pattern(kBytes)));
        ProgressStream s(path.c_str());
        ASSERT_TRUE(s.valid());
        ASSERT_EQ(truncate(path.c_str(), kKept), 0);
        c.access(s);
        EXPECT_EQ(progress_stream_failed(&s), c.failed) << c.what;
        if (!c.failed) continue;
        EXPECT_EQ(s.reads.failure, SOURCE_READ_ENDED) << c.what;
        // Nothing read after a failure counts, not even what is still there.
        s.seek(0, SEEK_SET);
        EXPECT_EQ(s.read(buf, 1, sizeof buf), 0) << c.what;
    }
}

TEST(SourceReads, AFileThatEndsWhereItSaidIsNoFailure) {
    TempDir t;
    ASSERT_TRUE(write_file(t.file("f"), pattern(kKept)));
    ProgressStream s(t.file("f").c_str());
    std::string all(kKept + 500, 0);
    EXPECT_EQ(s.read(&all[0], 1, all.size()), (int)kKept);
    EXPECT_EQ(all.substr(0, kKept), pattern(kKept));
    EXPECT_EQ(s.get_char(), EOF);
    EXPECT_FALSE(progress_stream_failed(&s));
}

TEST(SourceReads, AReadErrorIsRecordedWithItsCause) {
    TempDir t;
    int fd = open(t.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    SourceReads r;
    source_reads_init(&r, fd, 1000);
    char buf[16];
    EXPECT_EQ(source_reads_at(&r, 0, buf, sizeof buf), -1);
    EXPECT_EQ(r.failure, SOURCE_READ_ERROR);
    EXPECT_EQ(r.failed_errno, EISDIR);
    close(fd);
}

TEST(SourceReads, TheSecondReadCoversWhatWasReadInItsOrder) {
    TempDir t;
    const std::string path = t.file("f");
    ASSERT_TRUE(write_file(path, pattern(kBytes)));
    struct Case {
        const char *what;
        long change_at;   // a byte changed before the second read (-1: none)
        long cut_to;      // the file cut to this length before it (-1: not cut)
        int confirm;
    } cases[] = {
        {"the file at rest", -1, -1, SOURCE_SAME},
        {"a byte changed where the decoder read twice", 1000, -1, SOURCE_DIFFERENT},
        {"a byte changed where it read once", 250000, -1, SOURCE_DIFFERENT},
        {"the last byte changed (the digest's plain tail)", 299999, -1, SOURCE_DIFFERENT},
        {"a byte changed where nothing was read", 150000, -1, SOURCE_SAME},
        {"the file cut short", -1, 260000, SOURCE_DIFFERENT},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(write_file(path, pattern(kBytes)));
        ProgressStream s(path.c_str());
        source_reads_record(&s.reads);
        char buf[4096];
        // A header read, a jump, the header again, then data to the end.
        s.read(buf, 1, 2000);
        s.seek(240000, SEEK_SET);
        s.read(buf, 1, sizeof buf);
        s.seek(500, SEEK_SET);
        s.read(buf, 1, 1000);
        s.seek(240000, SEEK_SET);
        while (s.read(buf, 1, sizeof buf) > 0) {
        }
        ASSERT_FALSE(progress_stream_failed(&s)) << c.what;
        EXPECT_LE(s.reads.ranges.size(), 2u) << c.what;
        if (c.change_at >= 0) {
            int fd = open(path.c_str(), O_WRONLY);
            ASSERT_EQ(pwrite(fd, "#", 1, c.change_at), 1);
            close(fd);
        }
        if (c.cut_to >= 0) ASSERT_EQ(truncate(path.c_str(), c.cut_to), 0);
        EXPECT_EQ(source_reads_confirm(&s.reads), c.confirm) << c.what;
    }
}
