// The synthetic DNGs of the test support, read back through LibRaw's own
// parsing: what the system reads from LibRaw must come out as written.
#include <gtest/gtest.h>

#include <libraw/libraw.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

#include "dng_fixture.h"
#include "test_env.h"

namespace {

// Filled by the callback while LibRaw parses and read by saw_tag afterwards. It is shared by all
// cases, so the test must clear it before each file, or a maker note seen in one case would
// satisfy the next.
std::vector<int> g_exif_tags;

// The parameter list is fixed by LibRaw's EXIF callback type. Only the tag number is kept; the
// context pointer is registered as null.
void record_exif_tag(void *, int tag, int, int, unsigned, void *, INT64) {
    g_exif_tags.push_back(tag);
}

bool saw_tag(int tag) {
    for (int t : g_exif_tags)
        if (t == tag) return true;
    return false;
}

// Effective black of (y, x) as the system derives it from LibRaw.
uint32_t libraw_black(LibRaw &p, int y, int x) {
    // y and x count from the visible area's corner. The black is a sum: a common level, one per
    // colour channel in cblack[0..3], and a repeating pattern stored row by row from cblack[6],
    // with its rows and columns in cblack[4] and cblack[5]. With a 3x3 pattern, pixel (4, 5) takes
    // cblack[6 + 1 * 3 + 2], which is cblack[11].
    const libraw_colordata_t &c = p.imgdata.color;
    uint32_t v = c.black + c.cblack[p.COLOR(y, x)];
    // Without a pattern both dimensions are zero, and the modulo below would divide by zero.
    if (c.cblack[4] > 0 && c.cblack[5] > 0)
        v += c.cblack[6 + (y % c.cblack[4]) * c.cblack[5] + (x % c.cblack[5])];
    return v;
}

// LibRaw reads the file's date, which has no zone, as local time, so the expected value must go
// through mktime in the same zone.
time_t local_time(int y, int mo, int d, int h, int mi, int s) {
    struct tm t;
    memset(&t, 0, sizeof t);
    // struct tm counts years from 1900 and months from 0: January 2020 is 120 and 0.
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    // A negative value lets mktime work out whether daylight saving time applied on that date.
    t.tm_isdst = -1;
    return mktime(&t);
}

// The test writes spec as a DNG and calls check once LibRaw has opened it but before unpack, so
// check can look at metadata only, not at samples.
struct Case {
    const char *name;
    FixtureSpec spec;
    std::function<void(LibRaw &, const FixtureSpec &)> check;
};

// The spec is taken by value, so f changes a copy. This lets a table entry be written as one
// expression: a base spec plus its differences.
FixtureSpec with(FixtureSpec s, const std::function<void(FixtureSpec &)> &f) {
    f(s);
    return s;
}

// Each check covers only what is special to its case. Samples, black levels and colours are
// compared for every case in the test's own loop.
std::vector<Case> cases() {
    std::vector<Case> t;
    t.push_back({"default", FixtureSpec(), [](LibRaw &p, const FixtureSpec &) {
        const libraw_data_t &d = p.imgdata;
        EXPECT_EQ(d.sizes.width, 64);
        EXPECT_EQ(d.sizes.height, 48);
        // Two bits per cell, two cells per row, lowest bits first: 0xb4 gives 0, 1 for the first
        // row and 3, 2 for the second, and the byte repeats over eight rows.
        EXPECT_EQ(d.idata.filters, 0xb4b4b4b4u);  // RGGB, LibRaw marks the second green 3
        EXPECT_EQ(d.idata.colors, 3);
        EXPECT_NE(d.idata.dng_version, 0u);
        EXPECT_STREQ(d.idata.make, "Canon");
        EXPECT_STREQ(d.idata.model, "EOS 550D");
        EXPECT_EQ(d.color.maximum, 16383u);
        // LibRaw holds multipliers, the reciprocals of a DNG's neutral values: 2.0 answers a
        // neutral of 0.5, and 1.6 one of 0.625.
        EXPECT_FLOAT_EQ(d.color.cam_mul[0], 2.0f);
        EXPECT_FLOAT_EQ(d.color.cam_mul[1], 1.0f);
        EXPECT_FLOAT_EQ(d.color.cam_mul[2], 1.6f);
        EXPECT_FLOAT_EQ(d.color.dng_color[0].colormatrix[0][0], 0.6461f);
        EXPECT_FLOAT_EQ(d.color.dng_color[0].colormatrix[1][0], -0.43f);
        EXPECT_FLOAT_EQ(d.color.dng_color[0].colormatrix[2][2], 0.5931f);
        EXPECT_EQ(d.color.dng_color[0].illuminant, 17);
        EXPECT_FLOAT_EQ(d.color.dng_color[1].colormatrix[0][0], 0.0f);
        EXPECT_EQ(d.sizes.flip, 0);
        EXPECT_EQ(d.other.shutter, 0.0f);
        EXPECT_EQ(d.other.timestamp, 0);
        EXPECT_EQ(d.other.artist[0], 0);
        EXPECT_FALSE(saw_tag(0x927C));
    }});
    t.push_back({"big-endian 8-row pattern, 3x3 black pattern, 12 bits",
                 with(fixture_cfa_rows_spec(8), [](FixtureSpec &s) {
                     s.big_endian = true;
                     s.bits_per_sample = 12;
                     s.white = 4000;
                     // A period of three does not line up with a colour pattern two cells wide, so
                     // these levels cannot be folded into one value per channel and must survive
                     // as a pattern.
                     s.black_rows = s.black_cols = 3;
                     s.black = {60, 61, 62, 63, 64, 65, 66, 67, 68};
                 }),
                 [](LibRaw &p, const FixtureSpec &) {
        uint32_t f = p.imgdata.idata.filters;
        // A row takes four bits, so each half of the word holds four rows. Halves that differ show
        // that the pattern really repeats only after eight.
        EXPECT_NE(f & 0xffff, f >> 16) << std::hex << f;
        // The maximum comes from the written white level, not from the 12-bit range, which would
        // give 4095.
        EXPECT_EQ(p.imgdata.color.maximum, 4000u);
        EXPECT_EQ(p.imgdata.color.cblack[4], 3u);
        EXPECT_EQ(p.imgdata.color.cblack[5], 3u);
    }});
    t.push_back({"4-row pattern, 2x2 black pattern", with(fixture_cfa_rows_spec(4), [](FixtureSpec &s) {
                     s.black_rows = s.black_cols = 2;
                     s.black = {1020, 1024, 1026, 1028};
                 }),
                 [](LibRaw &p, const FixtureSpec &) {
        uint32_t f = p.imgdata.idata.filters;
        // Equal halves mean the pattern repeats after four rows; the differing low bytes, two rows
        // each, rule out a plain two-row pattern.
        EXPECT_EQ(f & 0xffff, f >> 16) << std::hex << f;
        EXPECT_NE(f & 0xff, (f >> 8) & 0xff) << std::hex << f;
    }});
    t.push_back({"six-by-six, 6x6 black pattern", with(fixture_xtrans_spec(), [](FixtureSpec &s) {
                     s.black_rows = s.black_cols = 6;
                     // The levels are appended below, so any the base spec brings must go first.
                     // The 36 values run from 200 to 305, all different, so a swapped or shifted
                     // cell shows.
                     s.black.clear();
                     for (int i = 0; i < 36; i++) s.black.push_back(200 + 3 * i);
                 }),
                 [](LibRaw &p, const FixtureSpec &s) {
        // LibRaw uses 9 as a marker for a six-by-six layout; the colours themselves are then in
        // xtrans.
        EXPECT_EQ(p.imgdata.idata.filters, 9u);
        for (int r = 0; r < 6; r++)
            for (int c = 0; c < 6; c++)
                EXPECT_EQ(p.imgdata.idata.xtrans[r][c], s.cfa[r * 6 + c]) << r << "," << c;
        EXPECT_STREQ(p.imgdata.idata.make, "Fujifilm");
    }});
    t.push_back({"shooting data, two matrices, Canon maker note",
                 with(FixtureSpec(), [](FixtureSpec &s) {
                     s.black = {256};
                     s.color_matrix2 = {1, 0, 0, 0, 1, 0, 0, 0, -1};
                     s.illuminant2 = 21;
                     s.has_baseline_exposure = true;
                     s.baseline_exposure = -0.5;
                     s.orientation = 6;
                     s.exposure_time = 0.004;
                     s.f_number = 5.6;
                     s.iso = 400;
                     s.focal_length = 50;
                     s.date_time_original = "2020:01:02 03:04:05";
                     s.artist = "A. Photographer";
                     s.unique_camera_model = "Canon EOS 550D Unique";
                     s.maker_note = FixtureMakerNote::canon;
                     s.canon_highlight_tone_priority = 2;
                 }),
                 [](LibRaw &p, const FixtureSpec &) {
        const libraw_data_t &d = p.imgdata;
        EXPECT_EQ(d.color.black, 256u);
        EXPECT_FLOAT_EQ(d.color.dng_color[1].colormatrix[2][2], -1.0f);
        EXPECT_EQ(d.color.dng_color[1].illuminant, 21);
        EXPECT_FLOAT_EQ(d.color.dng_levels.baseline_exposure, -0.5f);
        EXPECT_EQ(d.sizes.flip, 6);
        EXPECT_FLOAT_EQ(d.other.shutter, 0.004f);
        EXPECT_FLOAT_EQ(d.other.aperture, 5.6f);
        EXPECT_FLOAT_EQ(d.other.iso_speed, 400.0f);
        EXPECT_FLOAT_EQ(d.other.focal_len, 50.0f);
        EXPECT_EQ(d.other.timestamp, local_time(2020, 1, 2, 3, 4, 5));
        EXPECT_STREQ(d.other.artist, "A. Photographer");
        EXPECT_STREQ(d.color.UniqueCameraModel, "Canon EOS 550D Unique");
        EXPECT_EQ(d.makernotes.canon.HighlightTonePriority, 2);
        EXPECT_TRUE(saw_tag(0x927C));
    }});
    t.push_back({"big-endian Canon maker note, orientation 8",
                 with(FixtureSpec(), [](FixtureSpec &s) {
                     s.big_endian = true;
                     s.orientation = 8;
                     s.maker_note = FixtureMakerNote::canon;
                     s.canon_highlight_tone_priority = 3;
                 }),
                 [](LibRaw &p, const FixtureSpec &) {
        // LibRaw's flip codes are not the Orientation values: 8 becomes 5 and 1 becomes 0, while 6
        // happens to stay 6.
        EXPECT_EQ(p.imgdata.sizes.flip, 5);
        EXPECT_EQ(p.imgdata.makernotes.canon.HighlightTonePriority, 3);
        EXPECT_TRUE(saw_tag(0x927C));
    }});
    t.push_back({"Nikon maker note", with(FixtureSpec(), [](FixtureSpec &s) {
                     s.make = "NIKON CORPORATION";
                     s.model = "NIKON D850";
                     s.maker_note = FixtureMakerNote::nikon;
                     s.nikon_picture_control_version = "0310";
                 }),
                 [](LibRaw &p, const FixtureSpec &) {
        // LibRaw normalises the names: the make is shortened and its prefix is dropped from the
        // model.
        EXPECT_STREQ(p.imgdata.idata.make, "Nikon");
        EXPECT_STREQ(p.imgdata.idata.model, "D850");
        EXPECT_TRUE(saw_tag(0x927C));
    }});
    t.push_back({"Fujifilm maker note", with(fixture_xtrans_spec(), [](FixtureSpec &s) {
                     s.maker_note = FixtureMakerNote::fujifilm;
                     s.fuji_film_mode = 0x300;
                 }),
                 [](LibRaw &p, const FixtureSpec &) {
        EXPECT_EQ(p.imgdata.makernotes.fuji.FilmMode, 0x300);
        EXPECT_TRUE(saw_tag(0x927C));
    }});
    t.push_back({"Sony make", with(FixtureSpec(), [](FixtureSpec &s) {
                     s.make = "SONY";
                     s.model = "ILCE-7M3";
                     s.as_shot_neutral.clear();
                     s.color_matrix1.clear();
                 }),
                 [](LibRaw &p, const FixtureSpec &) {
        EXPECT_STREQ(p.imgdata.idata.make, "Sony");
        EXPECT_STREQ(p.imgdata.idata.model, "ILCE-7M3");
        EXPECT_FLOAT_EQ(p.imgdata.color.dng_color[0].colormatrix[0][0], 0.0f);
    }});
    t.push_back({"Canon maker note under another make", with(FixtureSpec(), [](FixtureSpec &s) {
                     s.make = "SONY";
                     s.model = "ILCE-7M3";
                     s.maker_note = FixtureMakerNote::canon;
                     s.canon_highlight_tone_priority = 2;
                 }),
                 [](LibRaw &p, const FixtureSpec &) {
        // LibRaw decodes a maker note only for its own make, but still hands it on.
        EXPECT_EQ(p.imgdata.makernotes.canon.HighlightTonePriority, 0);
        EXPECT_TRUE(saw_tag(0x927C));
    }});
    t.push_back({"active area, pixel aspect", with(FixtureSpec(), [](FixtureSpec &s) {
                     // The order is top, left, bottom, right: 46 - 2 gives 44 rows and 62 - 4
                     // gives 58 columns.
                     s.active_area = {2, 4, 46, 62};
                     s.default_scale = {2, 1};
                     s.black_rows = s.black_cols = 2;
                     s.black = {10, 20, 30, 40};
                 }),
                 [](LibRaw &p, const FixtureSpec &) {
        const libraw_image_sizes_t &z = p.imgdata.sizes;
        EXPECT_EQ(z.top_margin, 2);
        EXPECT_EQ(z.left_margin, 4);
        EXPECT_EQ(z.width, 58);
        EXPECT_EQ(z.height, 44);
        EXPECT_DOUBLE_EQ(z.pixel_aspect, 2.0);
    }});
    t.push_back({"six-by-six with active area", with(fixture_xtrans_spec(), [](FixtureSpec &s) {
                     // Margins of six keep the six-by-six pattern in phase with the visible area,
                     // which is 66 - 6 = 60 wide and 42 - 6 = 36 high.
                     s.active_area = {6, 6, 42, 66};
                 }),
                 [](LibRaw &p, const FixtureSpec &) {
        EXPECT_EQ(p.imgdata.sizes.width, 60);
        EXPECT_EQ(p.imgdata.sizes.height, 36);
    }});
    return t;
}

} // namespace

