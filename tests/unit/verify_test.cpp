// Verified conversions: a DNG spoilt between its flush and its read-back
// fails the conversion and leaves nothing; the read-back on its own judges
// an embedded original against the writer's report and the source.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "captured_stream.h"
#include "cli/batch.h"
#include "cli/options.h"
#include "cli/signals.h"
#include "convert/verify.h"
#include "core/md5.h"
#include "core/plan.h"
#include "dng/write_report.h"
#include "dng/raw_digest.h"
#include "dng_fixture.h"
#include "dng_readers.h"
#include "kalvenor.h"
#include "original_value.h"
#include "test_env.h"
#include "tiff/tiff_tags.h"
#include "tiff_reader.h"

namespace {

// Compared as whole strings with what the conversion reports, so a new wording there needs the
// same change here. Each text stands for a different check, which lets a case show which one
// caught the damage.
const char kNotSame[] = "Verification failed: the DNG does not hold the same image";
const char kDescription[] =
    "Verification failed: the DNG's size, color pattern or levels differ from what was written";
const char kUnreadable[] = "Verification failed: the DNG cannot be read back";
const char kBytes[] = "Verification failed: the DNG on the disk differs from the bytes written";
const char kOriginal[] =
    "Verification failed: the original raw file inside the DNG is not the same";

// What the hook does to the file between the writer's flush and the read-back.
std::function<void(const std::string &)> spoil;
// Shows that a read-back took place at all: one call for a verified conversion, none without
// verification.
int hook_calls = 0;

// The hook is a plain function and cannot carry a closure, so it reaches the test's action through
// the global `spoil`. Calls are counted even when no action is set.
void run_spoil(const char *path, void *) {
    hook_calls++;
    if (spoil) spoil(path);
}

// The hook installed for one test, and every setting put back after it.
struct Hooked {
    // The action and the counter are set before the hook is installed, so it cannot run with those
    // of an earlier test. They are globals, so only one Hooked may be alive at a time.
    explicit Hooked(std::function<void(const std::string &)> f) {
        spoil = std::move(f);
        hook_calls = 0;
        verify_set_hook(run_spoil, nullptr);
    }
    ~Hooked() {
        verify_set_hook(nullptr, nullptr);
        spoil = nullptr;
        kalvenor_set_verify(0);
        kalvenor_set_compression(0);
        kalvenor_set_threads(1);
    }
};

// Writes bytes at offset of the file at path (the one verify_dng is about to
// open: the temporary file itself, or /proc/self/fd/N).
void overwrite(const std::string &path, uint64_t offset, const std::string &bytes) {
    // Opened without truncation, so all other bytes stay as they are. An offset equal to the
    // file's size appends, which one of the cases uses.
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), (off_t)offset), (ssize_t)bytes.size());
    close(fd);
}

// Inverts one bit, so the byte is sure to change whatever it held: bit 3 turns 0x00 into 0x08 and
// 0x08 into 0x00. The offset must lie inside the file.
void flip_bit(const std::string &path, uint64_t offset, int bit = 0) {
    std::string data = read_file(path);
    ASSERT_LT(offset, data.size());
    overwrite(path, offset, std::string(1, (char)(data[offset] ^ (1 << bit))));
}

// The DNG's first directory and raw directory, as a reader apart from the
// product finds them.
struct Layout {
    ReadTiff file;
    ReadIfd ifd0, raw;
};

bool layout_of(const std::string &path, Layout *l) {
    if (!tiffr_load(path, &l->file, nullptr) ||
        !tiffr_read_ifd(l->file, l->file.first_ifd, &l->ifd0, nullptr))
        return false;
    // Tag 330 lists the subdirectories, and the first one is taken as the raw image. A DNG without
    // any counts as unreadable here.
    std::vector<uint32_t> sub = tiffr_uints(l->file, tiffr_find(l->ifd0, 330));
    return !sub.empty() && tiffr_read_ifd(l->file, sub[0], &l->raw, nullptr);
}

