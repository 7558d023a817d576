// The test-side TIFF reader on files of the fixture builder: values in both
// byte orders, the map of the file, and damaged input reported, not crashed on.
#include <gtest/gtest.h>

#include <algorithm>

#include "dng_fixture.h"
#include "tiff_reader.h"

namespace {

// Gives the reader shorts, text, signed and unsigned rationals and an Exif directory. Both tests
// start from it, so a number changed here changes their expectations too.
FixtureSpec rich_spec(bool big_endian) {
    FixtureSpec s;
    s.big_endian = big_endian;
    s.width = 30;
    s.height = 24;
    s.black = {512};
    // Expected back from the Exif directory as the fraction 1/250.
    s.exposure_time = 0.004;
    s.iso = 200;
    s.date_time_original = "2021:06:07 08:09:10";
    s.maker_note = FixtureMakerNote::canon;
    // Type 10 is SRATIONAL. The cast keeps the two's complement bits of -50, and the reader has to
    // give them their sign back to return -50/100.
    s.ifd0_extra.push_back(FixtureTag{50730, 10, {(uint32_t)-50, 100}, {}, -1});
    return s;
}

// Overwrites four bytes in the file's own byte order: for i = 0 the shift is 24 in a big-endian
// file and 0 in a little-endian one. Nothing checks the range, so at + 3 must lie inside the data.
void patch32(ReadTiff &f, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++)
        f.data[at + i] = (char)(f.big_endian ? v >> (24 - 8 * i) : v >> (8 * i));
}

} // namespace

TEST(TiffReader, ReadsValuesAndMapsTheFileInBothByteOrders) {
    for (bool be : {false, true}) {
        SCOPED_TRACE(be ? "MM" : "II");
        FixtureSpec s = rich_spec(be);
        ReadTiff f;
        std::string err;
        ASSERT_TRUE(tiffr_open(fixture_dng_bytes(s), &f, &err)) << err;
        EXPECT_EQ(f.big_endian, be);
        ReadIfd ifd0, exif;
        ASSERT_TRUE(tiffr_read_ifd(f, f.first_ifd, &ifd0, &err)) << err;
        EXPECT_EQ(ifd0.next, 0u);
        EXPECT_EQ(tiffr_uints(f, tiffr_find(ifd0, 256)), std::vector<uint32_t>{30});
        EXPECT_EQ(tiffr_uints(f, tiffr_find(ifd0, 33421)), (std::vector<uint32_t>{2, 2}));
        EXPECT_EQ(tiffr_uints(f, tiffr_find(ifd0, 33422)), (std::vector<uint32_t>{0, 1, 1, 2}));
        EXPECT_EQ(tiffr_uints(f, tiffr_find(ifd0, 50714)), std::vector<uint32_t>{512});
        EXPECT_EQ(tiffr_ascii(tiffr_find(ifd0, 271)), "Canon");
        auto cm = tiffr_rationals(f, tiffr_find(ifd0, 50721));
        ASSERT_EQ(cm.size(), 9u);
        EXPECT_EQ(cm[1], (std::pair<int64_t, int64_t>(-907, 10000)));
        // The pair is returned as stored, not reduced to -1/2.
        EXPECT_EQ(tiffr_rationals(f, tiffr_find(ifd0, 50730)),
                  (std::vector<std::pair<int64_t, int64_t>>{{-50, 100}}));
        EXPECT_EQ(tiffr_rationals(f, tiffr_find(ifd0, 50728))[0].second, 1000000);
        EXPECT_TRUE(tiffr_uints(f, tiffr_find(ifd0, 50721)).empty());  // wrong type asked
        EXPECT_EQ(tiffr_find(ifd0, 1), nullptr);

        auto exif_at = tiffr_uints(f, tiffr_find(ifd0, 34665));
        ASSERT_EQ(exif_at.size(), 1u);
        ASSERT_TRUE(tiffr_read_ifd(f, exif_at[0], &exif, &err)) << err;
        EXPECT_EQ(tiffr_find(exif, 36864)->bytes, "0230");
        EXPECT_EQ(tiffr_ascii(tiffr_find(exif, 36867)), "2021:06:07 08:09:10");
        EXPECT_EQ(tiffr_rationals(f, tiffr_find(exif, 33434)),
                  (std::vector<std::pair<int64_t, int64_t>>{{1, 250}}));
        EXPECT_EQ(tiffr_ints(f, tiffr_find(exif, 34855)), std::vector<int64_t>{200});

        // Directories, values and the strip tile the file; the builder puts
        // every value at an even offset and the strip last.
        std::vector<ReadExtent> all = tiffr_extents(ifd0), e2 = tiffr_extents(exif),
                                st = tiffr_strips(f, ifd0);
        all.insert(all.end(), e2.begin(), e2.end());
        ASSERT_EQ(st.size(), 1u);
        EXPECT_EQ(st[0].length, 30u * 24 * 2);
        EXPECT_EQ(st[0].offset + st[0].length, f.data.size());
        all.push_back(st[0]);
        // Once sorted by offset, neighbours in the list are neighbours in the file, so the loop
        // below finds overlaps and gaps by comparing pairs.
        std::sort(all.begin(), all.end(),
                  [](const ReadExtent &a, const ReadExtent &b) { return a.offset < b.offset; });
        EXPECT_EQ(all[0].offset, 8u);
        for (size_t i = 0; i + 1 < all.size(); i++) {
            uint32_t end = all[i].offset + all[i].length;
            EXPECT_EQ(all[i].offset % 2, 0u) << "tag " << all[i].tag;
            EXPECT_LE(end, all[i + 1].offset) << "tag " << all[i].tag << " overlaps";
            // One byte of padding may follow a value of odd length. On an overlap the unsigned
            // difference wraps to a huge number and fails here too.
            EXPECT_LE(all[i + 1].offset - end, 1u) << "gap after tag " << all[i].tag;
        }
    }
}

