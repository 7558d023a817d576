// Whether a DNG tells its readers to render what the source told them: the
// camera's crop for every real sample, a DNG source's rendering tags (profile,
// matrices, calibration, noise, fractional black levels, crops, opcode
// lists) carried with the same values in either byte order and around an
// active area, no exposure value the source records as unknown turned
// into a number, and the exposure compensation of a CRW read from Canon's
// EV code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/libraw_compat.h"
#include "command_process.h"
#include "dng_fixture.h"
#include "dng_readers.h"
#include "exiftool_json.h"
#include "kalvenor.h"
#include "raw_samples.h"
#include "meta/ciff_records.h"
#include "dng_opcodes.h"
#include "test_env.h"
#include "tiff_reader.h"

namespace {

int convert(const std::string &source, const std::string &dng) {
    char message[512] = "";
    return kalvenor_convert(source.c_str(), dng.c_str(), message, sizeof message);
}

bool is_dng(const std::string &path) {
    std::string ext = path.size() > 4 ? path.substr(path.size() - 4) : "";
    for (char &c : ext) c = (char)tolower((unsigned char)c);
    return ext == ".dng";
}

// The crop LibRaw recommends, inside the stored (visible) image.
DngCrop libraw_crop(const std::string &path) {
    DngCrop c;
    std::unique_ptr<LibRaw> raw(new LibRaw(0));
    if (raw->open_file(path.c_str()) != 0) return c;
    const libraw_image_sizes_t &s = raw->imgdata.sizes;
    const libraw_raw_inset_crop_t &i = s.raw_inset_crops[0];
    c.ok = true;
    c.image_width = s.width;
    c.image_height = s.height;
    c.width = s.width;
    c.height = s.height;
    long x = (long)i.cleft - s.left_margin, y = (long)i.ctop - s.top_margin;
    if (i.cwidth > 0 && i.cheight > 0 && x >= 0 && y >= 0 && x + i.cwidth <= s.width &&
        y + i.cheight <= s.height) {
        c.x = x;
        c.y = y;
        c.width = i.cwidth;
        c.height = i.cheight;
    }
    return c;
}

void expect_same_crop(const DngCrop &got, const DngCrop &want) {
    ASSERT_TRUE(got.ok);
    ASSERT_TRUE(want.ok);
    EXPECT_EQ(got.image_width, want.image_width);
    EXPECT_EQ(got.image_height, want.image_height);
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.y, want.y);
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.height, want.height);
}

// --- DNG sources with rendering tags -------------------------------------

std::string be_words(std::initializer_list<uint32_t> v) {
    std::string s;
    for (uint32_t x : v) put_be32(s, x);
    return s;
}

uint32_t float_bits(float f) {
    uint32_t b;
    memcpy(&b, &f, 4);
    return b;
}

FixtureTag tag_of(uint16_t tag, uint16_t type, std::vector<uint32_t> v) {
    return FixtureTag{tag, type, std::move(v), {}, -1};
}

FixtureTag bytes_of(uint16_t tag, uint16_t type, std::string b) {
    return FixtureTag{tag, type, {}, std::move(b), -1};
}

// DOUBLE values in the file's byte order.
FixtureTag doubles(uint16_t tag, const std::vector<double> &v, bool big) {
    std::string b;
    for (double d : v) {
        std::string be;
        put_be_double(be, d);
        if (!big) be.assign(be.rbegin(), be.rend());
        b += be;
    }
    return bytes_of(tag, 12, b);
}

FixtureTag text(uint16_t tag, const std::string &s) { return bytes_of(tag, 2, s + '\0'); }

std::vector<uint32_t> srationals(std::initializer_list<int> v, uint32_t den) {
    std::vector<uint32_t> out;
    for (int n : v) {
        out.push_back((uint32_t)n);
        out.push_back(den);
    }
    return out;
}

// Where a tag belongs in a DNG: the first directory or the raw image's.
enum Home { kIfd0, kRaw };

