// The metadata capture: LibRaw's EXIF callback fed by hand over a buffer,
// the fallbacks from LibRaw's parsed fields, and the capture through
// open_raw_file on synthetic files, beside the look's maker-note reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "convert/open.h"
#include "convert/progress_stream.h"
#include "core/meta_record.h"
#include "dng_fixture.h"
#include "look/look_source.h"
#include "meta/meta_capture.h"
#include "meta/meta_parsed.h"
#include "test_env.h"

namespace {

const unsigned II = 0x4949, MM = 0x4D4D;

// The value is fetched through the record, which must be the one that holds the tag. It is taken
// by length, not up to a zero, so binary values and closing zeros count in the comparisons.
std::string bytes_of(const MetaRecord &rec, const MetaTag *t) {
    return std::string(reinterpret_cast<const char *>(meta_value(&rec, t)), t->length);
}

// A capture over a file held in memory; each call places the stream first.
struct Feed {
    // The stream reads from this string's memory and the capture writes to rec, so a Feed has to
    // stay where it was built. file is declared before stream so that it is destroyed after it,
    // and its length must not change once the stream exists.
    std::string file;
    std::unique_ptr<LibRaw_buffer_datastream> stream;
    MetaRecord rec;
    MetaCapture capture;

    explicit Feed(std::string bytes) : file(std::move(bytes)) {
        stream.reset(new LibRaw_buffer_datastream(&file[0], file.size()));
        meta_record_init(&rec);
        meta_capture_begin(&capture, &rec, stream.get());
    }
    ~Feed() { meta_record_free(&rec); }

    // The callback with the stream at pos; false if it moved the stream.
    bool call(int tag, int type, int count, unsigned order, long long pos, long long base = 0,
              LibRaw_abstract_datastream *other = nullptr) {
        LibRaw_abstract_datastream *in = other ? other : stream.get();
        in->seek(pos, SEEK_SET);
        meta_exif_cb(&capture, tag, type, count, order, in, base);
        // LibRaw goes on parsing with the same stream, so the callback has to put it back where it
        // was, whether it kept the value or turned it down.
        return in->tell() == pos;
    }
    const MetaTag *find(int dir, uint16_t tag) const { return meta_find(&rec, dir, tag); }
    std::string value(int dir, uint16_t tag) const {
        const MetaTag *t = find(dir, tag);
        return t ? bytes_of(rec, t) : "(absent)";
    }
};

// Byte strings by number, with zero bytes kept; a plain literal turned into std::string would stop
// at its first zero.
std::string B(std::initializer_list<int> v) {
    std::string s;
    for (int b : v) s += (char)b;
    return s;
}

}  // namespace

// Values are turned big-endian element by element, so the type sets the size of the swap: two
// bytes for type 3, four for 4, 9 and 11, eight for 12. Types 5 and 10 are pairs of four-byte
// numbers and swap in halves: 1, 0, 0, 0, 10, 0, 0, 0 becomes 0, 0, 0, 1, 0, 0, 0, 10, not one
// reversed run of eight. Types 2 and 7 are plain bytes and stay as they are.
TEST(MetaBigEndian, ElementByElementByType) {
    struct Case {
        uint32_t type, count;
        unsigned order;
        std::string in, out;
    } cases[] = {
        {3, 2, II, B({0x01, 0x02, 0x03, 0x04}), B({0x02, 0x01, 0x04, 0x03})},
        {3, 2, MM, B({0x01, 0x02, 0x03, 0x04}), B({0x01, 0x02, 0x03, 0x04})},
        {4, 1, II, B({1, 2, 3, 4}), B({4, 3, 2, 1})},
        {9, 1, II, B({0xFE, 0xFF, 0xFF, 0xFF}), B({0xFF, 0xFF, 0xFF, 0xFE})},
        {5, 1, II, B({1, 0, 0, 0, 10, 0, 0, 0}), B({0, 0, 0, 1, 0, 0, 0, 10})},  // two halves
        {10, 1, II, B({0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0}), B({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 2})},
        {12, 1, II, B({1, 2, 3, 4, 5, 6, 7, 8}), B({8, 7, 6, 5, 4, 3, 2, 1})},  // one double
        {11, 1, II, B({1, 2, 3, 4}), B({4, 3, 2, 1})},
        {2, 3, II, "ab\0", "ab\0"},
        {7, 3, II, B({1, 2, 3}), B({1, 2, 3})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << (c.order == II ? " II" : " MM"));
        std::string out(c.in.size(), '?');
        ASSERT_EQ(meta_to_big_endian(c.type, c.count, c.order,
                                     reinterpret_cast<const uint8_t *>(c.in.data()),
                                     reinterpret_cast<uint8_t *>(&out[0])), 0);
        EXPECT_EQ(out, c.out);
    }
    uint8_t b[8] = {};
    EXPECT_EQ(meta_to_big_endian(13, 1, II, b, b), -1);  // IFD: not a value
    EXPECT_EQ(meta_to_big_endian(3, 1, 0x1234, b, b), -1);
}

