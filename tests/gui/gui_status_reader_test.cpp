// The status-line reader alone: what it makes of single lines, of a stream
// cut anywhere, of escaped paths, and of lines it cannot trust.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "protocol/status_reader.h"

namespace {

// The command's rule, written again here: control bytes, DEL and the
// backslash as \xHH with upper-case digits.
std::string escape(const std::string &s) {
    // Indexed by half a byte, 0 to 15, so a byte always gives two digits. Because the backslash is
    // escaped as well, text that already looks like an escape comes back as it was: \x41 is
    // written as \x5Cx41.
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Read as unsigned char: where char is signed, a UTF-8 byte such as 0xE6 would be negative,
    // pass as a control byte and index hex out of range. Here it goes through unchanged.
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7f || c == '\\') {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += (char)c;
        }
    }
    return out;
}

// Feeds the stream to one reader in pieces that end at the offsets in cuts, then feeds the rest.
// The cuts must not descend or pass the end, or c - at would wrap around as a size_t. Equal cuts,
// or one at 0, are fine and feed no bytes. Without cuts the stream goes in whole.
std::vector<StatusLine> feed_all(const std::string &stream, std::vector<size_t> cuts = {}) {
    StatusReader r;
    std::vector<StatusLine> out;
    size_t at = 0;
    for (size_t c : cuts) {
        status_reader_feed(&r, stream.data() + at, c - at, &out);
        at = c;
    }
    status_reader_feed(&r, stream.data() + at, stream.size() - at, &out);
    status_reader_finish(&r);
    return out;
}

// One string for each line, so that two lists can be compared with a single ASSERT_EQ and a
// mismatch prints readably.
std::string describe(const StatusLine &l) {
    return std::to_string(l.kind) + "|" + l.path + "|" + l.text + "|" +
           std::to_string(l.progress) + "|" + std::to_string(l.phase_end);
}

}  // namespace

