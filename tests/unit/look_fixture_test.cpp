// The look of synthetic DNGs with a Canon, Nikon or Fujifilm maker note,
// opened by LibRaw with our maker-note capture installed: through LibRaw's own
// maker-note handler where it has one, else through our reader, and checked
// against our reader in both cases.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dng_fixture.h"
#include "kalvenor.h"
#include "look/baseline_exposure.h"
#include "look/look_source.h"
#include "look/look_table.h"
#include "look/makernote_reader.h"
#include "look/xmp_packet.h"

namespace {

struct Opened {
    std::unique_ptr<LibRaw> raw;
    LookSource look;
    std::string file;  // LibRaw reads the buffer in place
    std::string name;
    int packet;
    // The same file read by the project's own maker-note reader (through the
    // EXIF callback), whichever path the linked LibRaw takes.
    LookSource ours;
    std::string our_name;
};

std::string english_name(int row) { return look_table[row].name_en; }

// Opens the fixture as the library does, and again with our own reader.
// Where LibRaw reports the entries itself, both must capture the same look;
// agree_on_name is false for the files where the readers are meant to differ.
void open_fixture(const FixtureSpec &spec, Opened &o, bool agree_on_name = true) {
    o.file = fixture_dng_bytes(spec);
    ASSERT_FALSE(o.file.empty());
    o.raw.reset(new LibRaw(0));
    look_init(&o.look);
    makernote_reader_install(o.raw.get(), &o.look);
    ASSERT_EQ(o.raw->open_buffer(&o.file[0], o.file.size()), 0);
    int saved = kalvenor_is_english();
    kalvenor_set_english(1);
    char buffer[3072];
    const char *name = nullptr;
    o.packet = look_build_xmp(o.raw.get(), &o.look, buffer, sizeof buffer, &name);
    kalvenor_set_english(saved);
    o.name = name ? name : "(null)";

    LibRaw other(0);
    look_init(&o.ours);
    other.set_exifparser_handler(makernote_exif_cb, &o.ours);
    ASSERT_EQ(other.open_buffer(&o.file[0], o.file.size()), 0);
    const libraw_data_t &d = other.imgdata;
    o.our_name = english_name(look_select_row(d.idata.make, o.ours.picture_style,
                                              o.ours.picture_control,
                                              d.makernotes.fuji.FilmMode));
    EXPECT_EQ(o.ours.picture_style, o.look.picture_style);
    if (agree_on_name) {
        EXPECT_STREQ(o.ours.picture_control, look_picture_control_name(o.raw.get(), &o.look));
        EXPECT_EQ(o.our_name, o.name);
    }
}

}  // namespace

TEST(LookFixture, CanonPictureStyle) {
    struct Case {
        bool big_endian;
        int style, count;
        const char *look;
        int captured;
    } cases[] = {
        {false, 130, 14, "Portrait", 130}, {true, 131, 14, "Landscape", 131},
        {false, 134, 11, "Monochrome", 134}, {true, 129, 64, "Standard", 129},
        {false, 130, 10, "Standard", -1},  // too short for the style
        {true, -1, 14, "Standard", -1},    // no 0x00A0 entry
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.style) + (c.big_endian ? " MM" : " II"));
        FixtureSpec spec;
        spec.big_endian = c.big_endian;
        spec.maker_note = FixtureMakerNote::canon;
        spec.canon_picture_style = c.style;
        spec.canon_processing_count = c.count;
        Opened o;
        open_fixture(spec, o);
        EXPECT_STREQ(o.raw->imgdata.idata.make, "Canon");
        EXPECT_EQ(o.look.picture_style, c.captured);
        EXPECT_EQ(o.name, c.look);
        EXPECT_GT(o.packet, 0);
    }
    // LONG values are not the processing information.
    FixtureSpec spec;
    spec.maker_note = FixtureMakerNote::canon;
    spec.canon_picture_style = 130;
    spec.canon_processing_type = 4;
    Opened o;
    open_fixture(spec, o);
    EXPECT_EQ(o.look.picture_style, -1);
}