TEST(MetaCapture, KeepsTheStandardTagsOfEachDirectoryVerbatim) {
    // Values at fixed places of a small file, little-endian as in a CR2.
    std::string file(512, '\0');
    auto put = [&](size_t at, const std::string &v) { file.replace(at, v.size(), v); };
    put(16, B({0x80, 0x02}));                          // ISO 640
    put(32, B({1, 0, 0, 0, 0x90, 1, 0, 0}));           // 1/400
    put(48, std::string("2009:07:21 13:03:20\0", 20));
    put(80, std::string("Copyright, Somebody", 19));   // no terminating zero
    put(112, B({2, 3, 0, 0}));                         // GPSVersionID
    put(120, std::string("N\0", 2));
    put(128, B({35, 0, 0, 0, 1, 0, 0, 0, 39, 0, 0, 0, 1, 0, 0, 0, 0x10, 0x27, 0, 0, 100, 0, 0, 0}));
    put(160, std::string("R98\0", 4));
    put(176, std::string("Canon\0", 6));
    // Feed takes a copy, so the put at 200 further down does not reach f; that is why the last
    // checks build a second Feed.
    Feed f(file);
    // The callback gets the tag in the low 16 bits and the directory above them: nothing there
    // means EXIF, 0x100000 is IFD0, 0x050000 GPS and 0x040000 Interoperability. The directory has
    // to be kept with the tag, since 0x0001 appears here both as a GPS and as an Interoperability
    // tag.
    struct Call { int tag, type, count; long long pos; } calls[] = {
        {0x8827, 3, 1, 16},             // EXIF
        {0x829A, 5, 1, 32},
        {0x9003, 2, 20, 48},
        {0x100000 | 0x8298, 2, 19, 80},  // IFD0
        {0x100000 | 0x010F, 2, 6, 176},
        {0x050000 | 0x0000, 1, 4, 112},  // GPS
        {0x050000 | 0x0001, 2, 2, 120},
        {0x050000 | 0x0002, 5, 3, 128},
        {0x040000 | 0x0001, 2, 4, 160},  // Interoperability
        {0x030000 | 0x013B, 2, 6, 176},  // Panasonic's IFD0 is IFD0 too
    };
    for (const Call &c : calls) EXPECT_TRUE(f.call(c.tag, c.type, c.count, II, c.pos)) << c.tag;
    // The file holds 0x80, 0x02 and the record 0x02, 0x80: values are kept big-endian whatever the
    // source's order. The 400 of 1/400 likewise ends in 0x01, 0x90.
    EXPECT_EQ(f.value(META_EXIF, 0x8827), B({0x02, 0x80}));
    EXPECT_EQ(f.value(META_EXIF, 0x829A), B({0, 0, 0, 1, 0, 0, 1, 0x90}));
    EXPECT_EQ(f.value(META_EXIF, 0x9003), std::string("2009:07:21 13:03:20\0", 20));
    EXPECT_EQ(f.value(META_IFD0, 0x8298), std::string("Copyright, Somebody\0", 20));
    // The text came as 19 bytes with no zero, so one was added and the count had to grow with it;
    // a count of 19 would leave the zero outside the value.
    EXPECT_EQ(f.find(META_IFD0, 0x8298)->count, 20u);
    EXPECT_EQ(f.value(META_IFD0, 0x010F), std::string("Canon\0", 6));
    EXPECT_EQ(f.value(META_IFD0, 0x013B), std::string("Canon\0", 6));
    EXPECT_EQ(f.value(META_GPS, 0x0000), B({2, 3, 0, 0}));
    EXPECT_EQ(f.value(META_GPS, 0x0002),
              B({0, 0, 0, 35, 0, 0, 0, 1, 0, 0, 0, 39, 0, 0, 0, 1, 0, 0, 0x27, 0x10, 0, 0, 0, 100}));
    EXPECT_EQ(f.value(META_INTEROP, 0x0001), std::string("R98\0", 4));
    for (int i = 0; i < f.rec.tag_count; i++) EXPECT_EQ(f.rec.tags[i].origin, META_FROM_SOURCE);
    EXPECT_EQ(f.rec.exif_version_needed, 0);

    // The first value of a tag wins; a big-endian file is copied as it is.
    put(200, B({0x01, 0x90}));
    Feed g(file);
    EXPECT_TRUE(g.call(0x8827, 3, 1, MM, 200));
    EXPECT_TRUE(g.call(0x8827, 3, 1, II, 16));
    EXPECT_EQ(g.value(META_EXIF, 0x8827), B({0x01, 0x90}));
}

