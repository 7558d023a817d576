// The source's metadata composed into directories: what wins over the
// writer's own values, the version the EXIF tags need, directories that are
// full, and the GPS and Interoperability directories.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/meta_record.h"
#include "core/version.h"
#include "dng/compose_meta.h"

namespace {

// Ties a TiffDir to a scope, so its memory is released even when a failing ASSERT returns from the
// test early. The two lookups read the entries directly, which lets a test judge the result
// without help from the compose functions.
struct Dir {
    TiffDir d;
    Dir() { tiff_dir_init(&d); }
    ~Dir() { tiff_dir_free(&d); }
    // Linear scan that gives the first entry with the tag, or nullptr. A duplicate further on
    // would go unnoticed here, which is why some tests check d.count as well.
    const TiffEntry *find(uint16_t tag) const {
        for (int i = 0; i < d.count; i++)
            if (d.entries[i].tag == tag) return &d.entries[i];
        return nullptr;
    }
    // The stored bytes exactly as they lie in the entry: the zero that ends a text is included and
    // numbers are not decoded. A missing tag yields "(absent)", so a comparison fails with
    // readable output instead of dereferencing null.
    std::string value(uint16_t tag) const {
        const TiffEntry *e = find(tag);
        return e ? std::string(reinterpret_cast<const char *>(e->data), e->length) : "(absent)";
    }
};

// Plays the source's metadata: tests fill it tag by tag and hand r to the compose functions. It
// owns the MetaRecord and frees it at the end of the scope.
struct Record {
    MetaRecord r;
    Record() { meta_record_init(&r); }
    ~Record() { meta_record_free(&r); }
    // The element count is derived from the byte length, so v must hold whole elements: 24 bytes
    // of type 5 (8 bytes each) give a count of 3. The ASSERT leaves only this helper; the calling
    // test carries on after a failure.
    void add(int dir, uint16_t tag, uint16_t type, const std::string &v, int origin = META_FROM_SOURCE) {
        uint32_t unit = meta_type_size(type);
        ASSERT_EQ(meta_add(&r, dir, origin, tag, type, (uint32_t)(v.size() / unit),
                           reinterpret_cast<const uint8_t *>(v.data()), (uint32_t)v.size()), 0)
            << tag;
    }
};

// Numerator, then denominator, each with the high byte first whatever the host's order:
// rational(71, 10) is 00 00 00 47 00 00 00 0A.
std::string rational(uint32_t n, uint32_t d) {
    std::string s;
    for (uint32_t v : {n, d})
        for (int k = 3; k >= 0; k--) s += (char)(v >> (8 * k));
    return s;
}

// Keeps the terminating zero, which TIFF counts as part of an ASCII value: text("N") is 2 bytes
// long.
std::string text(const char *s) { return std::string(s, strlen(s) + 1); }

}  // namespace

