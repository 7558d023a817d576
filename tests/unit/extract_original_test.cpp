// Taking the original back out of a DNG: round trips through fixture DNGs that
// carry the product's container (checked by the DNG SDK's validator, exiftool's
// own extraction and LibRaw), damaged files that leave nothing behind, DNGs
// without an original, recorded names and the output rules.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "convert/extract_original.h"
#include "core/libraw_compat.h"
#include "original/original_container.h"
#include "dng_fixture.h"
#include "dng_readers.h"
#include "kalvenor.h"
#include "original_value.h"
#include "test_env.h"
#include "tiff_reader.h"

namespace {


// Builds DNG files in memory, writes them to a TempDir and checks what the kalvenor calls give
// back. product_value makes the container and its digest, dng_bytes embeds them in a fixture, and
// the damage tests alter bytes located by value_offset and entry_field. extract and original_name
// wrap the C calls into an Outcome. The codes expected here are 0 for success, 2 for no DNG or no
// original, 3 for input or a recorded name that cannot be used, and 4 for output that cannot be
// written. Language and progress callback are set apart from the calls they affect, so the
// wrappers choose the language each time and the progress test removes its callback.
int string_sink(void *context, const void *data, size_t n) {
    static_cast<std::string *>(context)->append(static_cast<const char *>(data), n);
    return 0;
}

// The product's container for a file, with its digest.
struct Value {
    // bytes is the whole tag value to embed; digest is 16 raw bytes, not hex text. Tests change
    // either one alone to make the two disagree.
    std::string bytes, digest;
};

// Runs the container code in its required order: init, prepare from the file, emit through
// string_sink, free. The checks are EXPECT because gtest's ASSERT macros cannot be used in a
// function that returns a value, so a failure here is recorded and the test goes on.
Value product_value(const std::string &path) {
    OrigContainer c;
    orig_init(&c);
    Value v;
    EXPECT_EQ(orig_prepare(path.c_str(), &c), ORIG_OK) << path;
    EXPECT_EQ(orig_emit(&c, string_sink, &v.bytes), ORIG_OK);
    // The digest sits inside c as unsigned bytes, so it is copied out before orig_free; the length
    // 16 is given because a digest may contain zero bytes.
    v.digest.assign(reinterpret_cast<char *>(c.digest), 16);
    orig_free(&c);
    return v;
}

// A fixture DNG carrying the original of source under name.
std::string dng_bytes(const Value &v, const std::string &name, FixtureSpec spec = FixtureSpec()) {
    // spec came in by value, so the caller's copy keeps its own unique_camera_model.
    spec.unique_camera_model = spec.model;
    return fixture_dng_bytes(fixture_with_original(spec, v.bytes, v.digest, name));
}

// message is empty whenever result is 0, whatever the call left in its buffer.
struct Outcome {
    int result;
    std::string message;
};

// The buffer starts as "untouched", so a failure that writes no message shows up as a wrong text
// instead of passing as an empty one. The language stays set after the call; 1 gives English and 0
// Japanese.
Outcome extract(const std::string &dng, const std::string &out, int english = 1) {
    kalvenor_set_english(english);
    char message[512] = "untouched";
    int rc = kalvenor_extract(dng.c_str(), out.c_str(), message, sizeof message);
    return {rc, rc == 0 ? "" : message};
}

// The name buffer starts as "x" and is copied to *name even on failure, which lets callers check
// that a refused name leaves an empty string. A null name skips the copy, for tests that look only
// at the result.
Outcome original_name(const std::string &dng, std::string *name, int english = 1) {
    kalvenor_set_english(english);
    char buffer[KALVENOR_NAME_MAX + 1] = "x";
    char message[512] = "untouched";
    int rc = kalvenor_original_name(dng.c_str(), buffer, sizeof buffer, message, sizeof message);
    if (name) *name = buffer;
    return {rc, rc == 0 ? "" : message};
}

// LibRaw reads the fixture's image, sample for sample, beside the original.
void expect_libraw_samples(const std::string &path, const FixtureSpec &spec) {
    std::unique_ptr<LibRaw> p(new LibRaw(0));
    ASSERT_EQ(p->open_file(path.c_str()), LIBRAW_SUCCESS) << path;
    ASSERT_EQ(p->unpack(), LIBRAW_SUCCESS);
    const libraw_data_t &d = p->imgdata;
    ASSERT_NE(d.rawdata.raw_image, nullptr);
    // raw_pitch counts bytes and raw_image holds 16-bit samples, so half the pitch is the step
    // from row to row. It can exceed the image width, which is why the width is not used as the
    // step.
    size_t pitch = d.sizes.raw_pitch / 2;
    // Mismatches are counted and reported once, instead of one failure for each wrong sample.
    int wrong = 0;
    for (int y = 0; y < spec.height; y++)
        for (int x = 0; x < spec.width; x++)
            wrong += d.rawdata.raw_image[y * pitch + x] != fixture_sample(spec, y, x);
    EXPECT_EQ(wrong, 0) << path;
}

// Where the value of a tag of IFD0 lies in a DNG.
size_t value_offset(const std::string &dng, uint16_t tag) {
    ReadTiff f;
    ReadIfd ifd;
    std::string error;
    // The && keeps the IFD from being read when the file did not open; error then holds the text
    // of whichever step failed.
    EXPECT_TRUE(tiffr_open(dng, &f, &error) && tiffr_read_ifd(f, f.first_ifd, &ifd, &error)) << error;
    const ReadEntry *e = tiffr_find(ifd, tag);
    EXPECT_NE(e, nullptr) << tag;
    // A missing tag has already been recorded as a failure; 0 is returned only to avoid using a
    // null pointer.
    return e ? e->value_offset : 0;
}

// The byte in the DNG of the entry field (count or value) of a tag in IFD0.
size_t entry_field(const std::string &dng, uint16_t tag, int field_offset) {
    ReadTiff f;
    ReadIfd ifd;
    std::string error;
    EXPECT_TRUE(tiffr_open(dng, &f, &error) && tiffr_read_ifd(f, f.first_ifd, &ifd, &error)) << error;
    // A TIFF directory is a 2-byte entry count followed by 12-byte entries: tag at 0, type at 2,
    // count at 4, value or offset at 8. For the count of the fourth entry (i = 3) in a directory
    // at 8, this gives 8 + 2 + 36 + 4 = 50.
    for (size_t i = 0; i < ifd.entries.size(); i++)
        if (ifd.entries[i].tag == tag) return ifd.offset + 2 + 12 * i + field_offset;
    ADD_FAILURE() << "no tag " << tag;
    return 0;
}

}  // namespace