TEST(MetaCapture, SkipsWhatItCannotTrust) {
    std::string file(4096, '\x11');
    Feed f(file);
    // Sizes have to be checked without overflow: the count 0x80000001 times two bytes is
    // 0x100000002, which wraps to 2 in 32 bits and would look like a good ISO value. At 4000, 200
    // bytes would end at 4200 in a file of 4096.
    struct Call { const char *why; int tag, type, count; long long pos; } calls[] = {
        {"huge count", 0x9286, 7, 0x7FFFFFFF, 100},
        {"count of a wrapped product", 0x8827, 3, (int)0x80000001u, 100},
        {"reaches past the end", 0x9286, 7, 200, 4000},
        {"stream at the end", 0x9286, 7, 4, 4096},
        {"unknown type", 0x9286, 13, 4, 100},
        {"type the standard does not allow", 0x829A, 3, 1, 100},
        {"count the standard does not allow", 0x829A, 5, 2, 100},
        {"count 0", 0x9286, 7, 0, 100},
        {"tag no standard defines", 0x4746, 3, 1, 100},
        {"EXIF pointer", 0x100000 | 0x8769, 4, 1, 100},
        {"Interoperability pointer", 0xA005, 4, 1, 100},
        {"GPS pointer", 0x100000 | 0x8825, 4, 1, 100},
        {"strips of IFD0", 0x100000 | 0x0111, 4, 1, 100},
        {"text of a second IFD", 0x200000 | 0x013B, 2, 4, 100},
        {"Kodak's IFD", 0x020000 | 0x013B, 2, 4, 100},
        {"GPS tag out of range (a GPS directory that is IFD0)", 0x050000 | 0x0100, 4, 1, 100},
        {"GPS reference of the wrong count", 0x050000 | 0x0001, 2, 5, 100},
        {"maker note of type LONG", 0x927C, 4, 10, 100},
        {"value above 64 KiB", 0x9286, 7, 65537, 0},
    };
    // A value of 65537 bytes is one above 64 KiB. It gets a file of 70000 bytes, so it lies well
    // inside the file and the size limit is what turns it down, not the file's end.
    Feed big(std::string(70000, 'x'));
    for (const Call &c : calls) {
        Feed &target = c.count == 65537 ? big : f;
        EXPECT_TRUE(target.call(c.tag, c.type, c.count, II, c.pos)) << c.why;
        EXPECT_EQ(target.rec.tag_count, 0) << c.why;
        EXPECT_EQ(target.rec.private_data, nullptr) << c.why;
    }
    // A byte order LibRaw never gives is not guessed.
    EXPECT_TRUE(f.call(0x8827, 3, 1, 0x1234, 100));
    EXPECT_EQ(f.rec.tag_count, 0);
    // A capture without a record, or without a context, does nothing.
    meta_exif_cb(nullptr, 0x8827, 3, 1, II, f.stream.get(), 0);
    MetaCapture none;
    meta_capture_begin(&none, nullptr, f.stream.get());
    meta_exif_cb(&none, 0x8827, 3, 1, II, f.stream.get(), 0);
}