struct Carried {
    uint16_t tag;
    Home home;
};

// Every rendering tag the spec below carries.
const Carried kCarried[] = {
    {50721, kIfd0}, {50722, kIfd0},  // ColorMatrix1, 2
    {50723, kIfd0}, {50724, kIfd0},  // CameraCalibration1, 2
    {50727, kIfd0},                  // AnalogBalance
    {50728, kIfd0},                  // AsShotNeutral
    {50731, kIfd0}, {50732, kIfd0},  // BaselineNoise, BaselineSharpness
    {50734, kIfd0}, {50739, kIfd0},  // LinearResponseLimit, ShadowScale
    {50778, kIfd0}, {50779, kIfd0},  // CalibrationIlluminant1, 2
    {50934, kIfd0}, {50936, kIfd0},  // AsShotProfileName, ProfileName
    {50937, kIfd0}, {50938, kIfd0}, {50939, kIfd0},  // ProfileHueSatMapDims, Data1, Data2
    {50940, kIfd0}, {50941, kIfd0}, {50942, kIfd0},  // ProfileToneCurve, EmbedPolicy, Copyright
    {50964, kIfd0}, {50965, kIfd0},  // ForwardMatrix1, 2
    {50981, kIfd0}, {50982, kIfd0},  // ProfileLookTableDims, Data
    {51107, kIfd0}, {51110, kIfd0},  // ProfileHueSatMapEncoding, DefaultBlackRender
    {51041, kIfd0},                  // NoiseProfile
    {50713, kRaw}, {50714, kRaw},    // BlackLevelRepeatDim, BlackLevel (RATIONAL)
    {50715, kRaw}, {50716, kRaw},    // BlackLevelDeltaH, V
    {50717, kRaw},                   // WhiteLevel
    {50719, kRaw}, {50720, kRaw},    // DefaultCropOrigin, DefaultCropSize
    {51125, kRaw},                   // DefaultUserCrop
    {51008, kRaw}, {51009, kRaw}, {51022, kRaw},  // OpcodeList1, 2, 3
};

// The source's own packet: a rating, a white balance of its own, and an
// exposure that kalvenor's look sets too.
const char kSourceXmp[] =
    "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
    "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
    "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
    " <rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/'\n"
    "   xmlns:crs='http://ns.adobe.com/camera-raw-settings/1.0/'\n"
    "   xmp:Rating='3' crs:Temperature='5100' crs:Exposure='+1.50'>\n"
    "  <crs:Contrast>+33</crs:Contrast>\n"
    " </rdf:Description>\n"
    "</rdf:RDF>\n"
    "</x:xmpmeta>\n"
    "<?xpacket end='w'?>";

// OpcodeList1, over the whole image of a source whose active area has
// `margin` pixels: bad pixels (a point and a rectangle inside, ones in the
// margins), a lens-shading gain map over the whole image, row deltas on
// every other row from inside the top margin, a polynomial on the top
// margin only, vignetting around an off-centre point, an optional warp.
std::string whole_image_opcodes(uint32_t m) {
    uint32_t h = 48 + 2 * m, w = 64 + 2 * m;
    if (!m) return opcode_list({op_bad_constant(0, 0)});
    return opcode_list({
        op_bad_constant(0, 0),
        op_bad_list(0, {{1, 10}, {20, 30}}, {{20, 20, 22, 24}, {h - 2, w - 2, h, w}}),
        op_gain_map({0, 0, h, w}, 1, 1, 0, 0),
        op_per_line(10, {1, 0, 15, w, 2, 1}, {10, 20, 30, 40, 50, 60, 70}),
        op_polynomial({0, 0, m, w}, {100, 1}),
        op_vignette({0.25, -0.125, 0, 0, 0}, 0.25, 0.5),
        op_warp(1),
    });
}