TEST(StatusReader, ParsesEachKnownLine) {
    struct Case {
        const char *line;
        StatusKind kind;
        std::string path, text;
        int progress, phase_end;
    } cases[] = {
        {"ID\t/a/IMG_1.CR2\tCanon EOS 30D  3522x2348  Supported", STATUS_ID, "/a/IMG_1.CR2",
         "Canon EOS 30D  3522x2348  Supported", 0, 0},
        {"ID\t/a/b.NEF\t", STATUS_ID, "/a/b.NEF", "", 0, 0},
        {"START\t/a/b c.NEF", STATUS_START, "/a/b c.NEF", "", 0, 0},
        {"PROG\t/a/b.NEF\t0\t20", STATUS_PROG, "/a/b.NEF", "", 0, 20},
        {"PROG\t/a/b.NEF\t1000\t1000", STATUS_PROG, "/a/b.NEF", "", 1000, 1000},
        {"OK\t/a/b.NEF\t/out/b-1.dng", STATUS_OK, "/a/b.NEF", "/out/b-1.dng", 0, 0},
        {"NG\t/a/b.NEF\tInterrupted", STATUS_NG, "/a/b.NEF", "Interrupted", 0, 0},
        {"NG\t/a/b.NEF\t中断されました", STATUS_NG, "/a/b.NEF", "中断されました", 0, 0},
        // Paths unescaped; a message is text, left as it came.
        {"OK\t/a/x\\x09y\\x0A.NEF\t/a/x\\x09y\\x0A.dng", STATUS_OK, "/a/x\ty\n.NEF",
         "/a/x\ty\n.dng", 0, 0},
        {"START\tC:\\x5CDCIM\\x5C1.CR2", STATUS_START, "C:\\DCIM\\1.CR2", "", 0, 0},
        {"NG\t/a\\x7F\tbad \\x41", STATUS_NG, "/a\x7f", "bad \\x41", 0, 0},
        {"START\t/\\x00x", STATUS_START, std::string("/\0x", 3), "", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        StatusLine l;
        // strlen is enough even for the case with a NUL in its path: on the line it is four plain
        // characters, \x00. Only the expected path holds the real byte, hence its explicit length
        // of 3.
        ASSERT_EQ(status_parse_line(c.line, strlen(c.line), &l), 1);
        EXPECT_EQ(l.kind, c.kind);
        EXPECT_EQ(l.path, c.path);
        EXPECT_EQ(l.text, c.text);
        EXPECT_EQ(l.progress, c.progress);
        EXPECT_EQ(l.phase_end, c.phase_end);
    }
}

// Two refusals are told apart: 0 for a type the reader does not know, and -1 for a known type
// whose fields do not fit. Types are case-sensitive, so "ok" is unknown rather than malformed.
TEST(StatusReader, RefusesWhatItCannotTrustAndSkipsUnknownTypes) {
    const char *unknown[] = {"", "THUMB\t/a.NEF\t/t/a.jpg", "ok\t/a\t/b", "VERSION 2", "\t\t"};
    for (const char *line : unknown) {
        StatusLine l;
        EXPECT_EQ(status_parse_line(line, strlen(line), &l), 0) << line;
    }
    // In PROG both numbers must be plain digits from 0 to 1000. Those two ends are accepted in the
    // test above, while 1001, 99999, a sign, a space or an empty field is refused here.
    const char *malformed[] = {
        "START",                     // no path
        "START\t",                   // empty path
        "START\t/a\textra",          // a tab in an unescaped path: fields do not fit
        "OK\t/a.NEF",                // no DNG
        "OK\t/a.NEF\t",              // empty DNG
        "OK\t/a\tb.NEF\t/a\tb.dng",  // four fields
        "NG\t/a.NEF",                // no message
        "ID\t/a.NEF",
        "PROG\t/a\t10",
        "PROG\t/a\t10\t20\t30",
        "PROG\t/a\t-1\t20",
        "PROG\t/a\t1001\t1000",
        "PROG\t/a\t10\t99999",
        "PROG\t/a\t\t20",
        "PROG\t/a\t 5\t20",
        "PROG\t/a\t5x\t20",
        "START\t/a\\x4",             // escape cut short
        "START\t/a\\x",
        "START\t/a\\",
        "START\t/a\\xg0",
        "START\t/a\\x0a",            // lower-case digits are not the rule
        "START\t/a\\X0A",
        "START\t/a\\n",
        "OK\t/a\t/b\\x2",            // broken escape in the DNG path
    };
    for (const char *line : malformed) {
        StatusLine l;
        // A marker. A refused line must leave the caller's StatusLine alone, even when its first
        // path was good and only a later field broke, as in the last case.
        l.path = "untouched";
        EXPECT_EQ(status_parse_line(line, strlen(line), &l), -1) << line;
        EXPECT_EQ(l.path, "untouched") << line;
    }
}

TEST(StatusReader, EscapedPathsComeBackByteForByte) {
    // A fixed seed gives the same sequence in every run, so the round number in a failure is
    // enough to repeat it.
    std::mt19937 rng(13);
    for (int round = 0; round < 2000; round++) {
        // The leading slash keeps the path from being empty, which the parser would refuse.
        std::string path = "/";
        int n = 1 + rng() % 40;
        for (int i = 0; i < n; i++) path += (char)(rng() % 256);
        std::string esc = escape(path);
        ASSERT_EQ(esc.find('\t'), std::string::npos);
        ASSERT_EQ(esc.find('\n'), std::string::npos);
        std::string line = "OK\t" + esc + "\t" + esc + ".dng";
        StatusLine l;
        ASSERT_EQ(status_parse_line(line.data(), line.size(), &l), 1) << round;
        EXPECT_EQ(l.path, path);
        EXPECT_EQ(l.text, path + ".dng");
    }
}

TEST(StatusReader, LinesCutAnywhereReadAsWhole) {
    // The doubled backslash puts the four characters \x0A on the line. A real line feed there
    // would end the line early.
    const std::string stream =
        "START\t/p/\\x0A1.NEF\n"
        "PROG\t/p/\\x0A1.NEF\t0\t20\n"
        "THUMB\t/p/\\x0A1.NEF\t/t.jpg\n"
        "PROG\t/p/\\x0A1.NEF\t650\t680\n"
        "OK\t/p/\\x0A1.NEF\t/p/\\x0A1.dng\n"
        "START\t/p/日本.NEF\n"
        "NG\t/p/日本.NEF\tRAW データが壊れています\n";
    std::vector<StatusLine> whole = feed_all(stream);
    ASSERT_EQ(whole.size(), 6u);  // the THUMB line is not one of ours
    EXPECT_EQ(whole[0].path, "/p/\n1.NEF");
    EXPECT_EQ(whole[3].kind, STATUS_OK);
    EXPECT_EQ(whole[3].text, "/p/\n1.dng");
    EXPECT_EQ(whole[4].path, "/p/日本.NEF");
    EXPECT_EQ(whole[5].text, "RAW データが壊れています");

    std::vector<std::string> expected;
    for (const StatusLine &l : whole) expected.push_back(describe(l));
    // Every single cut, then random sets of cuts down to one byte a read.
    for (size_t cut = 1; cut < stream.size(); cut++) {
        std::vector<std::string> got;
        for (const StatusLine &l : feed_all(stream, {cut})) got.push_back(describe(l));
        ASSERT_EQ(got, expected) << "cut at " << cut;
    }
    std::mt19937 rng(5);
    for (int round = 0; round < 300; round++) {
        std::vector<size_t> cuts;
        for (size_t at = 0;;) {
            // Every third round steps by 1 or 2 bytes, the others by 1 to 30. A step is at least
            // 1, so the loop ends and the cuts ascend, as feed_all needs.
            at += 1 + rng() % (round % 3 == 0 ? 2 : 30);
            if (at >= stream.size()) break;
            cuts.push_back(at);
        }
        std::vector<std::string> got;
        for (const StatusLine &l : feed_all(stream, cuts)) got.push_back(describe(l));
        ASSERT_EQ(got, expected) << "round " << round;
    }
}

TEST(StatusReader, TruncatedLastLineIsDropped) {
    StatusReader r;
    std::vector<StatusLine> out;
    const std::string s = "START\t/a.NEF\nOK\t/a.NEF\t/a.d";
    status_reader_feed(&r, s.data(), s.size(), &out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].kind, STATUS_START);
    // The rest, an OK with two paths, would parse as a good line with the wrong name /a.d. Only
    // the missing line feed shows that it is incomplete.
    EXPECT_EQ(status_reader_finish(&r), 1);
    EXPECT_EQ(r.dropped, 1);
    EXPECT_EQ(status_reader_finish(&r), 0);  // nothing left
    EXPECT_EQ(out.size(), 1u);
}