// A well-formed date is 19 characters and a zero, 20 bytes in all. The cases break one thing at a
// time: the field ranges, the separators, a length of 19 or 21, and 20 bytes that end in 'x'
// instead of the zero.
TEST(ComposeMeta, DateShape) {
    struct Case { std::string text; bool ok; } cases[] = {
        {text("2009:07:21 13:03:20"), true},
        {text("2000:12:31 23:59:59"), true},
        {text("                   "), false},
        {text("0000:00:00 00:00:00"), false},
        {text("2009:13:21 13:03:20"), false},
        {text("2009:07:21 24:03:20"), false},
        {text("2009-07-21 13:03:20"), false},
        {text("2009:07:21 13:03:2"), false},
        {std::string("2009:07:21 13:03:20x", 20), false},  // no zero
        {text("2009:07:21 13:03:20") + '\0', false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(compose_meta_date_ok(reinterpret_cast<const uint8_t *>(c.text.data()),
                                       (uint32_t)c.text.size()), c.ok) << c.text;
}

TEST(ComposeMeta, FirstDirectoryText) {
    {
        // With no record at all the directory still gets its Software tag, and nothing else.
        Dir ifd0;
        ASSERT_EQ(compose_meta_ifd0(nullptr, &ifd0.d), 0);
        EXPECT_EQ(ifd0.value(305), text("kalvenor " KALVENOR_VERSION));
        EXPECT_EQ(ifd0.d.count, 1);
    }
    Record rec;
    rec.add(META_IFD0, 271, 2, text("NIKON CORPORATION"));
    rec.add(META_IFD0, 272, 2, text("   "));                   // blanks: the writer's stays
    rec.add(META_IFD0, 270, 2, text("                    "));  // kept as it is
    rec.add(META_IFD0, 315, 2, text("Somebody"));
    // The length is given because the value has a zero inside: 13 bytes for the first name and 7
    // for the second make 20. Going through text() would lose the second name.
    rec.add(META_IFD0, 33432, 2, std::string("Photographer\0Editor\0", 20));
    rec.add(META_IFD0, 306, 2, text("2009:00:21 13:03:20"));   // not a date: the writer's stays
    // The 7 is the big-endian length of what follows it: 2 bytes of "MM", 4 bytes holding 8, and
    // the single byte 42.
    uint8_t block[] = {'A', 'd', 'o', 'b', 'e', 0, 'M', 'a', 'k', 'N', 0, 0, 0, 7, 'M', 'M', 0, 0, 0, 8, 42};
    // The record gets a heap copy, not the address of the local array, because its destructor
    // passes the whole record to meta_record_free.
    rec.r.private_data = static_cast<uint8_t *>(malloc(sizeof block));
    memcpy(rec.r.private_data, block, sizeof block);
    rec.r.private_length = sizeof block;

    Dir ifd0;
    tiff_dir_add_ascii(&ifd0.d, 271, "Nikon");
    tiff_dir_add_ascii(&ifd0.d, 272, "D1");
    tiff_dir_add_ascii(&ifd0.d, 305, "something else");
    tiff_dir_add_ascii(&ifd0.d, 306, "2000:11:19 13:01:50");
    tiff_dir_add_ascii(&ifd0.d, 315, "owner");
    // The second pass starts from the first one's result, so values must be replaced rather than
    // appended; otherwise the count would grow past 8.
    for (int pass = 0; pass < 2; pass++) {  // the writer composes twice
        ASSERT_EQ(compose_meta_ifd0(&rec.r, &ifd0.d), 0);
        EXPECT_EQ(ifd0.value(271), text("NIKON CORPORATION"));
        EXPECT_EQ(ifd0.value(272), text("D1"));
        EXPECT_EQ(ifd0.value(270), text("                    "));
        EXPECT_EQ(ifd0.value(305), text("kalvenor " KALVENOR_VERSION));
        EXPECT_EQ(ifd0.value(306), text("2000:11:19 13:01:50"));
        EXPECT_EQ(ifd0.value(315), text("Somebody"));
        EXPECT_EQ(ifd0.value(33432), std::string("Photographer\0Editor\0", 20));
        EXPECT_EQ(ifd0.value(50740), std::string(reinterpret_cast<char *>(block), sizeof block));
        EXPECT_EQ(ifd0.find(50740)->type, 1);
        // Five tags were there before (271, 272, 305, 306, 315); 270, 33432 and 50740 are new.
        EXPECT_EQ(ifd0.d.count, 8);
    }
}

TEST(ComposeMeta, TheSourcesWellFormedValuesWinOverTheWritersOwn) {
    struct Case {
        const char *why;
        uint16_t tag, type;
        std::string source;
        bool wins;
    } cases[] = {
        {"exposure time", 33434, 5, rational(10, 4000), true},
        {"exposure time 0", 33434, 5, rational(0, 1), false},
        {"exposure time over 0", 33434, 5, rational(1, 0), false},
        {"f-number", 33437, 5, rational(71, 10), true},
        {"focal length 6.81 mm", 37386, 5, rational(681, 100), true},
        {"focal length 0", 37386, 5, rational(0, 100), false},
        {"ISO", 34855, 3, std::string("\x19\x00", 2), true},
        {"ISO 0", 34855, 3, std::string("\0\0", 2), false},
        {"ExifVersion", 36864, 7, "0221", true},
        {"ExifVersion not digits", 36864, 7, "02x1", false},
        {"DateTimeOriginal", 36867, 2, text("2009:07:21 13:03:20"), true},
        {"DateTimeOriginal blank", 36867, 2, text("    :  :     :  :  "), false},
    };
    // Each case sets one computed value against one source value under the same tag. The
    // comparison is by bytes, so a winning 10/4000 must arrive unreduced.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        Dir exif;  // what the writer computed
        const uint32_t computed[2] = {1, 250};
        switch (c.tag) {
        // Differs from the source's ISO, whose bytes 19 00 are 6400 with the high byte first, so
        // the test can tell which one won.
        case 34855: tiff_dir_add_short1(&exif.d, c.tag, 400); break;
        case 36864: tiff_dir_add_raw(&exif.d, c.tag, 7, 4, "0220"); break;
        case 36867: tiff_dir_add_ascii(&exif.d, c.tag, "2001:01:01 00:00:00"); break;
        default: tiff_dir_add_rational(&exif.d, c.tag, 1, computed);
        }
        // Taken before composing, since compose_meta_exif changes the directory in place.
        std::string before = exif.value(c.tag);
        Record rec;
        rec.add(META_EXIF, c.tag, c.type, c.source);
        ASSERT_EQ(compose_meta_exif(&rec.r, &exif.d), 0);
        EXPECT_EQ(exif.value(c.tag), c.wins ? c.source : before);
    }
    // Without a computed value an ill-formed one is still left out.
    Dir exif;
    Record rec;
    rec.add(META_EXIF, 36867, 2, text("    :  :     :  :  "));
    // A value of the other origin is carried too when the writer has none of its own.
    rec.add(META_EXIF, 0xA434, 2, text("EF-S 18-55mm f/3.5-5.6"), META_FROM_LIBRAW);
    ASSERT_EQ(compose_meta_exif(&rec.r, &exif.d), 0);
    EXPECT_EQ(exif.find(36867), nullptr);
    EXPECT_EQ(exif.value(0xA434), text("EF-S 18-55mm f/3.5-5.6"));
}

TEST(ComposeMeta, ExifVersionCoversTheTagsCarried) {
    // needed is the version as a plain number, 230 for "0230". The source's version, or else the
    // writer's, is the starting point, and it is raised only if it is lower than needed.
    struct Case { const char *source; int needed; const char *written; } cases[] = {
        {nullptr, 230, "0230"},   // the writer's 0220 raised for LensModel
        {"0221", 0, "0221"},
        {"0221", 231, "0231"},
        {"0232", 230, "0232"},    // never lowered
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.written);
        Dir exif;
        tiff_dir_add_raw(&exif.d, 36864, 7, 4, "0220");
        Record rec;
        if (c.source) rec.add(META_EXIF, 36864, 7, c.source);
        rec.r.exif_version_needed = c.needed;
        ASSERT_EQ(compose_meta_exif(&rec.r, &exif.d), 0);
        EXPECT_EQ(exif.value(36864), c.written);
    }
}