TEST(ExtractOriginal, RoundTripsThroughADngAtEverySize) {
    TempDir dir;
    // The sizes sit around the container's 65536-byte blocks: a single byte, one byte short of a
    // block, exactly one block, a second block of one byte, and 4195081 bytes, which is 64 full
    // blocks and a last one of 777.
    for (size_t n : {1u, 65535u, 65536u, 65537u, 4u * 1048576u + 777u}) {
        SCOPED_TRACE(n);
        std::string data = original_test_bytes(n, (uint32_t)n + 1);
        std::string source = dir.file("IMG_" + std::to_string(n) + ".CR2");
        ASSERT_TRUE(write_file(source, data));
        FixtureSpec spec;
        // Odd sizes give a big-endian DNG, so 65536 is the one size here that tests little-endian.
        spec.big_endian = n & 1;
        std::string dng = dir.file("with-" + std::to_string(n) + ".dng");
        // The recorded name differs from the source's own file name, so the check below shows that
        // the name comes from the tag and not from a path.
        ASSERT_TRUE(write_file(dng, dng_bytes(product_value(source), "IMG_0001.CR2", spec)));

        std::string name;
        EXPECT_EQ(original_name(dng, &name).result, 0);
        EXPECT_EQ(name, "IMG_0001.CR2");
        std::string out = dir.file("back-" + std::to_string(n));
        Outcome o = extract(dng, out);
        EXPECT_EQ(o.result, 0) << o.message;
        // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data,
        // as EXPECT_EQ would.
        EXPECT_TRUE(read_file(out) == data);

        // exiftool inflates the blocks itself; coreutils checks the digest.
        expect_readers_accept(dng);
        EXPECT_TRUE(exiftool_original(dng) == data);
        OriginalDigests digest = independent_original_digests(dng);
        EXPECT_EQ(digest.recorded, digest.computed);
        // 16 bytes are 32 hex digits. Without this check two empty strings would pass the
        // comparison above.
        EXPECT_EQ(digest.recorded.size(), 32u);
        expect_libraw_samples(dng, spec);
    }
}