TEST(MetaCapture, ValuesStayWithinTheirLimits) {
    // Large values of the table at 60000 bytes each: the total stops at its
    // bound, later tags are left out, nothing fails.
    Feed f(std::string(70000, 'u'));
    const struct { uint16_t tag; int type; } large[] = {
        {0x8828, 7}, {0x9286, 7}, {0xA20C, 7}, {0xA302, 7}, {0xA40B, 7}, {0xA462, 7},
        {0x8824, 2}, {0x9290, 2}, {0x9291, 2}, {0x9292, 2}, {0xA004, 2}, {0xA420, 2},
        {0xA430, 2}, {0xA431, 2}, {0xA433, 2}, {0xA434, 2}, {0xA435, 2}, {0x9003, 2},
        {0x9004, 2}, {0x9010, 2},
    };
    // The test keeps its own tally by the rule it expects: a value goes in whole if the total
    // stays at or below META_MAX_TOTAL_BYTES and is left out otherwise, never cut short.
    uint32_t total = 0;
    int expected = 0, kept = 0, version = 0;
    for (const auto &l : large) {
        uint32_t length = l.type == 2 ? 60001 : 60000;  // text gets its zero
        bool fits = total + length <= META_MAX_TOTAL_BYTES;
        if (fits) {
            total += length;
            expected++;
            // Tag 0xA462 needs EXIF 2.32, but a tag that was left out must not raise the version,
            // so this counts it just when it fits.
            if (l.tag == 0xA462) version = std::max(version, 232);
        }
        EXPECT_TRUE(f.call(l.tag, l.type, 60000, II, 0));
        kept += meta_find(&f.rec, META_EXIF, l.tag) != nullptr;
        EXPECT_EQ(meta_find(&f.rec, META_EXIF, l.tag) != nullptr, fits) << l.tag;
    }
    EXPECT_EQ(kept, expected);
    // If all 20 had fitted, the bound would not have been tried at all, so the test insists that
    // some were left out.
    EXPECT_LT(kept, 20);
    EXPECT_EQ(f.rec.used, total);
    EXPECT_EQ(f.rec.exif_version_needed, version);
}