// Where a tag's value lies, in IFD0 (ifd0) or the raw directory.
uint64_t value_at(const std::string &path, uint16_t tag, bool ifd0) {
    Layout l;
    EXPECT_TRUE(layout_of(path, &l)) << path;
    // A missing tag is recorded as a failure and yields 0, since a function that returns a value
    // cannot use ASSERT.
    const ReadEntry *e = tiffr_find(ifd0 ? l.ifd0 : l.raw, tag);
    EXPECT_NE(e, nullptr) << tag;
    return e ? e->value_offset : 0;
}

// The middle of the first strip or tile of the raw image.
uint64_t inside_image(const std::string &path) {
    Layout l;
    EXPECT_TRUE(layout_of(path, &l)) << path;
    // Compressed images are stored in tiles (324 offsets, 325 byte counts) and uncompressed ones
    // in strips (273 and 279). The presence of tile offsets decides which pair to read.
    bool tiled = tiffr_find(l.raw, 324) != nullptr;
    std::vector<uint32_t> at = tiffr_uints(l.file, tiffr_find(l.raw, tiled ? 324 : 273));
    std::vector<uint32_t> n = tiffr_uints(l.file, tiffr_find(l.raw, tiled ? 325 : 279));
    EXPECT_FALSE(at.empty() || n.empty());
    // A first block of 500 bytes at 1000 gives 1250, well away from the directories and from the
    // block's edges.
    return at.empty() || n.empty() ? 0 : at[0] + n[0] / 2;
}

// The value's last byte: the low byte of a big-endian LONG.
uint64_t last_byte(const std::string &path, uint16_t tag) {
    Layout l;
    EXPECT_TRUE(layout_of(path, &l));
    const ReadEntry *e = tiffr_find(l.raw, tag);
    EXPECT_NE(e, nullptr) << tag;
    // A value of 4 bytes at 200 gives 203. With several levels this is the last one's low byte, so
    // flipping a low bit there changes the level only slightly: bit 4 moves it by 16.
    return e ? e->value_offset + e->bytes.size() - 1 : 0;
}

FixtureSpec bayer_source() {
    FixtureSpec spec;
    spec.width = 300;
    spec.height = 200;
    // Four different black levels in a 2 by 2 repeat, so that levels which were mixed up or merged
    // would not pass for the right ones.
    spec.black_rows = spec.black_cols = 2;
    spec.black = {510, 512, 514, 516};
    return spec;
}

struct Result {
    int code;
    std::string message;
};

// Changes settings that are global to the process, so callers hold a Hooked, whose destructor
// resets verification, compression and threads.
Result convert(const std::string &source, const std::string &out, int compress, int threads) {
    kalvenor_set_english(1);
    kalvenor_set_verify(1);
    kalvenor_set_compression(compress);
    kalvenor_set_threads(threads);
    char message[512] = "";
    int code = kalvenor_convert(source.c_str(), out.c_str(), message, sizeof message);
    return {code, message};
}

}  // namespace