TEST(ExtractOriginal, RoundTripsEveryRealSample) {
    std::vector<std::string> paths = real_sample_files();
    if (paths.empty()) GTEST_SKIP() << "no real samples here";
    TempDir dir;
    for (const std::string &path : paths) {
        SCOPED_TRACE(path);
        // Without a slash, rfind gives npos, and npos + 1 wraps to 0, so the whole path is kept.
        std::string base = path.substr(path.rfind('/') + 1);
        std::string dng = dir.file(base + ".dng");
        ASSERT_TRUE(write_file(dng, dng_bytes(product_value(path), base)));
        std::string name;
        EXPECT_EQ(original_name(dng, &name).result, 0);
        EXPECT_EQ(name, base);
        // The output takes the sample's own name and the DNG has ".dng" added, so the two cannot
        // collide in the folder.
        std::string out = dir.file(base);
        Outcome o = extract(dng, out);
        EXPECT_EQ(o.result, 0) << o.message;
        EXPECT_TRUE(read_file(out) == read_file(path));
        // The outside readers run for this one sample only; the others are checked by the round
        // trip alone.
        if (path == kCr2Path) {
            expect_readers_accept(dng);
            EXPECT_TRUE(exiftool_original(dng) == read_file(path));
            OriginalDigests digest = independent_original_digests(dng);
            EXPECT_EQ(digest.recorded, digest.computed);
        }
    }
}

TEST(ExtractOriginal, ReadsContainersOfOtherWriters) {
    // A little-endian DNG whose original was written with zlib's defaults, all
    // seven trailing forks and a name stored as BYTE without a zero.
    TempDir dir;
    // 150000 bytes make three blocks, two full ones and a last one of 18928, so the index has more
    // than one entry to follow.
    std::string data = original_test_bytes(150000, 9);
    std::string value = original_value(data, 6, 7);
    FixtureSpec spec;
    spec.ifd0_extra.push_back(FixtureTag{50827, 1, {}, "DSC_0042.NEF", -1});
    spec.ifd0_extra.push_back(FixtureTag{50828, 7, {}, value, -1});
    ASSERT_TRUE(write_file(dir.file("other.dng"), fixture_dng_bytes(spec)));
    std::string name;
    EXPECT_EQ(original_name(dir.file("other.dng"), &name).result, 0);
    EXPECT_EQ(name, "DSC_0042.NEF");
    EXPECT_EQ(extract(dir.file("other.dng"), dir.file("out")).result, 0);
    EXPECT_TRUE(read_file(dir.file("out")) == data);
}

TEST(ExtractOriginal, AWrongDigestIsFoundByOthersAndRefused) {
    TempDir dir;
    ASSERT_TRUE(write_file(dir.file("source"), original_test_bytes(100000, 4)));
    Value v = product_value(dir.file("source"));
    // One bit of the digest changes while the container stays intact, so each block still inflates
    // and only the final comparison can fail.
    v.digest[0] ^= 1;
    ASSERT_TRUE(write_file(dir.file("wrong.dng"), dng_bytes(v, "IMG_1.CR2")));
    // Confirms with independent tools that the fixture really carries a wrong digest, so that the
    // refusal below is for the intended reason.
    OriginalDigests digest = independent_original_digests(dir.file("wrong.dng"));
    EXPECT_NE(digest.recorded, digest.computed);
    Outcome o = extract(dir.file("wrong.dng"), dir.file("out"));
    EXPECT_EQ(o.result, 3);
    EXPECT_EQ(o.message, "The original raw file inside this DNG does not match its digest");
    EXPECT_FALSE(file_exists(dir.file("out")));
}