TEST(MetaCapture, MakerNoteBecomesAdobeMakN) {
    std::string file(1000, '\0');
    for (int i = 0; i < 300; i++) file[200 + i] = (char)(i * 7);
    std::string note = file.substr(200, 300);
    // Builds the head of the block: the name with its zeros (10 bytes), a big-endian count, the
    // order mark twice, and the big-endian position of the note in the source. The count covers
    // what follows it, the 2 order bytes, the 4 position bytes and the note: for 300 bytes it is
    // 306, and the whole block is 10 + 4 + 306 = 320. Both numbers stay big-endian even when the
    // note is marked 'I'.
    auto header = [](uint32_t count, char order, uint32_t original) {
        std::string h("Adobe\0MakN", 10);
        for (int k = 3; k >= 0; k--) h += (char)(count >> (8 * k));
        h += order;
        h += order;
        for (int k = 3; k >= 0; k--) h += (char)(original >> (8 * k));
        return h;
    };
    {
        Feed f(file);
        EXPECT_TRUE(f.call(0x927C, 7, 300, II, 200, 12));
        ASSERT_NE(f.rec.private_data, nullptr);
        std::string got(reinterpret_cast<char *>(f.rec.private_data), f.rec.private_length);
        // The position is counted from the base: 200 - 12 = 188.
        EXPECT_EQ(got, header(306, 'I', 188) + note);
        // A second note does not replace the first.
        EXPECT_TRUE(f.call(0x927C, 7, 10, MM, 0, 0));
        EXPECT_EQ(f.rec.private_length, 320u);
    }
    {
        Feed f(file);  // big-endian, type BYTE, base 0
        EXPECT_TRUE(f.call(0x927C, 1, 300, MM, 200, 0));
        ASSERT_NE(f.rec.private_data, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(f.rec.private_data), 20), header(306, 'M', 200));
    }
    {
        // A CR3's CMT3 box: the stream stands past its 8-byte TIFF header.
        Feed f(file);
        // The base is 192 and the note starts at 200, so its position is 8. The count of 308 takes
        // in the 8-byte header already behind the stream, so 300 bytes are left to copy; taking
        // 308 from 200 would add 8 bytes that are not the note's.
        EXPECT_TRUE(f.call(0x70000 | 0x927C, 7, 308, II, 200, 192));
        ASSERT_NE(f.rec.private_data, nullptr);
        std::string got(reinterpret_cast<char *>(f.rec.private_data), f.rec.private_length);
        EXPECT_EQ(got, header(306, 'I', 8) + note);
    }
    // 900 + 101 is 1001 in a file of 1000, one byte too far. A note at 200 with a base of 300
    // would have the position -100, which is no place in the source.
    struct Bad { const char *why; long long pos, base; int count; bool other_stream; } bad[] = {
        {"reaches past the end of the file", 900, 0, 101, false},
        {"starts before its base", 200, 300, 10, false},
        {"read through another stream than the file's", 200, 0, 300, true},
        {"empty", 200, 0, 0, false},
    };
    for (const Bad &b : bad) {
        Feed f(file);
        std::string copy = file;
        LibRaw_buffer_datastream other(&copy[0], copy.size());
        EXPECT_TRUE(f.call(0x927C, 7, b.count, II, b.pos, b.base, b.other_stream ? &other : nullptr));
        EXPECT_EQ(f.rec.private_data, nullptr) << b.why;
    }
    {
        // A source DNG's own private data wins over a block built from its note.
        std::string own = std::string("Adobe\0MakN", 10) + std::string(30, 'p');
        // The file is cut at 600 so that the private data starts exactly there. The note comes
        // first and its block is built; tag 0xC634 then replaces it, and a note after that changes
        // nothing, so the outcome does not depend on which of the two comes first.
        Feed f(file.substr(0, 600) + own);
        EXPECT_TRUE(f.call(0x927C, 7, 300, II, 200, 0));
        EXPECT_TRUE(f.call(0x100000 | 0xC634, 1, (int)own.size(), II, 600));
        ASSERT_NE(f.rec.private_data, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(f.rec.private_data), f.rec.private_length), own);
        EXPECT_TRUE(f.call(0x927C, 7, 300, II, 200, 0));
        EXPECT_EQ(f.rec.private_length, own.size());
    }
}