TEST(Verify, ADngSpoiltBeforeItsReadBackFailsAndIsRemoved) {
    TempDir dir;
    ASSERT_TRUE(fixture_write(dir.file("src.dng"), bayer_source()));
    ASSERT_TRUE(fixture_write(dir.file("linear.dng"), fixture_xtrans_spec()));
    // Each case pairs one kind of damage with the message it must produce. The actions look up
    // their positions in the file they are handed, because the layout differs between strips and
    // tiles.
    struct Case {
        const char *name;
        std::function<void(const std::string &)> spoil;
        const char *message;
    } cases[] = {
        {"a bit of the image data", [](const std::string &p) { flip_bit(p, inside_image(p), 3); },
         kNotSame},
        {"the stored digest", [](const std::string &p) { flip_bit(p, value_at(p, 51111, true)); },
         kNotSame},
        {"the last byte cut off",
         [](const std::string &p) {
             // Every remaining byte is intact, so only the length or a digest can give this away.
             ASSERT_EQ(truncate(p.c_str(), (off_t)read_file(p).size() - 1), 0);
         },
         kNotSame},
        {"a byte appended",
         [](const std::string &p) { overwrite(p, read_file(p).size(), std::string(1, '\0')); },
         kNotSame},
        {"the CFA pattern", [](const std::string &p) { flip_bit(p, value_at(p, 33422, false)); },
         kDescription},
        {"a black level", [](const std::string &p) { flip_bit(p, last_byte(p, 50714), 1); },
         kDescription},
        {"the white level", [](const std::string &p) { flip_bit(p, last_byte(p, 50717), 4); },
         kDescription},
        {"the header", [](const std::string &p) { overwrite(p, 0, "XX"); }, kUnreadable},
        // Bytes no decode looks at: only the whole file's digest sees them.
        {"a byte of ColorMatrix1",
         [](const std::string &p) { flip_bit(p, value_at(p, TAG_ColorMatrix1, true) + 3); }, kBytes},
        {"the small preview",
         [](const std::string &p) {
             Layout l;
             ASSERT_TRUE(layout_of(p, &l));
             // Damages the pixels of the preview in IFD0, not the raw image. `at(0)` throws if
             // there are no strip offsets, so the case cannot pass without having damaged
             // anything.
             flip_bit(p, tiffr_uints(l.file, tiffr_find(l.ifd0, TAG_StripOffsets)).at(0) + 10, 2);
         },
         kBytes},
    };
    // Everything runs once with strips on one thread and once with lossless JPEG on three, so the
    // checks must hold for both ways of storing and reading the image.
    for (int compress : {0, 1})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (compress ? ", lossless JPEG" : ", strips"));
            Hooked hooked(c.spoil);
            const std::string out = dir.file("out.dng");
            Result r = convert(dir.file("src.dng"), out, compress, compress ? 3 : 1);
            // Without this, a conversion that failed before its read-back could be taken for a
            // caught one.
            EXPECT_EQ(hook_calls, 1);
            EXPECT_EQ(r.code, 4);
            EXPECT_EQ(r.message, c.message);
            EXPECT_FALSE(file_exists(out));
        }
    // Linear images: the samples read back, and their one level per sample.
    for (int compress : {0, 1}) {
        SCOPED_TRACE(compress ? "linear, lossless JPEG" : "linear, strips");
        // The two lambdas have different types, so both are wrapped in the same std::function type
        // to let the loop deduce one list.
        for (auto spoil_one : {std::function<void(const std::string &)>(
                                   [](const std::string &p) { flip_bit(p, inside_image(p), 5); }),
                               std::function<void(const std::string &)>([](const std::string &p) {
                                   flip_bit(p, last_byte(p, 50717), 2);
                               })}) {
            Hooked hooked(spoil_one);
            Result r = convert(dir.file("linear.dng"), dir.file("x.dng"), compress, 2);
            EXPECT_EQ(r.code, 4);
            // Only the prefix is compared, because the two kinds of damage need not fail the same
            // check.
            EXPECT_NE(r.message.find("Verification failed: "), std::string::npos) << r.message;
            EXPECT_FALSE(file_exists(dir.file("x.dng")));
        }
    }
    // Only the sources may remain after all these failures: neither an output nor a temporary file
    // under another name.
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"linear.dng", "src.dng"}));
}