// The same over the stored image, the margins (of 4) cut off.
std::string whole_image_opcodes_stored(uint32_t m) {
    double h = 48 + 2 * m, w = 64 + 2 * m;
    double r2 = (24.0 * 24 + 50 * 50) / (28.0 * 28 + 54 * 54);
    return opcode_list({
        op_bad_constant(0, 0),
        op_bad_list(0, {{20 - m, 30 - m}}, {{20 - m, 20 - m, 22 - m, 24 - m}}),
        op_gain_map({0, 0, 48, 64}, h / 48, w / 64, -(double)m / 48, -(double)m / 64),
        op_per_line(10, {1, 0, 11, 64, 2, 1}, {30, 40, 50, 60, 70}),
        // Centre (24, 14) of 48 x 64 and (28, 18) of 56 x 72: the squared
        // radius normalised anew.
        op_vignette({0.25 * r2, -0.125 * (r2 * r2), 0, 0, 0}, 14.0 / 64, 0.5),
    });
}

// A phone-like DNG source: everything above in IFD0, in either byte order,
// with its image inside an active area of `margin` pixels (0: none).
FixtureSpec rendering_spec(bool big, uint32_t margin) {
    FixtureSpec s;
    s.width = 64 + 2 * margin;
    s.height = 48 + 2 * margin;
    s.big_endian = big;
    s.white = 4000;
    s.black.clear();  // replaced below by fractional levels
    if (margin)
        s.active_area = {margin, margin, (uint32_t)s.height - margin, (uint32_t)s.width - margin};
    s.color_matrix2 = {0.7, -0.1, -0.1, -0.4, 1.2, 0.2, -0.1, 0.2, 0.6};
    std::vector<uint32_t> unit = srationals({1, 0, 0, 0, 1, 0, 0, 0, 1}, 1);
    std::vector<uint32_t> hsm;
    for (int i = 0; i < 2 * 2 * 1 * 3; i++) hsm.push_back(float_bits(i % 3 == 0 ? 0.0f : 1.0f));  // hue shift, scales
    std::vector<uint32_t> look = hsm;
    std::vector<uint32_t> delta_h, delta_v;  // per column and row of the active area
    for (int i = 0; i < 64; i++) delta_h.insert(delta_h.end(), {(uint32_t)(i % 5), 2});
    for (int i = 0; i < 48; i++) delta_v.insert(delta_v.end(), {(uint32_t)(i % 3), 1});
    std::vector<uint32_t> curve;
    for (float f : {0.0f, 0.0f, 0.5f, 0.6f, 1.0f, 1.0f}) curve.push_back(float_bits(f));
    s.ifd0_extra = {
        tag_of(50713, 3, {2, 2}),
        tag_of(50714, 5, {262557, 256, 262600, 256, 262500, 256, 262555, 256}),  // 1025.61...
        tag_of(50715, 10, delta_h),
        tag_of(50716, 10, delta_v),
        tag_of(50723, 10, unit),
        tag_of(50724, 10, unit),
        tag_of(50727, 5, {1, 1, 1, 1, 1, 1}),
        tag_of(50731, 5, {133, 100}),
        tag_of(50732, 5, {4, 3}),
        tag_of(50734, 5, {9, 10}),
        tag_of(50739, 5, {1, 1}),
        text(50934, "Camera Standard"),
        text(50936, "Camera Standard"),
        tag_of(50937, 4, {2, 2, 1}),
        tag_of(50938, 11, hsm),
        tag_of(50939, 11, hsm),
        tag_of(50940, 11, curve),
        tag_of(50941, 4, {1}),
        text(50942, "Copyright (c) a phone maker"),
        // Forward matrices map camera white to D50.
        tag_of(50964, 10, srationals({5000, 3000, 1642, 2000, 7000, 1000, 0, 1000, 7249}, 10000)),
        tag_of(50965, 10, srationals({6000, 2642, 1000, 3000, 6000, 1000, 249, 1000, 7000}, 10000)),
        tag_of(50981, 4, {2, 2, 1}),
        tag_of(50982, 11, look),
        tag_of(51107, 4, {1}),
        tag_of(51110, 4, {1}),
        doubles(51041, {2.0e-5, 1.0e-7}, big),
        tag_of(50719, 5, {4, 1, 3, 1}),
        tag_of(50720, 5, {56, 1, 41, 1}),
        tag_of(51125, 5, {1, 10, 1, 20, 9, 10, 19, 20}),
        bytes_of(51008, 7, whole_image_opcodes(margin)),
        bytes_of(51009, 7, opcode_list({op_gain_map({0, 0, 48, 64}, 1, 1, 0, 0)})),
        bytes_of(51022, 7, opcode_list({op_vignette({0.25, -0.125, 0, 0, 0}, 0.5, 0.5)})),
        bytes_of(700, 1, kSourceXmp),
    };
    return s;
}