TEST(MetaParsed, WhatLibRawKnowsFillsWhatTheSourceLacks) {
    // No file is opened: the fields LibRaw would fill are set by hand, so what lands in the record
    // comes from meta_add_parsed alone.
    std::unique_ptr<LibRaw> raw(new LibRaw(0));
    libraw_data_t &im = raw->imgdata;
    strcpy(im.lens.makernotes.Lens, "EF-S 18-55mm f/3.5-5.6  ");
    im.lens.makernotes.MinFocal = 18;
    im.lens.makernotes.MaxFocal = 55;
    im.lens.makernotes.MaxAp4MinFocal = 3.5f;
    im.lens.makernotes.MaxAp4MaxFocal = 5.6f;
    strcpy(im.shootinginfo.BodySerial, "1530910263");
    strcpy(im.lens.LensSerial, "----");
    strcpy(im.lens.LensMake, "Bad\x01Text");
    strcpy(im.other.artist, "Peter");
    im.lens.FocalLengthIn35mmFormat = 35;
    libraw_gps_info_t &g = im.other.parsed_gps;
    g.gpsparsed = 1;
    g.latref = 'N';
    g.longref = 'W';
    g.latitude[0] = 37;
    g.latitude[1] = 23.1903f;
    g.longitude[0] = 122;
    g.longitude[1] = 4.5877f;
    g.altitude = 0.9f;
    g.altref = 1;
    g.gpstimestamp[0] = 3;
    g.gpstimestamp[1] = 19;
    g.gpstimestamp[2] = 17;
    g.gpsstatus = 'A';

    MetaRecord rec;
    meta_record_init(&rec);
    meta_add_parsed(raw.get(), &rec);
    auto value = [&](int dir, uint16_t tag) {
        const MetaTag *t = meta_find(&rec, dir, tag);
        return t ? bytes_of(rec, t) : "(absent)";
    };
    EXPECT_EQ(value(META_EXIF, 0xA434), std::string("EF-S 18-55mm f/3.5-5.6\0", 23));
    EXPECT_EQ(value(META_EXIF, 0xA431), std::string("1530910263\0", 11));
    EXPECT_EQ(value(META_EXIF, 0xA430), std::string("Peter\0", 6));
    EXPECT_EQ(value(META_EXIF, 0xA435), "(absent)");  // LibRaw's "----"
    EXPECT_EQ(value(META_EXIF, 0xA433), "(absent)");  // not printable
    // The lens specification is four rationals: 18/1, 55/1, 3.5 as 7/2 and 5.6 as 28/5. 5.6 is not
    // exact as a float, so it has to be rounded to a fixed denominator before reducing:
    // 5600000/1000000 gives 28/5.
    EXPECT_EQ(value(META_EXIF, 0xA432), B({0, 0, 0, 18, 0, 0, 0, 1, 0, 0, 0, 55, 0, 0, 0, 1,
                                           0, 0, 0, 7, 0, 0, 0, 2, 0, 0, 0, 28, 0, 0, 0, 5}));
    EXPECT_EQ(value(META_EXIF, 0xA405), B({0, 35}));
    EXPECT_EQ(value(META_GPS, 0x0000), B({2, 2, 0, 0}));
    EXPECT_EQ(value(META_GPS, 0x0001), std::string("N\0", 2));
    EXPECT_EQ(value(META_GPS, 0x0003), std::string("W\0", 2));
    // 23.1903 as a float, over a million, reduced.
    EXPECT_EQ(value(META_GPS, 0x0002).substr(0, 8), B({0, 0, 0, 37, 0, 0, 0, 1}));
    const MetaTag *minutes = meta_find(&rec, META_GPS, 0x0002);
    // Skips the 8 bytes of the degrees to reach the numerator and denominator of the minutes.
    // Their quotient is compared within 1e-5, since the value passed through a float.
    const uint8_t *m = meta_value(&rec, minutes) + 8;
    double got = (double)((uint32_t)m[0] << 24 | m[1] << 16 | m[2] << 8 | m[3]) /
                 (double)((uint32_t)m[4] << 24 | m[5] << 16 | m[6] << 8 | m[7]);
    EXPECT_NEAR(got, 23.1903, 1e-5);
    EXPECT_EQ(value(META_GPS, 0x0005), B({1}));
    EXPECT_EQ(value(META_GPS, 0x0006), B({0, 0, 0, 9, 0, 0, 0, 10}));
    EXPECT_EQ(value(META_GPS, 0x0007).substr(0, 8), B({0, 0, 0, 3, 0, 0, 0, 1}));
    EXPECT_EQ(value(META_GPS, 0x0009), std::string("A\0", 2));
    for (int i = 0; i < rec.tag_count; i++) EXPECT_EQ(rec.tags[i].origin, META_FROM_LIBRAW);
    EXPECT_EQ(rec.exif_version_needed, 230);
    meta_record_free(&rec);

    // The source's own tags stay; an IFD0 Artist is no owner; one GPS tag
    // of the source keeps LibRaw's GPS out.
    meta_record_init(&rec);
    const char model[] = "EF-S18-55mm";
    ASSERT_EQ(meta_add(&rec, META_EXIF, META_FROM_SOURCE, 0xA434, 2, sizeof model,
                       reinterpret_cast<const uint8_t *>(model), sizeof model), 0);
    ASSERT_EQ(meta_add(&rec, META_IFD0, META_FROM_SOURCE, 0x013B, 2, 6,
                       reinterpret_cast<const uint8_t *>("Peter"), 6), 0);
    const uint8_t version[4] = {2, 3, 0, 0};
    ASSERT_EQ(meta_add(&rec, META_GPS, META_FROM_SOURCE, 0x0000, 1, 4, version, 4), 0);
    meta_add_parsed(raw.get(), &rec);
    EXPECT_EQ(value(META_EXIF, 0xA434), std::string(model, sizeof model));
    EXPECT_EQ(value(META_EXIF, 0xA430), "(absent)");
    EXPECT_EQ(value(META_GPS, 0x0002), "(absent)");
    meta_record_free(&rec);

    // LibRaw's signed print of a serial number above 2^31 - 1 is read unsigned.
    for (auto serial : {std::make_pair("-1273966062", "3021001234"), std::make_pair("-2147483648", "2147483648"),
                        std::make_pair("-12x", "-12x"), std::make_pair("-", "-")}) {
        strcpy(im.shootinginfo.BodySerial, serial.first);
        meta_record_init(&rec);
        meta_add_parsed(raw.get(), &rec);
        // -1273966062 + 4294967296 = 3021001234, the same 32 bits read unsigned; -2147483648 is
        // the edge and gives 2147483648. The rewrite needs digits from the minus to the end, so
        // "-12x" and "-" stay as text.
        EXPECT_EQ(value(META_EXIF, 0xA431), std::string(serial.second) + '\0') << serial.first;
        meta_record_free(&rec);
    }

    // Southern or nonsense references, and lenses without focal lengths, add nothing.
    g.latref = 'X';
    im.lens.makernotes.MinFocal = 0;
    meta_record_init(&rec);
    meta_add_parsed(raw.get(), &rec);
    // One bad latitude reference keeps the whole GPS group out, GPSVersionID included, though the
    // longitude's reference is still good.
    EXPECT_EQ(meta_find(&rec, META_GPS, 0x0000), nullptr);
    EXPECT_EQ(meta_find(&rec, META_EXIF, 0xA432), nullptr);
    meta_record_free(&rec);
}