TEST(ExtractOriginal, DamagedDngsGiveResultThreeAndLeaveNothing) {
    TempDir dir;
    ASSERT_TRUE(write_file(dir.file("source"), original_test_bytes(300000, 8)));
    Value v = product_value(dir.file("source"));
    FixtureSpec be;  // the byte order the product writes
    // The cases that overwrite the tag's count depend on this order: the first of its four bytes
    // is the highest, and "\0\0\0\3" reads as 3.
    be.big_endian = true;
    const std::string good = dng_bytes(v, "IMG_0002.CR2", be);
    // These offsets are taken once from the undamaged bytes. They hold for each case because the
    // damage is done to a fresh copy of good.
    const size_t at = value_offset(good, 50828), digest_at = value_offset(good, 50973);
    const size_t count = entry_field(good, 50828, 4);
    const char *damaged = "The original raw file inside this DNG is damaged";
    // The value starts with a 4-byte big-endian fork length, then 4-byte block offsets. Raising at
    // + 1 by 1 therefore claims 65536 more bytes, 365536 instead of 300000, and at + 11 is the low
    // byte of the second offset, where the first block ends. A count starting with 0x7F claims
    // over 2 GB, and a value of three bytes cannot even hold the fork length.
    struct Case {
        const char *name;
        std::function<void(std::string &)> damage;
        const char *message;
        bool name_refused;  // kalvenor_original_name already sees it
    } cases[] = {
        {"bit flip in the index", [&](std::string &d) { d[at + 11] ^= 2; }, damaged, false},
        {"bit flip in a block", [&](std::string &d) { d[at + 70000] ^= 0x40; }, damaged, false},
        {"bit flip in the digest", [&](std::string &d) { d[digest_at + 7] ^= 0x10; },
         "The original raw file inside this DNG does not match its digest", false},
        {"fork length larger than the data", [&](std::string &d) { d[at + 1] += 1; }, damaged, false},
        {"truncated inside the original", [&](std::string &d) { d.resize(at + 100000); }, damaged, true},
        {"truncated by one byte", [&](std::string &d) { d.resize(at + v.bytes.size() - 1); }, damaged, true},
        {"count larger than the file", [&](std::string &d) { d[count] = 0x7F; }, damaged, true},
        {"value of three bytes", [&](std::string &d) { d.replace(count, 4, std::string("\0\0\0\3", 4)); },
         damaged, true},
        {"truncated inside IFD0", [&](std::string &d) { d.resize(20); }, "The DNG file is damaged", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string d = good;
        c.damage(d);
        ASSERT_TRUE(write_file(dir.file("damaged.dng"), d));
        std::string out = dir.file("out");
        Outcome o = extract(dir.file("damaged.dng"), out);
        EXPECT_EQ(o.result, 3);
        EXPECT_EQ(o.message, c.message);
        EXPECT_FALSE(file_exists(out));
        // Removes output left behind by a failing case. Extraction refuses an existing file with
        // 4, so a leftover would make the later cases fail too.
        unlink(out.c_str());
        Outcome n = original_name(dir.file("damaged.dng"), nullptr);
        // Reading the name does not inflate the original, so flipped bits inside the value go
        // unnoticed and give 0. A value that runs past the end of the file, or is too short, is
        // refused here as well.
        EXPECT_EQ(n.result, c.name_refused ? 3 : 0);
        if (c.name_refused) {
            EXPECT_EQ(n.message, c.message);
        }
    }
    // The same in Japanese.
    std::string d = good;
    d[at + 70000] ^= 0x40;
    ASSERT_TRUE(write_file(dir.file("damaged.dng"), d));
    EXPECT_EQ(extract(dir.file("damaged.dng"), dir.file("out"), 0).message,
              "このDNGに含まれる元のRAWファイルが壊れています");
    d = good;
    d[digest_at] ^= 1;
    ASSERT_TRUE(write_file(dir.file("damaged.dng"), d));
    EXPECT_EQ(extract(dir.file("damaged.dng"), dir.file("out"), 0).message,
              "このDNGに含まれる元のRAWファイルがダイジェストと一致しません");
    EXPECT_FALSE(file_exists(dir.file("out")));
}

TEST(ExtractOriginal, FilesWithoutAnOriginal) {
    TempDir dir;
    ASSERT_TRUE(write_file(dir.file("plain.dng"), fixture_dng_bytes(FixtureSpec())));
    FixtureSpec empty_fork;
    // The length 8 is given so that the terminating zero, which belongs to a TIFF ASCII value, is
    // stored with the seven letters.
    empty_fork.ifd0_extra.push_back(FixtureTag{50827, 2, {}, std::string("IMG.CR2\0", 8), -1});
    // The first four zero bytes are a fork length of 0. The tag is present but holds no data, so
    // the result is 2, like a DNG without the tag, and not 3 for damage.
    empty_fork.ifd0_extra.push_back(FixtureTag{50828, 7, {}, std::string(8, '\0'), -1});
    ASSERT_TRUE(write_file(dir.file("empty.dng"), fixture_dng_bytes(empty_fork)));
    FixtureSpec wrong_type;  // OriginalRawFileData as SHORTs is not one
    wrong_type.ifd0_extra.push_back(FixtureTag{50828, 3, {1, 2, 3, 4}, {}, -1});
    ASSERT_TRUE(write_file(dir.file("shorts.dng"), fixture_dng_bytes(wrong_type)));
    ASSERT_TRUE(write_file(dir.file("text.dng"), "not a TIFF file at all"));
    FixtureSpec other_tiff;  // a NEF, a CR2: TIFF without DNGVersion
    other_tiff.omit_tags = {50706};
    ASSERT_TRUE(write_file(dir.file("a.NEF"), fixture_dng_bytes(other_tiff)));
    mkdir(dir.file("folder.dng").c_str(), 0755);
    // Opening a pipe for reading normally blocks until a writer appears, and none ever does here,
    // so code that simply opened the path would hang the test.
    ASSERT_EQ(mkfifo(dir.file("fifo.dng").c_str(), 0644), 0);  // never waited on
    const char *none = "This DNG holds no original raw file";
    const char *kNotRegularEn = "Not a regular file (a folder, pipe or device)";
    const char *kNotRegularJa = "通常のファイルではありません(フォルダ、パイプ、デバイスなど)";
    // Result 2 means the file was read and has nothing to extract; 3 means it could not be read as
    // a file at all. missing.dng is never created.
    struct Case {
        const char *file;
        int result;
        const char *en, *ja;
    } cases[] = {
        {"plain.dng", 2, none, "このDNGには元のRAWファイルが含まれていません"},
        {"empty.dng", 2, none, "このDNGには元のRAWファイルが含まれていません"},
        {"shorts.dng", 2, none, "このDNGには元のRAWファイルが含まれていません"},
        {"text.dng", 2, "This file is not a DNG", "DNGファイルではありません"},
        {"a.NEF", 2, "This file is not a DNG", "DNGファイルではありません"},
        {"fifo.dng", 3, kNotRegularEn, kNotRegularJa},
        {"missing.dng", 3, "Cannot read the file", "ファイルを読み込めません"},
        {"folder.dng", 3, kNotRegularEn, kNotRegularJa},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::string dng = dir.file(c.file), out = dir.file("out");
        for (int english : {1, 0}) {
            Outcome o = extract(dng, out, english);
            EXPECT_EQ(o.result, c.result);
            EXPECT_EQ(o.message, english ? c.en : c.ja);
            EXPECT_FALSE(file_exists(out));
            // Starts non-empty so that the check below proves the failed call cleared the name.
            std::string name = "x";
            Outcome n = original_name(dng, &name, english);
            EXPECT_EQ(n.result, c.result);
            EXPECT_EQ(n.message, english ? c.en : c.ja);
            EXPECT_EQ(name, "");
        }
    }
}

TEST(ExtractOriginal, RecordedNamesGiveTheirLastComponentOrNothing) {
    // Only "/" separates components, so a backslash stays part of the name. Empty names, "." and
    // ".." are refused also when they are what remains after the last slash, and so are control
    // characters such as tab, escape and 0x7F. 255 bytes is accepted and 256 refused.
    struct Case {
        std::string recorded;
        const char *name;  // null: refused
    } cases[] = {
        {"IMG_0001.CR2", "IMG_0001.CR2"},
        {"/Volumes/EOS_DIGITAL/DCIM/100CANON/IMG_0001.CR2", "IMG_0001.CR2"},
        {"../../../etc/passwd", "passwd"},
        {"IMG.CR2\0../../x", "IMG.CR2"},
        {"写真_0001.NEF", "写真_0001.NEF"},
        {"C:\\DCIM\\IMG_1.CR2", "C:\\DCIM\\IMG_1.CR2"},  // one component here: nothing leaves the folder
        {".hidden", ".hidden"},
        {"...", "..."},
        {"a b.ARW", "a b.ARW"},
        {std::string(255, 'n'), "255"},
        {"", nullptr},
        {std::string("\0IMG.CR2", 8), nullptr},
        {".", nullptr},
        {"..", nullptr},
        {"DCIM/..", nullptr},
        {"DCIM/.", nullptr},
        {"DCIM/", nullptr},
        {"/", nullptr},
        {"IMG\t1.CR2", nullptr},
        {"IMG_1.CR2\n", nullptr},
        {"\x1b[31mIMG.CR2", nullptr},
        {"IMG\x7f.CR2", nullptr},
        {std::string(256, 'n'), nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.recorded);
        char out[KALVENOR_NAME_MAX + 1] = "sentinel";
        bool ok = extract_file_name(c.recorded.data(), c.recorded.size(), out, sizeof out);
        EXPECT_EQ(ok, c.name != nullptr);
        if (!c.name) continue;
        // "255" in the table is a marker: the expected name is then the recorded string itself,
        // 255 letters long.
        EXPECT_EQ(std::string(out), std::string(c.name) == "255" ? c.recorded : c.name);
    }
    // "IMG.CR2" needs 7 bytes and a terminating zero, an exact fit for 8, while the 12 letters of
    // "IMG_0001.CR2" would need 13.
    char small[8];
    EXPECT_FALSE(extract_file_name("IMG_0001.CR2", 12, small, sizeof small));
    EXPECT_TRUE(extract_file_name("IMG.CR2", 7, small, sizeof small));

    // Through a DNG: the name's tag missing, unusable, or too long to read.
    TempDir dir;
    ASSERT_TRUE(write_file(dir.file("source"), "original bytes"));
    Value v = product_value(dir.file("source"));
    // The 5000-letter folder makes a recorded path of 5008 bytes. Its last component would be
    // usable alone, but the path is refused as a whole.
    struct Dng {
        const char *name;
        std::string recorded;
        int result;
        const char *message;
    } dngs[] = {
        {"no name", "", 3, "This DNG does not record the original raw file's name"},
        {"dot dot", "..", 3, "The original raw file's name recorded in this DNG cannot be used as a file name"},
        {"line feed", "IMG\n.CR2", 3, "The original raw file's name recorded in this DNG cannot be used as a file name"},
        {"path over 4096 bytes", std::string(5000, 'd') + "/IMG.CR2", 3,
         "The original raw file's name recorded in this DNG cannot be used as a file name"},
        {"a folder in front", "card/DCIM/IMG_7.CR2", 0, ""},
    };
    for (const Dng &d : dngs) {
        SCOPED_TRACE(d.name);
        ASSERT_TRUE(write_file(dir.file("named.dng"), dng_bytes(v, d.recorded)));
        std::string name;
        Outcome o = original_name(dir.file("named.dng"), &name);
        EXPECT_EQ(o.result, d.result);
        EXPECT_EQ(o.message, d.message);
        EXPECT_EQ(name, d.result == 0 ? "IMG_7.CR2" : "");
        // Extraction itself does not need the name.
        EXPECT_EQ(extract(dir.file("named.dng"), dir.file("out")).result, 0);
        EXPECT_EQ(read_file(dir.file("out")), "original bytes");
        // The next round extracts to the same path and would get 4 if the file were still there.
        unlink(dir.file("out").c_str());
    }
    kalvenor_set_english(0);
    char name[64], message[256];
    ASSERT_TRUE(write_file(dir.file("named.dng"), dng_bytes(v, "")));
    EXPECT_EQ(kalvenor_original_name(dir.file("named.dng").c_str(), name, sizeof name, message,
                                     sizeof message), 3);
    EXPECT_STREQ(message, "このDNGには元のRAWファイルの名前が記録されていません");
    ASSERT_TRUE(write_file(dir.file("named.dng"), dng_bytes(v, "..")));
    EXPECT_EQ(kalvenor_original_name(dir.file("named.dng").c_str(), name, sizeof name, message,
                                     sizeof message), 3);
    EXPECT_STREQ(message, "このDNGに記録された元のRAWファイルの名前はファイル名に使えません");
    // A buffer too small for the name refuses it rather than cutting it.
    ASSERT_TRUE(write_file(dir.file("named.dng"), dng_bytes(v, "IMG_0001.CR2")));
    // name has room for 64 bytes, but the call is told 8, too few for 12 letters and the zero.
    EXPECT_EQ(kalvenor_original_name(dir.file("named.dng").c_str(), name, 8, message, sizeof message), 3);
    EXPECT_STREQ(name, "");
}

TEST(ExtractOriginal, NeverReplacesAndCleansUpAfterWriteFailures) {
    TempDir dir;
    std::string data = original_test_bytes(200000, 6);
    ASSERT_TRUE(write_file(dir.file("source"), data));
    ASSERT_TRUE(write_file(dir.file("a.dng"), dng_bytes(product_value(dir.file("source")), "A.CR2")));
    std::string dng = dir.file("a.dng");

    ASSERT_TRUE(write_file(dir.file("taken"), "keep me"));
    Outcome o = extract(dng, dir.file("taken"));
    EXPECT_EQ(o.result, 4);
    EXPECT_EQ(o.message, "Cannot create the output file: " + dir.file("taken"));
    EXPECT_EQ(read_file(dir.file("taken")), "keep me");
    // The link points to a file that does not exist. Creating the output through it would make
    // "nowhere" appear, so the link itself must count as a taken name.
    EXPECT_EQ(symlink(dir.file("nowhere").c_str(), dir.file("link").c_str()), 0);
    EXPECT_EQ(extract(dng, dir.file("link")).result, 4);
    EXPECT_FALSE(file_exists(dir.file("nowhere")));
    EXPECT_EQ(extract(dng, dir.file("no-folder/out")).result, 4);

    // A null message buffer or a size of 0 gives the same codes.
    EXPECT_EQ(kalvenor_extract(dng.c_str(), dir.file("taken").c_str(), nullptr, 100), 4);
    char untouched[8] = "same";
    // With a size of 0 the buffer must not be written, not even with a terminating zero.
    EXPECT_EQ(kalvenor_extract(dir.file("missing").c_str(), dir.file("x").c_str(), untouched, 0), 3);
    EXPECT_STREQ(untouched, "same");

    // Into a file the caller made: filled on success, emptied on failure.
    int fd = open(dir.file("temp").c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    char message[512];
    kalvenor_set_english(1);
    // The caller's descriptor receives the data; "temp" is the name to show in messages, as the
    // /dev/full check below demonstrates.
    EXPECT_EQ(kalvenor_extract_fd(dng.c_str(), fd, "temp", message, sizeof message), 0);
    EXPECT_TRUE(read_file(dir.file("temp")) == data);
    ASSERT_EQ(ftruncate(fd, 0), 0);
    // ftruncate does not move the file position. Without this seek, the next write would start at
    // 200000 and leave a hole before it.
    ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    std::string bad = read_file(dng);
    // The digest covers the complete original, so this mismatch is certain only once the data has
    // been gone through, which makes it a good test that the file ends up empty.
    bad[value_offset(bad, 50973)] ^= 1;
    ASSERT_TRUE(write_file(dir.file("bad.dng"), bad));
    EXPECT_EQ(kalvenor_extract_fd(dir.file("bad.dng").c_str(), fd, "temp", message, sizeof message), 3);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, 0);
    close(fd);
    EXPECT_TRUE(file_exists(dir.file("temp")));  // the caller's to remove

    // A full disk.
    int full = open("/dev/full", O_WRONLY);
    if (full >= 0) {
        EXPECT_EQ(kalvenor_extract_fd(dng.c_str(), full, "/dev/full", message, sizeof message), 4);
        EXPECT_STREQ(message, "Write failed (please check free disk space): /dev/full");
        close(full);
    }
}

namespace {
// Kept at namespace scope because the progress callback is a plain function without a context
// pointer. It outlives a test, so it is cleared before use.
std::vector<std::pair<int, int>> reports;
void record(int progress, int phase_end) { reports.push_back({progress, phase_end}); }
}  // namespace

TEST(ExtractOriginal, ReportsProgressUpToTheEnd) {
    TempDir dir;
    ASSERT_TRUE(write_file(dir.file("source"), original_test_bytes(6 * 1048576, 2)));
    ASSERT_TRUE(write_file(dir.file("a.dng"), dng_bytes(product_value(dir.file("source")), "A.CR2")));
    reports.clear();
    kalvenor_set_progress(record);
    EXPECT_EQ(extract(dir.file("a.dng"), dir.file("out")).result, 0);
    // Removes the callback so that later extractions do not add to reports.
    kalvenor_set_progress(nullptr);
    // ASSERT, because front and back on an empty vector are undefined.
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports.front(), std::make_pair(0, 20));
    EXPECT_EQ(reports.back(), std::make_pair(1000, 1000));
    // Progress runs from 0 to 1000 and each report must be at least 10 above the one before: 0
    // then 10 passes, 0 then 9 fails. That allows at most 101 reports, however large the file is.
    for (size_t i = 1; i < reports.size(); i++) EXPECT_GE(reports[i].first, reports[i - 1].first + 10);
}