TEST(StatusReader, OverlongLineIsDroppedAndReadingGoesOn) {
    // The prefix is 10 bytes, so the line is STATUS_MAX_LINE + 10 bytes long before its line feed.
    std::string huge = "NG\t/a.NEF\t" + std::string(STATUS_MAX_LINE, 'x') + "\n";
    std::string s = "START\t/a.NEF\n" + huge + "NG\t/a.NEF\tshort\n";
    for (size_t piece : {s.size(), (size_t)4096, (size_t)1}) {
        SCOPED_TRACE(piece);
        StatusReader r;
        std::vector<StatusLine> out;
        for (size_t at = 0; at < s.size(); at += piece)
            status_reader_feed(&r, s.data() + at, std::min(piece, s.size() - at), &out);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[1].text, "short");
        EXPECT_EQ(r.dropped, 1);
        // Dropping has to happen while the line is still coming in: the buffer may not grow with
        // whatever a command sends.
        EXPECT_LE(r.pending.capacity(), (size_t)4 * STATUS_MAX_LINE);
    }
}

TEST(StatusReader, RandomBytesNeverBreakIt) {
    std::mt19937 rng(99);
    const char alphabet[] = "\t\n\\xOKNGSTARTPROGID0123456789ABCDEF/a\x7f\x01";
    for (int round = 0; round < 500; round++) {
        std::string s;
        int n = rng() % 400;
        // Three bytes in four come from the alphabet, so that many lines get close to valid; the
        // fourth may be anything. The - 1 leaves out the array's closing NUL.
        for (int i = 0; i < n; i++)
            s += rng() % 4 ? alphabet[rng() % (sizeof alphabet - 1)] : (char)(rng() % 256);
        // For very short strings both cuts are equal or 0, which also tries feeds of no bytes.
        std::vector<StatusLine> a = feed_all(s), b = feed_all(s, {s.size() / 3, s.size() / 2});
        ASSERT_EQ(a.size(), b.size());
        for (const StatusLine &l : a) {
            EXPECT_FALSE(l.path.empty());
            EXPECT_LE(l.progress, 1000);
            EXPECT_LE(l.phase_end, 1000);
        }
    }
}