namespace {

// What open_raw_file captured of a synthetic file, and its look.
struct Captured {
    MetaRecord rec;
    LookSource look;
    int result = -1;
    Captured() { meta_record_init(&rec); }
    ~Captured() { meta_record_free(&rec); }
};

// Opens the file and at once deletes the processor and the stream, so what the tests look at must
// already be in c. LibRaw reads through the stream, so the processor goes first.
void open_with_capture(const std::string &path, Captured &c) {
    ProgressStream *stream = nullptr;
    char message[256] = "";
    LibRaw *processor = open_raw_file(path.c_str(), &stream, &c.look, &c.rec, &c.result, message,
                                      sizeof message);
    delete processor;
    delete stream;
}

// Type 2 is ASCII, whose value includes a closing zero. The zero is added as a string of one
// character, because adding the literal "\0" would append nothing.
FixtureTag ascii_tag(uint16_t tag, const std::string &s) {
    return FixtureTag{tag, 2, {}, s + std::string(1, '\0'), -1};
}

}  // namespace

TEST(MetaCaptureOpen, TheLooksAndTheMetadataBothHearTheCallback) {
    for (bool be : {false, true}) {
        SCOPED_TRACE(be ? "MM" : "II");
        FixtureSpec spec;
        spec.big_endian = be;
        spec.maker_note = FixtureMakerNote::canon;
        spec.canon_picture_style = 131;
        spec.exposure_time = 1.0 / 250;
        spec.artist = "Somebody";
        spec.exif_extra = {FixtureTag{0x8822, 3, {3}, {}, -1}, ascii_tag(0xA434, "EF50mm f/1.8")};
        spec.gps = {FixtureTag{0x0000, 1, {2, 3, 0, 0}, {}, -1}, ascii_tag(0x0001, "S"),
                    FixtureTag{0x0002, 5, {33, 1, 51, 1, 3056, 100}, {}, -1}};
        spec.interop = {ascii_tag(0x0001, "R98"), FixtureTag{0x0002, 7, {}, "0100", -1}};
        TempDir dir;
        std::string path = dir.file("source.dng");
        ASSERT_TRUE(fixture_write(path, spec));
        std::string file = read_file(path);

        Captured c;
        open_with_capture(path, c);
        ASSERT_EQ(c.result, 0);
        // The style comes from Canon's maker note and the values below from the metadata capture;
        // that both arrived shows that neither took the callback away from the other.
        EXPECT_EQ(c.look.picture_style, 131);
        auto value = [&](int d, uint16_t tag) {
            const MetaTag *t = meta_find(&c.rec, d, tag);
            return t ? bytes_of(c.rec, t) : "(absent)";
        };
        EXPECT_EQ(value(META_EXIF, 0x829A), B({0, 0, 0, 1, 0, 0, 0, 250}));
        EXPECT_EQ(value(META_EXIF, 0x8822), B({0, 3}));
        EXPECT_EQ(value(META_EXIF, 0xA434), std::string("EF50mm f/1.8\0", 13));
        EXPECT_EQ(value(META_IFD0, 0x013B), std::string("Somebody\0", 9));
        EXPECT_EQ(value(META_IFD0, 0x010F), std::string("Canon\0", 6));
        EXPECT_EQ(value(META_GPS, 0x0001), std::string("S\0", 2));
        EXPECT_EQ(value(META_GPS, 0x0002),
                  B({0, 0, 0, 33, 0, 0, 0, 1, 0, 0, 0, 51, 0, 0, 0, 1, 0, 0, 0x0B, 0xF0, 0, 0, 0, 100}));
        EXPECT_EQ(value(META_INTEROP, 0x0001), std::string("R98\0", 4));
        EXPECT_EQ(value(META_INTEROP, 0x0002), "0100");
        EXPECT_EQ(meta_find(&c.rec, META_EXIF, 0x927C), nullptr);

        // The note's bytes as they lie in the file, located exactly.
        ASSERT_NE(c.rec.private_data, nullptr);
        // Stops here if the block is too short, since its first 20 bytes are read by hand below;
        // more than 20 also means that the note is not empty.
        ASSERT_GT(c.rec.private_length, 20u);
        const uint8_t *p = c.rec.private_data;
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(p), 10), std::string("Adobe\0MakN", 10));
        uint32_t count = (uint32_t)p[10] << 24 | p[11] << 16 | p[12] << 8 | p[13];
        uint32_t original = (uint32_t)p[16] << 24 | p[17] << 16 | p[18] << 8 | p[19];
        EXPECT_EQ(count, c.rec.private_length - 14);
        EXPECT_EQ(p[14], be ? 'M' : 'I');
        // Taking 6 from the count removes the order mark and the position, which leaves the note.
        // original is a position in the file as a whole, so the same number of bytes cut from
        // there must match.
        EXPECT_EQ(file.substr(original, count - 6),
                  std::string(reinterpret_cast<const char *>(p + 20), count - 6));
    }
}

TEST(MetaCaptureOpen, MalformedMetadataNeverFailsTheOpen) {
    // Each case spoils one tag (absent afterwards); the rest still comes.
    for (const FixtureMalformed &c : fixture_malformed_metadata_specs()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string path = dir.file("source.dng");
        ASSERT_TRUE(fixture_write(path, c.spec));
        Captured got;
        open_with_capture(path, got);
        EXPECT_EQ(got.result, 0);
        EXPECT_EQ(meta_find(&got.rec, META_EXIF, c.spoilt_tag), nullptr);
        EXPECT_EQ(got.rec.private_data, nullptr);
        for (int i = 0; i < got.rec.tag_count; i++)
            EXPECT_NE(got.rec.tags[i].dir, META_GPS) << got.rec.tags[i].tag;
        // The make and the EXIF version are still there, so parsing went on in both directories
        // instead of stopping at the spoilt tag.
        EXPECT_NE(meta_find(&got.rec, META_IFD0, 0x010F), nullptr);
        EXPECT_NE(meta_find(&got.rec, META_EXIF, 0x9000), nullptr);
    }
}