TEST(Verify, AnUntouchedDngPassesAndIsTheSameFileAsWithoutVerification) {
    TempDir dir;
    ASSERT_TRUE(fixture_write(dir.file("src.dng"), bayer_source()));
    ASSERT_TRUE(fixture_write(dir.file("linear.dng"), fixture_xtrans_spec()));
    for (const char *src : {"src.dng", "linear.dng"})
        for (int compress : {0, 1}) {
            SCOPED_TRACE(std::string(src) + (compress ? " -c" : ""));
            // An empty action leaves the file alone but still counts the read-back.
            Hooked hooked(nullptr);
            Result r = convert(dir.file(src), dir.file("v.dng"), compress, 4);
            EXPECT_EQ(r.code, 0) << r.message;
            EXPECT_EQ(hook_calls, 1);
            // Only verification is switched off. Compression and the four threads stay as
            // convert() set them, so a difference between the two files could come only from
            // verifying.
            kalvenor_set_verify(0);
            char message[512] = "";
            ASSERT_EQ(kalvenor_convert(dir.file(src).c_str(), dir.file("plain.dng").c_str(),
                                       message, sizeof message),
                      0)
                << message;
            EXPECT_EQ(hook_calls, 1);  // no read-back without the setting
            // Compared inside EXPECT_TRUE so that a mismatch does not print two whole images.
            EXPECT_TRUE(read_file(dir.file("v.dng")) == read_file(dir.file("plain.dng")));
            expect_readers_accept(dir.file("v.dng"));
            // Both names are used again in the next round, which must start without them.
            unlink(dir.file("v.dng").c_str());
            unlink(dir.file("plain.dng").c_str());
        }
}

TEST(Verify, TheCommandGivesNgAndLeavesNothingWhenTheReadBackDiffers) {
    TempDir dir;
    ASSERT_TRUE(fixture_write(dir.file("a.dng"), bayer_source()));
    ASSERT_TRUE(fixture_write(dir.file("b.dng"), bayer_source()));
    // Only the first file's DNG is spoilt, in its worker, through the
    // descriptor of its temporary file.
    Hooked hooked([](const std::string &p) {
        // The path is a link under /proc/self/fd, so its target tells which output is being
        // checked. readlink adds no terminator, hence the explicit length n. If the name never
        // matched, nothing would be spoilt and the expected NG line would be missing.
        char target[4096] = "";
        ssize_t n = readlink(p.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, (size_t)n).find("/out/a.dng.") != std::string::npos)
            flip_bit(p, inside_image(p));
    });
    std::vector<std::string> args = {"kalvenor", "-v", "-c", "-p", "fast", "-l", "en", "-o",
                                     dir.file("out"), dir.file("a.dng"), dir.file("b.dng")};
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    std::vector<char *> argv;
    // argv points into the strings of args, so args must not be changed or resized from here on.
    for (auto &s : args) argv.push_back(&s[0]);
    CliOptions opts;
    ASSERT_EQ(parse_options((int)args.size(), argv.data(), 1, &opts), PARSE_RUN);
    EXPECT_TRUE(opts.verify);
    // Parsing only fills opts. The library reads its own global settings, so they are copied over
    // before the batch runs.
    kalvenor_set_english(opts.english);
    kalvenor_set_verify(opts.verify);
    kalvenor_set_compression(opts.compress);
    // A global flag shared by every test in the process, cleared so that an earlier test cannot
    // affect this batch.
    stop_requested = 0;
    CapturedStream out;
    int code = run_batch(&opts, 1, 1, (int)args.size(), argv.data(), out.stream(), &batch_system_ops);
    std::string lines = out.text();
    // One failure does not end the batch: b.dng is still converted, and the exit code reports that
    // something went wrong.
    EXPECT_EQ(code, 2);
    EXPECT_NE(lines.find("NG\t" + dir.file("a.dng") + "\t" + kNotSame + "\n"), std::string::npos)
        << lines;
    EXPECT_NE(lines.find("OK\t" + dir.file("b.dng") + "\t" + dir.file("out/b.dng") + "\n"),
              std::string::npos)
        << lines;
    EXPECT_EQ(list_dir(dir.file("out")), std::vector<std::string>{"b.dng"});
}

namespace {

// A fixture DNG carrying an original, and what its writer would report.
struct WithOriginal {
    // Serves to call verify_dng directly, without a conversion or the hook. The report is filled
    // by hand, so a case can make it disagree with the file on one point at a time.
    TempDir dir;
    FixtureSpec spec;
    DngPlan plan = {};
    WriteReport report = {};
    std::string source_bytes;