TEST(Fixture, LibRawReadsWhatWasWritten) {
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        std::string bytes = fixture_dng_bytes(c.spec);
        ASSERT_FALSE(bytes.empty());
        // A new object per case keeps parsed state from carrying over. LibRaw reads from the
        // caller's buffer without copying it, so bytes must outlive p; being declared first, it is
        // destroyed last.
        std::unique_ptr<LibRaw> p(new LibRaw(0));
        g_exif_tags.clear();
        // Tags are reported during open_buffer, so the handler has to be set before it.
        p->set_exifparser_handler(record_exif_tag, nullptr);
        ASSERT_EQ(p->open_buffer(bytes.data(), bytes.size()), LIBRAW_SUCCESS);
        c.check(*p, c.spec);
        ASSERT_EQ(p->unpack(), LIBRAW_SUCCESS);
        const libraw_data_t &d = p->imgdata;
        ASSERT_NE(d.rawdata.raw_image, nullptr);
        ASSERT_EQ(d.sizes.raw_width, c.spec.width);
        ASSERT_EQ(d.sizes.raw_height, c.spec.height);
        if (c.spec.active_area.empty()) {
            ASSERT_EQ(d.sizes.width, c.spec.width);
            ASSERT_EQ(d.sizes.height, c.spec.height);
        }
        // raw_pitch is in bytes and the samples are 16 bits. Rows are stepped by pitch because a
        // stored row may be longer than the image is wide.
        size_t pitch = d.sizes.raw_pitch / 2;
        // Mismatches are counted, so a wrong pattern gives one failure per kind instead of
        // thousands; a 64 by 48 image has 3072 cells.
        int wrong_sample = 0, wrong_black = 0, wrong_colour = 0;
        // Samples are compared over the whole raw frame, margins included.
        for (int y = 0; y < c.spec.height; y++)
            for (int x = 0; x < c.spec.width; x++)
                wrong_sample += d.rawdata.raw_image[y * pitch + x] != fixture_sample(c.spec, y, x);
        // Visible cells; the margins are multiples of the patterns here.
        int top = d.sizes.top_margin, left = d.sizes.left_margin;
        for (int y = 0; y < d.sizes.height; y++)
            for (int x = 0; x < d.sizes.width; x++) {
                // LibRaw's coordinates start at the visible corner and the fixture's at the full
                // frame, hence the added margins: with margins of 2 and 4, LibRaw's (0, 0) is the
                // fixture's (2, 4).
                wrong_black += libraw_black(*p, y, x) != fixture_black(c.spec, y + top, x + left);
                int colour = p->COLOR(y, x);
                // The fixture knows one green, so LibRaw's second green, 3, is folded into 1
                // before comparing.
                wrong_colour += (colour == 3 ? 1 : colour) != fixture_colour(c.spec, y + top, x + left);
            }
        EXPECT_EQ(wrong_sample, 0);
        EXPECT_EQ(wrong_black, 0);
        EXPECT_EQ(wrong_colour, 0);
    }
}

