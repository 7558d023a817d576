// What a DNG carries of its source's metadata, read by independent readers:
// for every real sample that converts and for synthetic sources with full
// EXIF, GPS, Interoperability, IFD0 text and a Canon, Nikon or Fujifilm
// maker note, exiftool reads the same values from the source and the DNG,
// the maker-note fields included, and LibRaw the same lens, serial numbers,
// focal range and GPS position.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/libraw_compat.h"
#include "dng_fixture.h"
#include "dng_readers.h"
#include "exiftool_json.h"
#include "kalvenor.h"
#include "raw_samples.h"
#include "test_env.h"

namespace {

std::string trimmed(const char *s, size_t n) {
    std::string t(s, strnlen(s, n));
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
}

// What LibRaw knows of a file's lens, serial numbers, focal range and GPS.
struct LibRawView {
    bool opened = false;
    std::string lens, lens_serial, body_serial;
    float min_focal = 0, max_focal = 0;
    libraw_gps_info_t gps = {};
};

LibRawView libraw_view(const std::string &path) {
    LibRawView v;
    std::unique_ptr<LibRaw> raw(new LibRaw(0));
    if (raw->open_file(path.c_str()) != 0) return v;
    const libraw_lensinfo_t &l = raw->imgdata.lens;
    v.opened = true;
    v.lens = trimmed(l.Lens, sizeof l.Lens);
    if (v.lens.empty()) v.lens = trimmed(l.makernotes.Lens, sizeof l.makernotes.Lens);
    v.lens_serial = trimmed(l.LensSerial, sizeof l.LensSerial);
    v.body_serial = trimmed(raw->imgdata.shootinginfo.BodySerial,
                            sizeof raw->imgdata.shootinginfo.BodySerial);
    v.min_focal = l.MinFocal > 0 ? l.MinFocal : l.makernotes.MinFocal;
    v.max_focal = l.MinFocal > 0 ? l.MaxFocal : l.makernotes.MaxFocal;
    v.gps = raw->imgdata.other.parsed_gps;
    return v;
}

// Fields of the source's own directories that the DNG carries as they are.
bool carried(const ExifField &f) {
    static const std::set<std::string> ifd0 = {"Make", "Model", "Artist", "Copyright",
                                               "ImageDescription", "ModifyDate"};
    if (f.doc != "Main") return false;
    if (f.family0 == "MakerNotes") return f.group != "CanonRaw";  // the CIFF itself
    if (f.family0 != "EXIF") return false;
    return f.group == "ExifIFD" || f.group == "GPS" || f.group == "InteropIFD" ||
           (f.group == "IFD0" && ifd0.count(f.name));
}

// A source value the writer's own value may replace: a zero exposure,
// aperture, sensitivity or focal length, and a date that is no date.
bool writer_may_replace(const ExifField &f) {
    static const std::set<std::string> numbers = {"ExposureTime", "FNumber", "ISO", "FocalLength"};
    static const std::set<std::string> dates = {"ModifyDate", "DateTimeOriginal"};
    if (numbers.count(f.name)) return f.value == "0";
    if (dates.count(f.name)) {
        const std::string &v = f.value;
        return v.size() != 19 || v[4] != ':' || v[7] != ':' || v[10] != ' ' || v.substr(5, 2) == "00";
    }
    return false;
}

struct Checked {
    int compared = 0, gps = 0, interop = 0;
};

void compare_exiftool(const std::string &source, const std::string &dng, Checked &n) {
    std::vector<ExifField> from = exiftool_fields(source), to = exiftool_fields(dng);
    ASSERT_FALSE(from.empty());
    ASSERT_FALSE(to.empty());
    bool source_has_exif = false, ciff = false;
    for (const ExifField &f : from) ciff |= f.group == "File" && f.name == "FileType" && f.value == "CRW";
    for (const ExifField &f : from) {
        source_has_exif |= f.family0 == "EXIF" && f.group == "ExifIFD";
        if (!carried(f) || writer_may_replace(f)) continue;
        // A CRW's Canon records live in its CIFF heap: there is no note to keep.
        if (ciff && f.family0 == "MakerNotes") continue;
        std::vector<std::string> got = exif_values(to, f.group, f.name);
        SCOPED_TRACE(f.group + ":" + f.name + " = " + f.value);
        ASSERT_FALSE(got.empty()) << "missing from the DNG";
        n.compared++;
        n.gps += f.group == "GPS";
        n.interop += f.group == "InteropIFD";
        if (f.name == "ExifVersion") {
            EXPECT_GE(got[0], f.value);  // raised for the tags carried, never lowered
            continue;
        }
        bool found = false;
        for (const std::string &g : got) found |= g == f.value;
        EXPECT_TRUE(found) << "the DNG has " << got[0];
    }
    // Sources without EXIF (a CRW) get what LibRaw read elsewhere.
    if (!source_has_exif) {
        for (const char *name : {"DateTimeOriginal", "OwnerName"}) {
            std::vector<std::string> want, got = exif_values(to, "ExifIFD", name);
            for (const ExifField &f : from)
                if (f.doc == "Main" && f.name == name) want.push_back(f.value);
            if (want.empty()) continue;
            SCOPED_TRACE(name);
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0], want[0]);
            n.compared++;
        }
    }
}