TEST(TiffReader, ReportsDamagedFiles) {
    std::string bytes = fixture_dng_bytes(rich_spec(false));
    ReadTiff f;
    std::string err;
    EXPECT_FALSE(tiffr_open("II*", &f, &err));
    // The length is passed because the header holds zero bytes, which would end a plain C string.
    // This header has a wrong byte order mark, the next one 43 in place of the magic 42.
    EXPECT_FALSE(tiffr_open(std::string("XX\x2a\0\x08\0\0\0", 8), &f, &err));
    EXPECT_FALSE(tiffr_open(std::string("II\x2b\0\x08\0\0\0", 8), &f, &err));
    EXPECT_FALSE(tiffr_load("/nonexistent/file.dng", &f, &err));

    ASSERT_TRUE(tiffr_open(bytes, &f, &err));
    ReadIfd ifd0;
    ASSERT_TRUE(tiffr_read_ifd(f, f.first_ifd, &ifd0, &err));
    uint32_t meta_end = tiffr_strips(f, ifd0)[0].offset;

    // Every cut inside the directories or their values is reported.
    for (uint32_t len = 8; len < meta_end; len++) {
        ReadTiff cut;
        ASSERT_TRUE(tiffr_open(bytes.substr(0, len), &cut, &err));
        ReadIfd a, b;
        bool ok = tiffr_read_ifd(cut, cut.first_ifd, &a, &err);
        // A cut may leave the first directory whole and damage only the Exif directory, so that
        // one is read when the first succeeds.
        if (ok) {
            auto exif_at = tiffr_uints(cut, tiffr_find(a, 34665));
            ok = !exif_at.empty() && tiffr_read_ifd(cut, exif_at[0], &b, &err);
        }
        EXPECT_FALSE(ok) << "cut at " << len;
    }

    // Only one byte is left there, half of the entry count.
    EXPECT_FALSE(tiffr_read_ifd(f, (uint32_t)bytes.size() - 1, &ifd0, &err));
    EXPECT_FALSE(tiffr_read_ifd(f, 0xFFFFFFFFu, &ifd0, &err));

    ReadTiff bad = f;
    bad.data[8] = bad.data[9] = (char)0xFF;  // 65535 entries
    EXPECT_FALSE(tiffr_read_ifd(bad, bad.first_ifd, &ifd0, &err));
    bad = f;
    // 10 skips the header and the count, 2 the entry's tag; the file is little-endian, so this is
    // the low byte of the type.
    bad.data[10 + 2] = 99;  // first entry's type
    EXPECT_FALSE(tiffr_read_ifd(bad, bad.first_ifd, &ifd0, &err));
    EXPECT_NE(err.find("type"), std::string::npos);
    // An out-of-line value whose offset wraps around.
    ASSERT_TRUE(tiffr_read_ifd(f, f.first_ifd, &ifd0, &err));
    size_t i = 0;
    while (!ifd0.entries[i].out_of_line) i++;
    bad = f;
    // 8 header bytes, 2 for the count, 12 for each entry before this one, and 8 to its value
    // field. A length above 4 added to 0xFFFFFFFC passes the end of 32 bits: 6 bytes would end at
    // 2.
    patch32(bad, 8 + 2 + 12 * i + 8, 0xFFFFFFFCu);
    EXPECT_FALSE(tiffr_read_ifd(bad, bad.first_ifd, &ifd0, &err));
    bad = f;
    patch32(bad, 8 + 2 + 12 * i + 4, 0x40000000u);  // count * size overflows 32 bits
    EXPECT_FALSE(tiffr_read_ifd(bad, bad.first_ifd, &ifd0, &err));
}