    WithOriginal() {
        spec.width = 64;
        spec.height = 48;
        spec.unique_camera_model = spec.model;
        plan.mode = 0;
        plan.width = spec.width;
        plan.height = spec.height;
        plan.cfa_rows = plan.cfa_cols = 2;
        // Turns the flat list of four colors into rows and columns: index 2 becomes row 1, column
        // 0.
        for (int i = 0; i < 4; i++) plan.cfa[i / 2][i % 2] = spec.cfa[i];
        plan.black_rows = plan.black_cols = 1;
        plan.black[0] = 0;
        plan.white = spec.white;
        // NewRawImageDigest of the fixture's samples, made here.
        std::vector<uint16_t> samples;
        // Samples are laid out row by row, as the view below describes them with a row step of
        // spec.width.
        for (int y = 0; y < spec.height; y++)
            for (int x = 0; x < spec.width; x++) samples.push_back(fixture_sample(spec, y, x));
        SampleView view = {samples.data(), spec.width, 1, 0};
        EXPECT_EQ(raw_digest_image(&view, spec.width, spec.height, 1, nullptr, report.raw_digest), 0);
        // The same digest goes into the file and into the report, so the image itself passes and
        // only the original can decide a case.
        FixtureTag digest;
        digest.tag = 51111;
        digest.type = 1;
        digest.bytes.assign(reinterpret_cast<char *>(report.raw_digest), 16);
        spec.ifd0_extra.push_back(digest);
        source_bytes = original_test_bytes(150000, 7);
        EXPECT_TRUE(write_file(dir.file("SRC.CR2"), source_bytes));
    }

    // Writes the DNG with this value (its digest as recorded) and fills the
    // report as a writer that embedded it would.
    std::string write(const std::string &value, const std::string &recorded_digest) {
        // Fills the report anew on each call, including has_original, so a test must make its own
        // changes to the report after calling this.
        std::string path = dir.file("with.dng");
        unlink(path.c_str());
        FixtureSpec s = fixture_with_original(spec, value, recorded_digest, "SRC.CR2");
        EXPECT_TRUE(fixture_write(path, s));
        // Measured from the finished file, because the embedded value's length changes the file's
        // size from case to case.
        report.file_bytes = read_file(path).size();
        report.has_original = 1;
        // The length and digest are those of the embedded value, not of the source file it was
        // made from. The digest must be 16 raw bytes.
        report.original_length = (uint32_t)value.size();
        memcpy(report.original_digest, recorded_digest.data(), 16);
        return path;
    }

    Result verify(const std::string &path, const char *source) {
        kalvenor_set_english(1);
        // Points at this object's plan and report, so changes made to the report since write()
        // take effect. A null source means there is no file to compare with.
        VerifyExpect e = {&plan, &report, source, 1};
        char message[512] = "";
        int code = verify_dng(path.c_str(), &e, message, sizeof message);
        return {code, message};
    }
};

// Gives the 16 raw bytes and not hex text, the form in which both the DNG and the report keep a
// digest.
std::string md5_bytes(const std::string &data) {
    uint8_t d[16];
    md5_of(data.data(), data.size(), d);
    return std::string(reinterpret_cast<char *>(d), 16);
}

}  // namespace