TEST(Fixture, WrittenFileEqualsBytesAndSamplesAreSettable) {
    FixtureSpec s;
    s.width = 24;
    s.height = 22;
    // The 528 samples reach only 527 * 7 = 3689, so the 16383 planted at row 5, column 3 occurs
    // nowhere else and a misplaced read cannot match it.
    for (int i = 0; i < s.width * s.height; i++) s.samples.push_back((uint16_t)(i * 7 % 16384));
    s.samples[5 * 24 + 3] = 16383;
    EXPECT_EQ(fixture_sample(s, 5, 3), 16383);
    TempDir dir;
    ASSERT_TRUE(fixture_write(dir.file("a.dng"), s));
    EXPECT_EQ(read_file(dir.file("a.dng")), fixture_dng_bytes(s));
    LibRaw p(0);
    ASSERT_EQ(p.open_file(dir.file("a.dng").c_str()), LIBRAW_SUCCESS);
    ASSERT_EQ(p.unpack(), LIBRAW_SUCCESS);
    EXPECT_EQ(p.imgdata.rawdata.raw_image[5 * (p.imgdata.sizes.raw_pitch / 2) + 3], 16383);

    // LibRaw refuses images under 22 pixels a side; the builder refuses bad specs.
    FixtureSpec narrow;
    // One pixel below the limit: the builder still writes this file, and the refusal comes from
    // LibRaw on opening.
    narrow.width = 21;
    std::string b = fixture_dng_bytes(narrow);
    LibRaw q(0);
    EXPECT_EQ(q.open_buffer(b.data(), b.size()), LIBRAW_FILE_UNSUPPORTED);
    FixtureSpec bad;
    bad.cfa = {0, 1, 2};
    EXPECT_EQ(fixture_dng_bytes(bad), "");
}