void compare_libraw(const std::string &source, const std::string &dng) {
    LibRawView a = libraw_view(source), b = libraw_view(dng);
    ASSERT_TRUE(a.opened);
    ASSERT_TRUE(b.opened);
    EXPECT_EQ(b.lens, a.lens);
    EXPECT_EQ(b.lens_serial, a.lens_serial);
    EXPECT_EQ(b.body_serial, a.body_serial);
    EXPECT_FLOAT_EQ(b.min_focal, a.min_focal);
    EXPECT_FLOAT_EQ(b.max_focal, a.max_focal);
    const libraw_gps_info_t &ga = a.gps, &gb = b.gps;
    EXPECT_EQ(gb.gpsparsed, ga.gpsparsed);
    for (int k = 0; k < 3; k++) {
        EXPECT_FLOAT_EQ(gb.latitude[k], ga.latitude[k]) << k;
        EXPECT_FLOAT_EQ(gb.longitude[k], ga.longitude[k]) << k;
        EXPECT_FLOAT_EQ(gb.gpstimestamp[k], ga.gpstimestamp[k]) << k;
    }
    EXPECT_FLOAT_EQ(gb.altitude, ga.altitude);
    EXPECT_EQ(gb.altref, ga.altref);
    EXPECT_EQ(gb.latref, ga.latref);
    EXPECT_EQ(gb.longref, ga.longref);
    EXPECT_EQ(gb.gpsstatus, ga.gpsstatus);
}

// A linear DNG (six-by-six sources) holds demosaiced samples: the writer's
// tests compare those.
void convert_and_compare(const std::string &source, const TempDir &dir, Checked &n,
                         bool cfa = true) {
    std::string dng = dir.file("out.dng");
    char message[512] = "";
    ASSERT_EQ(kalvenor_convert(source.c_str(), dng.c_str(), message, sizeof message), 0) << message;
    expect_readers_accept(dng);
    if (cfa) {
        EXPECT_EQ(sample_mismatch(dng, source, MATCH_EXACT), "");
    }
    compare_exiftool(source, dng, n);
    compare_libraw(source, dng);
}

// Lossless JPEG for as long as it lives.
struct Compressed {
    explicit Compressed(bool on) { kalvenor_set_compression(on); }
    ~Compressed() { kalvenor_set_compression(0); }
};