TEST(ComposeMeta, AFullDirectoryLeavesNewTagsOut) {
    Dir exif;
    // Fills every slot with tags from 100 upward, so tag 100 exists to be replaced while 0x8822
    // would need a new slot.
    for (int i = 0; i < TIFF_DIR_MAX_ENTRIES; i++) ASSERT_EQ(tiff_dir_add_short1(&exif.d, 100 + i, i), 0);
    Record rec;
    rec.add(META_EXIF, 0x8822, 3, std::string("\0\x02", 2));
    rec.add(META_EXIF, 100, 3, std::string("\0\x07", 2));  // replaces in place
    rec.r.exif_version_needed = 230;                     // no room for ExifVersion
    // Leaving a tag out for lack of room is not an error: the call still returns 0.
    ASSERT_EQ(compose_meta_exif(&rec.r, &exif.d), 0);
    EXPECT_EQ(exif.d.count, TIFF_DIR_MAX_ENTRIES);
    EXPECT_EQ(exif.find(0x8822), nullptr);
    EXPECT_EQ(exif.value(100), std::string("\0\x07", 2));
}

TEST(ComposeMeta, GpsAndInteroperabilityDirectories) {
    {
        // Neither a null record nor one holding only EXIF tags may produce entries here; the
        // result is the number of entries, so 0 means there is no directory to write.
        Dir gps, interop;
        ASSERT_EQ(compose_meta_gps(nullptr, &gps.d), 0);
        Record none;
        none.add(META_EXIF, 0x8822, 3, std::string("\0\x02", 2));
        ASSERT_EQ(compose_meta_gps(&none.r, &gps.d), 0);
        ASSERT_EQ(compose_meta_interop(&none.r, &interop.d), 0);
    }
    struct Case { bool version, error; const char *written; } cases[] = {
        {true, false, "\x02\x03\x00\x00"},   // the source's own
        {false, false, "\x02\x02\x00\x00"},
        {false, true, "\x02\x03\x00\x00"},   // GPSHPositioningError is GPS 2.3
    };
    for (const Case &c : cases) {
        Dir gps;
        Record rec;
        if (c.version) rec.add(META_GPS, 0, 1, std::string("\x02\x03\x00\x00", 4));
        rec.add(META_GPS, 1, 2, text("N"));
        rec.add(META_GPS, 2, 5, rational(35, 1) + rational(39, 1) + rational(10000, 100));
        if (c.error) rec.add(META_GPS, 0x1F, 5, rational(5, 1));
        int n = compose_meta_gps(&rec.r, &gps.d);
        // Version, tag 1 and tag 2 make 3, as the version is added when the source has none; the
        // bool adds 1 for tag 0x1F.
        EXPECT_EQ(n, 3 + c.error);
        EXPECT_EQ(n, gps.d.count);
        // The explicit 4 matters: the version ends in zero bytes, and a plain string conversion
        // would stop after two.
        EXPECT_EQ(gps.value(0), std::string(c.written, 4));
        EXPECT_EQ(gps.value(2), rational(35, 1) + rational(39, 1) + rational(10000, 100));
        EXPECT_EQ(gps.find(2)->type, 5);
        EXPECT_EQ(gps.find(2)->count, 3);
    }
    Dir interop;
    Record rec;
    rec.add(META_INTEROP, 1, 2, text("R98"));
    rec.add(META_INTEROP, 2, 7, "0100");
    // Just the two source entries: unlike the GPS directory, nothing is added to them.
    EXPECT_EQ(compose_meta_interop(&rec.r, &interop.d), 2);
    EXPECT_EQ(interop.value(1), text("R98"));
    EXPECT_EQ(interop.value(2), "0100");
}