// An entry's values, big-endian, element by element.
std::string big_endian_value(const ReadTiff &f, const ReadEntry &e) {
    uint32_t unit = tiffr_type_size(e.type);
    uint32_t element = e.type == 5 || e.type == 10 ? 4 : unit;
    std::string v = e.bytes;
    if (f.big_endian || element <= 1) return v;
    for (size_t i = 0; i + element <= v.size(); i += element)
        std::reverse(v.begin() + (long)i, v.begin() + (long)(i + element));
    return v;
}

struct Dirs {
    ReadTiff file;
    ReadIfd ifd0, raw;
};

bool load_dirs(const std::string &path, Dirs *d) {
    if (!tiffr_load(path, &d->file, nullptr) ||
        !tiffr_read_ifd(d->file, d->file.first_ifd, &d->ifd0, nullptr))
        return false;
    std::vector<uint32_t> sub = tiffr_uints(d->file, tiffr_find(d->ifd0, 330));
    if (sub.empty()) {
        d->raw = d->ifd0;
        return true;
    }
    return tiffr_read_ifd(d->file, sub[0], &d->raw, nullptr);
}

// The DNG SDK's rendering of a file (dng_validate -tif) as its pixel bytes;
// empty when it fails.
std::string sdk_render(const std::string &path, const std::string &out) {
    RunResult r = run_command({dng_validate_path(), "-tif", out, path});
    ReadTiff tif;
    ReadIfd ifd;
    if (r.exit_code != 0 || !tiffr_load(out + ".tif", &tif, nullptr) ||
        !tiffr_read_ifd(tif, tif.first_ifd, &ifd, nullptr))
        return "";
    std::string pixels;
    for (const ReadExtent &e : tiffr_strips(tif, ifd)) pixels += tif.data.substr(e.offset, e.length);
    return pixels;
}

float libraw_black(const std::string &path) {
    std::unique_ptr<LibRaw> raw(new LibRaw(0));
    if (raw->open_file(path.c_str()) != 0) return -1;
    const auto &l = raw->imgdata.color.dng_levels;
    return l.dng_fblack + l.dng_fcblack[6];
}

}  // namespace

TEST(DngFidelity, CropOfEveryRealSampleIsTheCamerasOrTheSources) {
    int converted = 0;
    for (const std::string &source : real_sample_files()) {
        SCOPED_TRACE(source);
        TempDir dir;
        std::string dng = dir.file("out.dng");
        if (convert(source, dng) != 0) continue;
        converted++;
        // A DNG source's own tags, else LibRaw's recommended crop.
        DngCrop want = is_dng(source) ? dng_default_crop(source) : libraw_crop(source);
        expect_same_crop(dng_default_crop(dng), want);
        // LibRaw reads the DNG's crop back as the one it recommended.
        expect_same_crop(libraw_crop(dng), libraw_crop(source));
        // Padding warnings only where the crop touches an edge.
        expect_dng_validate_clean(dng);
    }
    if (converted == 0) GTEST_SKIP() << "no real sample available";
    EXPECT_GE(converted, 4);
}