TEST(LookFixture, NikonPictureControl) {
    struct Case {
        bool note_big_endian, file_big_endian;
        const char *version, *name, *look;
    } cases[] = {
        {true, false, "0100", "VIVID", "Vivid"},
        {false, true, "0100", "MONOCHROME", "Monochrome"},
        {true, true, "0310", "FLAT", "Flat"},
        {false, false, "0310", "NEUTRAL", "Neutral"},
        {true, false, "0200", "STANDARD", "Standard"},
        {true, false, "", "", "Standard"},  // no entry 0x0023
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.name);
        FixtureSpec spec;
        spec.make = "NIKON CORPORATION";
        spec.model = "NIKON D850";
        spec.big_endian = c.file_big_endian;
        spec.maker_note = FixtureMakerNote::nikon;
        spec.nikon_big_endian = c.note_big_endian;
        spec.nikon_picture_control_version = c.version;
        spec.nikon_picture_control_name = c.name;
        Opened o;
        open_fixture(spec, o);
        EXPECT_STREQ(o.raw->imgdata.idata.make, "Nikon");
        EXPECT_STREQ(look_picture_control_name(o.raw.get(), &o.look), c.name);
        EXPECT_EQ(o.name, c.look);
    }
}

TEST(LookFixture, NikonNameFollowsLibRawWhereTheReadersDisagree) {
    // LibRaw keeps 19 bytes of the 20-byte name and its blanks; our reader
    // keeps all 20 and drops trailing blanks. With a LibRaw that keeps the
    // name, LibRaw's is the one used.
    struct Case {
        const char *what;
        std::string name_field;  // the 20 bytes
        const char *libraw_name, *our_name, *libraw_look, *our_look;
    } cases[] = {
        {"20 bytes, no zero", "CUSTOM_CONTROL_VIVID", "CUSTOM_CONTROL_VIVI",
         "CUSTOM_CONTROL_VIVID", "Standard", "Vivid"},
        {"padded with blanks", "PORTRAIT            ", "PORTRAIT           ", "PORTRAIT",
         "Portrait", "Portrait"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FixtureSpec spec;
        spec.make = "NIKON CORPORATION";
        spec.model = "NIKON Z 6";
        spec.maker_note = FixtureMakerNote::nikon;
        std::string data = "0100" + c.name_field + std::string("STANDARD").append(12, '\0');
        data.append(14, '\0');
        spec.maker_note_extra = {FixtureTag{0x0023, 7, {}, data, -1}};
        Opened o;
        open_fixture(spec, o, false);
        EXPECT_STREQ(o.ours.picture_control, c.our_name);
        EXPECT_EQ(o.our_name, c.our_look);
#if KALVENOR_LIBRAW_MAKERNOTES_HANDLER
        EXPECT_STREQ(o.raw->imgdata.makernotes.nikon.PictureControlName, c.libraw_name);
        EXPECT_STREQ(look_picture_control_name(o.raw.get(), &o.look), c.libraw_name);
        EXPECT_EQ(o.name, c.libraw_look);
#else
        (void)c.libraw_name;
        (void)c.libraw_look;
        EXPECT_STREQ(look_picture_control_name(o.raw.get(), &o.look), c.our_name);
        EXPECT_EQ(o.name, c.our_look);
#endif
    }
}

TEST(LookFixture, FujifilmFilmMode) {
    struct Case {
        int film_mode;
        const char *look;
    } cases[] = {{0x120, "ASTIA"}, {0x600, "Classic Chrome"}, {0x501, "PRO Neg. Hi"},
                 {0, "PROVIA"}, {0xC00, "PROVIA"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.film_mode);
        FixtureSpec spec;
        spec.make = "FUJIFILM";
        spec.model = "X-T30";
        spec.maker_note = FixtureMakerNote::fujifilm;
        spec.fuji_film_mode = c.film_mode;
        Opened o;
        open_fixture(spec, o);
        EXPECT_STREQ(o.raw->imgdata.idata.make, "Fujifilm");
        EXPECT_EQ(o.raw->imgdata.makernotes.fuji.FilmMode, c.film_mode);  // LibRaw's own
        EXPECT_EQ(o.look.picture_style, -1);
        EXPECT_EQ(o.name, c.look);
    }
}

TEST(LookFixture, BaselineExposureFromTheFile) {
    struct Case {
        const char *make;
        bool has_baseline;
        double baseline;
        int htp;
        double expected;
    } cases[] = {
        {"Canon", false, 0, 2, 1.0},  {"Canon", true, 0.5, 1, 1.5}, {"Canon", true, -0.25, -1, -0.25},
        {"Canon", true, 10.0, -1, 0.0}, {"SONY", true, 0.5, -1, 0.5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.make) + " " + std::to_string(c.baseline) + " htp " +
                     std::to_string(c.htp));
        FixtureSpec spec;
        spec.make = c.make;
        spec.has_baseline_exposure = c.has_baseline;
        spec.baseline_exposure = c.baseline;
        spec.maker_note = FixtureMakerNote::canon;
        spec.canon_highlight_tone_priority = c.htp;
        Opened o;
        open_fixture(spec, o);
        EXPECT_NEAR(look_baseline_exposure(o.raw.get()), c.expected, 1e-6);
    }
}