TEST(Verify, AnEmbeddedOriginalMustBeIntactAndTheSourceByteForByte) {
    WithOriginal w;
    const std::string src = w.dir.file("SRC.CR2");
    const std::string value = original_value(w.source_bytes);
    const std::string digest = md5_bytes(value);

    std::string path = w.write(value, digest);
    Result r = w.verify(path, src.c_str());
    EXPECT_EQ(r.code, 0) << r.message;
    expect_readers_accept(path);
    // Checked whenever the file holds one, reported or not.
    w.report.has_original = 0;
    EXPECT_EQ(w.verify(path, src.c_str()).code, 0);
    // The first check needs a source that matches; this one shows that the value's own integrity
    // can be judged without it.
    EXPECT_EQ(w.verify(path, nullptr).code, 0);  // no source to compare: intact is enough

    std::string other = w.source_bytes;
    // Same length with one bit changed deep inside, so comparing sizes or only the beginning would
    // miss it.
    other[100000] ^= 1;
    ASSERT_TRUE(write_file(w.dir.file("OTHER.CR2"), other));
    // The embedded original is a complete prefix of this file. A comparison that stopped at the
    // original's end would accept it.
    std::string longer = w.source_bytes + "x";
    ASSERT_TRUE(write_file(w.dir.file("LONGER.CR2"), longer));
    std::string spoilt = value;
    // The recorded digest stays that of the undamaged value, so the two no longer agree.
    spoilt[spoilt.size() / 2] ^= 0x10;
    // Blocks that inflate to less than the length the fork states.
    std::string blocks_of_other = original_value(std::string(w.source_bytes, 0, 140000));
    std::string short_fork = blocks_of_other;
    uint32_t stated = 150000;
    // Overwrites the leading big-endian length with 150000, the bytes 00 02 49 f0, while the
    // blocks hold 140000 bytes. The digest is then taken of the altered value, so it matches and
    // only the inflated length can reveal the fault.
    for (int i = 0; i < 4; i++) short_fork[i] = (char)(stated >> (24 - 8 * i));

    // In the first two cases the DNG is sound and the source differs; in the others the source is
    // right and the DNG or the report is wrong. The recorded digest is tried with `reported`
    // false, so the file must be judged by its own contents.
    struct Case {
        const char *name;
        std::string value, digest;  // the DNG's
        std::string source;         // compared with
        bool reported;              // the report says an original was written
        std::string report_digest;  // "" : the DNG's
    } cases[] = {
        {"another source", value, digest, w.dir.file("OTHER.CR2"), true, ""},
        {"a longer source", value, digest, w.dir.file("LONGER.CR2"), true, ""},
        {"a byte of the value", spoilt, digest, src, true, ""},
        {"the recorded digest", value, md5_bytes("something else"), src, false, ""},
        {"not the digest written", value, digest, src, true, md5_bytes("what was written")},
        {"a fork that inflates short", short_fork, md5_bytes(short_fork), src, true, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        path = w.write(c.value, c.digest);
        // These changes have to follow write(), which sets has_original and the digest itself and
        // would undo them.
        w.report.has_original = c.reported;
        if (!c.report_digest.empty()) memcpy(w.report.original_digest, c.report_digest.data(), 16);
        r = w.verify(path, c.source.c_str());
        EXPECT_EQ(r.code, 4);
        EXPECT_EQ(r.message, kOriginal);
    }

    // Reported but missing.
    WithOriginal none;
    // This DNG holds no original at all, so write() is not used and the file's size has to be
    // entered in the report by hand.
    ASSERT_TRUE(fixture_write(none.dir.file("plain.dng"), none.spec));
    none.report.file_bytes = read_file(none.dir.file("plain.dng")).size();
    none.report.has_original = 1;
    r = none.verify(none.dir.file("plain.dng"), none.dir.file("SRC.CR2").c_str());
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.message, kOriginal);
    none.report.has_original = 0;
    // The same file passes once the report claims no original, so the claim alone caused the
    // failure above.
    EXPECT_EQ(none.verify(none.dir.file("plain.dng"), nullptr).code, 0);
}

TEST(Verify, MessagesInJapanese) {
    TempDir dir;
    ASSERT_TRUE(fixture_write(dir.file("src.dng"), bayer_source()));
    Hooked hooked([](const std::string &p) { flip_bit(p, inside_image(p)); });
    // Calls the library directly because convert() would switch the messages to English.
    kalvenor_set_verify(1);
    kalvenor_set_english(0);
    char message[512] = "";
    EXPECT_EQ(kalvenor_convert(dir.file("src.dng").c_str(), dir.file("o.dng").c_str(), message,
                               sizeof message),
              4);
    EXPECT_STREQ(message, "検証に失敗しました(DNGの画像が元の画像と一致しません)");
    // Hooked's destructor does not touch the language, so it is set back here for the tests that
    // follow.
    kalvenor_set_english(1);
}