struct UtcClock {
    // LibRaw reads camera times as local time; the command runs in UTC.
    UtcClock() {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

}  // namespace

TEST(MetadataDng, RealSamples) {
    UtcClock utc;
    if (!file_exists("/usr/bin/exiftool")) GTEST_SKIP() << "exiftool is missing";
    std::vector<std::string> paths;
    // The samples whose image data is complete: the others are refused as damaged.
    for (const char *name : {"hb_RAW_NIKON_D1.NEF", "imagemeta_CRW.CRW", "tinydng_colorchart.dng"})
        if (!sample_path(name).empty()) paths.push_back(sample_path(name));
    if (file_exists("/usr/share/doc/rawtran/IMG_5952.CR2"))
        paths.push_back("/usr/share/doc/rawtran/IMG_5952.CR2");
    if (paths.empty()) GTEST_SKIP() << "no real samples available";
    Checked n;
    for (const std::string &path : paths) {
        SCOPED_TRACE(path);
        TempDir dir;
        convert_and_compare(path, dir, n);
    }
    EXPECT_GT(n.compared, 100);
    RecordProperty("fields_compared", n.compared);
}

TEST(MetadataDng, SyntheticSourcesWithEveryDirectoryAndMakerNote) {
    UtcClock utc;
    if (!file_exists("/usr/bin/exiftool")) GTEST_SKIP() << "exiftool is missing";
    // Both storages, and both modes: the directories do not depend on them.
    struct Case {
        const char *name;
        FixtureMakerNote maker;
        const char *note_field;
        bool compress, six_by_six;
    } cases[] = {
        {"Canon", FixtureMakerNote::canon, "LensModel", false, false},
        {"Nikon", FixtureMakerNote::nikon, "SerialNumber", true, false},
        {"FujiFilm", FixtureMakerNote::fujifilm, "InternalSerialNumber", false, true},
        {"FujiFilm", FixtureMakerNote::fujifilm, "InternalSerialNumber", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << (c.compress ? ", lossless JPEG" : "")
                                        << (c.six_by_six ? ", six-by-six" : ""));
        TempDir dir;
        std::string source = dir.file("source.dng");
        FixtureSpec spec = fixture_full_metadata_spec(c.maker);
        if (c.six_by_six) {
            FixtureSpec x = fixture_xtrans_spec();
            spec.width = x.width;
            spec.height = x.height;
            spec.cfa_rows = x.cfa_rows;
            spec.cfa_cols = x.cfa_cols;
            spec.cfa = x.cfa;
        }
        ASSERT_TRUE(fixture_write(source, spec));
        Compressed storage(c.compress);
        Checked n;
        convert_and_compare(source, dir, n, !c.six_by_six);
        EXPECT_GE(n.compared, 30);
        EXPECT_EQ(n.gps, 10);  // every field of the source's GPS directory
        EXPECT_EQ(n.interop, 2);
        LibRawView back = libraw_view(dir.file("out.dng"));
        EXPECT_TRUE(back.gps.gpsparsed);
        EXPECT_FLOAT_EQ(back.gps.latitude[0], 35);
        EXPECT_FLOAT_EQ(back.gps.longitude[1], 44);
        // The note's own fields, read back from DNGPrivateData.
        std::vector<ExifField> dng = exiftool_fields(dir.file("out.dng"));
        EXPECT_FALSE(exif_values(dng, c.name, c.note_field).empty()) << c.note_field;
    }
}

TEST(MetadataDng, MalformedMetadataNeverFailsAConversion) {
    UtcClock utc;
    for (const FixtureMalformed &c : fixture_malformed_metadata_specs()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string source = dir.file("source.dng"), dng = dir.file("out.dng");
        ASSERT_TRUE(fixture_write(source, c.spec));
        char message[512] = "";
        ASSERT_EQ(kalvenor_convert(source.c_str(), dng.c_str(), message, sizeof message), 0) << message;
        expect_readers_accept(dng);
        EXPECT_EQ(sample_mismatch(dng, source, MATCH_EXACT), "");
    }
}