TEST(DngFidelity, DngSourceRenderingTagsCarriedAsTheyAre) {
    struct Case {
        const char *name;
        bool big;
        uint32_t margin;
    } cases[] = {{"little-endian", false, 0},
                 {"big-endian", true, 0},
                 {"active area", false, 4},
                 // Margins only to the right and below: OpcodeList1 is
                 // still over a larger image than the one stored.
                 {"active area at the corner", false, 2},
                 // LibRaw's margins rounded up to the pattern: a window of
                 // 47 x 63 one row and column into the active area.
                 {"active area at odd margins", false, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string source = dir.file("phone.dng"), dng = dir.file("out.dng");
        FixtureSpec spec = rendering_spec(c.big, c.margin);
        if (c.margin == 2) spec.active_area = {0, 0, 48, 64};
        ASSERT_TRUE(fixture_write(source, spec));
        // Verified: LibRaw reads the levels back as it read the source's.
        kalvenor_set_verify(1);
        int result = convert(source, dng);
        kalvenor_set_verify(0);
        ASSERT_EQ(result, 0);
        expect_readers_accept(dng);
        EXPECT_EQ(sample_mismatch(dng, source, MATCH_EXACT), "");
        Dirs from, to;
        ASSERT_TRUE(load_dirs(source, &from));
        ASSERT_TRUE(load_dirs(dng, &to));
        for (const Carried &k : kCarried) {
            SCOPED_TRACE(k.tag);
            const ReadEntry *want = tiffr_find(from.ifd0, k.tag);
            ASSERT_NE(want, nullptr) << "missing from the fixture";
            const ReadEntry *got = tiffr_find(k.home == kIfd0 ? to.ifd0 : to.raw, k.tag);
            ASSERT_NE(got, nullptr);
            // OpcodeList1 works on the whole image, margins included: it
            // follows the stored image, cut out of the active area.
            if (k.tag == 51008 && c.margin == 4) {
                EXPECT_EQ(got->count, whole_image_opcodes_stored(c.margin).size());
                EXPECT_TRUE(got->bytes == whole_image_opcodes_stored(c.margin));
                continue;
            }
            EXPECT_EQ(got->type, want->type);
            std::string value = big_endian_value(from.file, *want);
            // OpcodeList1 over the window, shown by the render below.
            if (k.tag == 51008 && c.margin == 2) continue;
            if (c.margin == 3) {
                // Moved onto the window: opcode lists (shown by the render
                // below), the crop, the deltas of the rows and columns kept.
                if (k.tag == 51008 || k.tag == 51009 || k.tag == 51022) continue;
                if (k.tag == 50719) value = be_words({3, 1, 2, 1});
                if (k.tag == 50715) value = value.substr(8, 63 * 8);
                if (k.tag == 50716) value = value.substr(8, 47 * 8);
            }
            EXPECT_EQ(got->count, value.size() / (want->bytes.size() / want->count));
            EXPECT_TRUE(big_endian_value(to.file, *got) == value);
        }
        // Opcode lists need a reader of 1.3.
        EXPECT_EQ(tiffr_uints(to.file, tiffr_find(to.ifd0, 50707)), (std::vector<uint32_t>{1, 3, 0, 0}));
        // The fractional black level reaches LibRaw unrounded.
        // LibRaw adds the deltas' means: over the window, the column deltas
        // average 1 instead of 63/64 and the row deltas 48/47 instead of 1.
        float window_means = c.margin == 3 ? 1.0f / 64 + 1.0f / 47 : 0;
        EXPECT_NEAR(libraw_black(dng), libraw_black(source) + window_means, 1e-3);
        // The SDK renders the DNG as it renders the source (lens shading,
        // vignetting, profile and crop included), pixel for pixel; around an
        // active area, whole-image opcodes included (less the optional warp).
        if (!dng_validate_path().empty()) {
            std::string a = sdk_render(source, dir.file("source")), b = sdk_render(dng, dir.file("dng"));
            EXPECT_FALSE(a.empty());
            if (c.margin != 3 && c.margin != 2) {
                EXPECT_TRUE(a == b) << a.size() << " against " << b.size() << " bytes";
            } else {
                // Gain maps and vignetting re-expressed over the window
                // round differently in a few samples.
                ASSERT_EQ(a.size(), b.size());
                double sum = 0;
                int worst = 0;
                for (size_t i = 0; i < a.size(); i++) {
                    int d = std::abs((int)(uint8_t)a[i] - (int)(uint8_t)b[i]);
                    sum += d, worst = std::max(worst, d);
                }
                EXPECT_LE(sum / (double)a.size(), 0.01);
                EXPECT_LE(worst, 1);
            }
        }

        // The source's XMP stays where kalvenor's look sets nothing; the
        // look's settings are those of a source without a packet.
        if (!file_exists("/usr/bin/exiftool")) continue;
        std::string bare = dir.file("bare.dng"), bare_out = dir.file("bare_out.dng");
        spec.ifd0_extra.pop_back();
        ASSERT_TRUE(fixture_write(bare, spec));
        ASSERT_EQ(convert(bare, bare_out), 0);
        std::vector<ExifField> merged = exiftool_fields(dng), own = exiftool_fields(bare_out);
        EXPECT_EQ(exif_values(merged, "XMP-xmp", "Rating"), std::vector<std::string>{"3"});
        EXPECT_EQ(exif_values(merged, "XMP-crs", "ColorTemperature"), std::vector<std::string>{"5100"});
        for (const char *name : {"Exposure2012", "Exposure", "Contrast", "ToneCurveName"}) {
            std::vector<std::string> want = exif_values(own, "XMP-crs", name);
            if (want.empty()) continue;
            EXPECT_EQ(exif_values(merged, "XMP-crs", name), want) << name;
        }
    }
}

TEST(DngFidelity, UnknownExposureValuesAreLeftOut) {
    if (!file_exists("/usr/bin/exiftool")) GTEST_SKIP() << "exiftool is missing";
    // ExposureTime 0, FNumber 0/0, ISO 0, FocalLength 0: what the source
    // does not know, although LibRaw makes numbers of them.
    struct Case {
        const char *name;
        FixtureTag tag;
    } cases[] = {
        {"ExposureTime", tag_of(33434, 5, {0, 1})},
        {"FNumber", tag_of(33437, 5, {0, 0})},
        {"ISO", tag_of(34855, 3, {0})},
        {"FocalLength", tag_of(37386, 5, {0, 1})},
    };
    FixtureSpec spec;
    spec.exposure_time = 0.01;
    spec.f_number = 4;
    spec.iso = 200;
    spec.focal_length = 35;
    for (const Case &c : cases) spec.exif_extra.push_back(c.tag);
    TempDir dir;
    std::string source = dir.file("unknown.dng"), dng = dir.file("out.dng");
    ASSERT_TRUE(fixture_write(source, spec));
    ASSERT_EQ(convert(source, dng), 0);
    expect_readers_accept(dng);
    std::vector<ExifField> fields = exiftool_fields(dng);
    for (const Case &c : cases)
        EXPECT_TRUE(exif_values(fields, "ExifIFD", c.name).empty()) << c.name << " made up";
}

TEST(DngFidelity, CanonEvCodesAsFractions) {
    // Canon counts EV in 1/32 steps, with 12 and 20 standing for thirds.
    const int cases[][3] = {{0, 0, 1},   {-20, -2, 3}, {0x2C, 4, 3}, {-12, -1, 3},
                            {32, 1, 1},  {8, 1, 4},    {-0x40, -2, 1}, {0x54, 8, 3}};
    for (const auto &c : cases) {
        int32_t got[2];
        ciff_canon_ev((int16_t)c[0], got);
        EXPECT_EQ(got[0], c[1]) << c[0];
        EXPECT_EQ(got[1], c[2]) << c[0];
    }
}
