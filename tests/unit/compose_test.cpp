// The three DNG directories composed from hand-set LibRaw fields and a
// hand-filled plan: presence rules, value rules and saturation of values a
// crafted file chooses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/plan.h"
#include "dng/write_inputs.h"
#include "dng/compose.h"

namespace {

// Returns the first entry with the tag, or null, which the presence checks below rely on. The
// pointer leads into the directory, so it must be fetched again after each compose(), which
// empties and refills the entries.
const TiffEntry *find(const TiffDir &d, uint16_t tag) {
    for (int i = 0; i < d.count; i++)
        if (d.entries[i].tag == tag) return &d.entries[i];
    return nullptr;
}

// Values of an entry decoded from its big-endian payload; rationals as
// numerator, denominator pairs.
std::vector<int64_t> values(const TiffEntry *e) {
    // The entry must not be null. Its length counts bytes, not values, so the loops step by the
    // size of one value: a rational of 8 bytes adds two numbers to the result.
    std::vector<int64_t> v;
    const uint8_t *p = e->data;
    auto u32 = [](const uint8_t *q) {
        return (uint32_t)q[0] << 24 | (uint32_t)q[1] << 16 | (uint32_t)q[2] << 8 | q[3];
    };
    switch (e->type) {
    case 1: case 7: for (uint32_t i = 0; i < e->length; i++) v.push_back(p[i]); break;
    case 3: for (uint32_t i = 0; i < e->length; i += 2) v.push_back(p[i] << 8 | p[i + 1]); break;
    case 4: case 5: for (uint32_t i = 0; i < e->length; i += 4) v.push_back(u32(p + i)); break;
    // The cast to int32_t brings the sign back: the bytes FF FF F6 3C become -2500 instead of
    // 4294964796.
    case 10: for (uint32_t i = 0; i < e->length; i += 4) v.push_back((int32_t)u32(p + i)); break;
    // A type without a case here fails the test but still returns, with an empty list.
    default: ADD_FAILURE() << "type " << e->type;
    }
    return v;
}

// The stored length has to include the closing zero byte and nothing after it, so "Canon" must
// have length 6.
std::string text(const TiffEntry *e) {
    EXPECT_EQ(e->type, 2);
    EXPECT_EQ(e->length, strlen(reinterpret_cast<char *>(e->data)) + 1);
    return reinterpret_cast<char *>(e->data);
}

using V = std::vector<int64_t>;

// Holds one complete set of inputs that each test alters before calling compose(). Member order
// matters: im refers into raw, which must be built first, and layout points at the offsets and
// counts arrays of this same object, so a copied Composer would still use the arrays of the one it
// came from.
struct Composer {
    std::unique_ptr<LibRaw> raw{new LibRaw(0)};
    DngPlan plan = {};
    uint32_t offsets[3] = {0, 0, 0};
    // Byte counts of the strips for the plan below: 25 rows in strips of 10 give 10, 10 and 5
    // rows, and 6000 samples of 2 bytes make 120000, 120000 and 60000.
    uint32_t counts[3] = {120000, 120000, 60000};
    DngLayout layout = {250, 166, 0, 0, 10, 0, 0, 3, offsets, counts};
    TiffDir dirs[3];
    std::string source = "/a/b/IMG_1.RAW";
    WriteInputs inputs = {nullptr, 0, nullptr, 0};
    libraw_data_t &im = raw->imgdata;

    Composer() {
        for (TiffDir &d : dirs) tiff_dir_init(&d);
        strcpy(im.idata.make, "Canon");
        strcpy(im.idata.model, "EOS Test");
        im.sizes.pixel_aspect = 1;
        plan.width = 6000;
        plan.height = 25;
        plan.cfa_rows = plan.cfa_cols = 2;
        plan.cfa[0][0] = 0; plan.cfa[0][1] = 1; plan.cfa[1][0] = 1; plan.cfa[1][1] = 2;
        plan.black_rows = plan.black_cols = 2;
        plan.black[0] = 1020; plan.black[1] = 1024; plan.black[2] = 1024; plan.black[3] = 1028;
        plan.white = 16383;
        plan.matrix_count = 2;
        // The last coefficient becomes 0.1 * 8 = 0.8, which the matrix test looks for as
        // 8000/10000; the first two are replaced just below so that a negative value is covered
        // too.
        for (int k = 0; k < 9; k++) plan.matrix[0][k] = plan.matrix[1][k] = 0.1 * k;
        plan.matrix[0][0] = 0.5;
        plan.matrix[0][1] = -0.25;
        plan.illuminant[0] = 17;
        plan.illuminant[1] = 21;
        plan.has_neutral = 1;
        // The third neutral value is below zero on purpose: it is stored as unsigned and must come
        // out as 0.
        plan.neutral[0] = 0.5; plan.neutral[1] = 1; plan.neutral[2] = -0.1;
    }
    ~Composer() {
        for (TiffDir &d : dirs) tiff_dir_free(&d);
    }
    // Starts from empty directories, so an entry left by an earlier call cannot satisfy or spoil a
    // presence check. The offset is carried across the free because tests set it beforehand and
    // expect it in the pointers stored in the first directory.
    void compose() {
        for (TiffDir &d : dirs) {
            uint32_t keep = d.offset;
            tiff_dir_free(&d);
            d.offset = keep;
        }
        // Taken anew on each call, since a test may assign another string to source and the old
        // character pointer would then no longer hold.
        inputs.source = source.c_str();
        EXPECT_EQ(compose_directories(raw.get(), &plan, &inputs, &layout, &dirs[0], &dirs[1],
                                      &dirs[2]),
                  0);
    }
    const TiffEntry *ifd0(uint16_t t) const { return find(dirs[0], t); }
    const TiffEntry *exif(uint16_t t) const { return find(dirs[1], t); }
    const TiffEntry *rawd(uint16_t t) const { return find(dirs[2], t); }
};

}  // namespace

TEST(Compose, FirstDirectoryFixedTagsAndLayout) {
    Composer c;
    // Three different offsets, so that two pointers exchanged by mistake would show in tags 273,
    // 330 and 34665.
    c.dirs[1].offset = 1000;
    c.dirs[2].offset = 2000;
    c.layout.preview_offset = 3000;
    c.compose();
    // The preview of 250 by 166 pixels with three 8-bit samples is one strip, hence 166 rows per
    // strip and 250 * 166 * 3 = 124500 bytes. Round brackets matter in V(16, 0): they make sixteen
    // zeros, where braces would make the two values 16 and 0.
    struct Case { uint16_t tag; uint16_t type; V v; } cases[] = {
        {254, 4, {1}}, {256, 4, {250}}, {257, 4, {166}}, {258, 3, {8, 8, 8}}, {259, 3, {1}},
        {262, 3, {2}}, {273, 4, {3000}}, {277, 3, {3}}, {278, 4, {166}}, {279, 4, {250 * 166 * 3}},
        {284, 3, {1}}, {330, 4, {2000}}, {34665, 4, {1000}}, {50706, 1, {1, 4, 0, 0}},
        {50707, 1, {1, 1, 0, 0}}, {50778, 3, {17}}, {50779, 3, {21}},
        {51111, 1, V(16, 0)},  // NewRawImageDigest: patched once the image is written
    };
    for (const Case &k : cases) {
        const TiffEntry *e = c.ifd0(k.tag);
        ASSERT_NE(e, nullptr) << k.tag;
        EXPECT_EQ(e->type, k.type) << k.tag;
        EXPECT_EQ(values(e), k.v) << k.tag;
    }
    EXPECT_EQ(text(c.ifd0(271)), "Canon");
    EXPECT_EQ(text(c.ifd0(272)), "EOS Test");
    EXPECT_EQ(text(c.ifd0(305)), "kalvenor 1.0d3");
    // The count includes the closing zero: 14 characters plus one.
    EXPECT_EQ(c.ifd0(305)->count, 15);
    // With no unique name from LibRaw, the value is make and model joined by a space; once the
    // field is filled further down, it takes precedence. The file name tag keeps only what follows
    // the last slash.
    EXPECT_EQ(text(c.ifd0(50708)), "Canon EOS Test");
    EXPECT_EQ(text(c.ifd0(50827)), "IMG_1.RAW");
    // Nothing in the default inputs supplies a time, an artist, a baseline exposure or a packet,
    // and a tag without a source is left out rather than written empty.
    for (uint16_t absent : {306, 315, 50730, 700}) EXPECT_EQ(c.ifd0(absent), nullptr) << absent;

    strcpy(c.im.color.UniqueCameraModel, "Canon EOS Unique");
    strcpy(c.im.other.artist, "Someone");
    c.source = "plain.cr2";
    c.compose();
    EXPECT_EQ(text(c.ifd0(50708)), "Canon EOS Unique");
    EXPECT_EQ(text(c.ifd0(315)), "Someone");
    EXPECT_EQ(text(c.ifd0(50827)), "plain.cr2");
}

// Offsets can only be known once the directory sizes are, so composing again with real offsets
// must not change any size; otherwise the offsets worked out from the first pass would point to
// the wrong places.
TEST(Compose, SecondPassKeepsSizes) {
    Composer c;
    c.compose();
    int32_t sizes[3];
    for (int i = 0; i < 3; i++) sizes[i] = tiff_dir_size(&c.dirs[i]);
    c.dirs[1].offset = 500;
    c.dirs[2].offset = 700;
    c.layout.preview_offset = 1200;
    // These writes reach the composer without touching layout, which holds a pointer to this
    // array.
    for (uint32_t i = 0; i < 3; i++) c.offsets[i] = 200000 + 120000 * i;
    // Called directly and not through compose(), so the directories still hold the entries of the
    // first pass. Equal sizes then show that a second pass does not pile up entries.
    compose_directories(c.raw.get(), &c.plan, &c.inputs, &c.layout, &c.dirs[0], &c.dirs[1],
                        &c.dirs[2]);
    for (int i = 0; i < 3; i++) EXPECT_EQ(tiff_dir_size(&c.dirs[i]), sizes[i]) << i;
    EXPECT_EQ(values(c.rawd(273)), (V{200000, 320000, 440000}));
    EXPECT_EQ(values(c.ifd0(330)), V{700});
}

TEST(Compose, Orientation) {
    // Pairs of LibRaw flip and expected TIFF orientation. Flips 0 to 7 are codes, while larger or
    // negative ones are angles taken modulo 360: -90 is the same as 270 and gives 8, and 3690 is
    // the same as 90 and gives 6.
    const int table[][2] = {{0, 1}, {1, 2}, {2, 4}, {3, 3}, {4, 5}, {5, 8}, {6, 6}, {7, 7},
                            {90, 6}, {180, 3}, {270, 8}, {-90, 8}, {3600 + 90, 6}};
    Composer c;
    for (const auto &row : table) {
        c.im.sizes.flip = row[0];
        c.compose();
        EXPECT_EQ(values(c.ifd0(274)), V{row[1]}) << "flip " << row[0];
    }
}

TEST(Compose, ExifShootingData) {
    Composer c;
    c.compose();
    ASSERT_EQ(c.dirs[1].count, 1);  // ExifVersion alone
    EXPECT_EQ(c.exif(36864)->type, 7);
    EXPECT_EQ(values(c.exif(36864)), (V{'0', '2', '2', '0'}));

    c.im.other.aperture = 2.8f;
    c.im.other.focal_len = 50;
    c.im.other.iso_speed = 100;
    c.im.other.timestamp = 1700000000;
    c.compose();
    // Aperture and focal length are kept in tenths, so 2.8 becomes 28/10 and 50 becomes 500/10,
    // without reducing the fraction.
    EXPECT_EQ(values(c.exif(33437)), (V{28, 10}));
    EXPECT_EQ(values(c.exif(37386)), (V{500, 10}));
    EXPECT_EQ(values(c.exif(34855)), V{100});
    // The expected text is the timestamp read as UTC, and the same string has to appear in the
    // first directory.
    EXPECT_EQ(text(c.exif(36867)), "2023:11:14 22:13:20");
    EXPECT_EQ(text(c.ifd0(306)), "2023:11:14 22:13:20");

    // Below one second, a time whose reciprocal is close to a whole number is stored as 1/n: 0.004
    // gives 1/250. Other times are stored in ten-thousandths: 1/0.3 is 3.33, so 0.3 gives
    // 3000/10000. One third as a float is not exact, so the comparison with a whole number needs
    // some tolerance.
    struct Case { float shutter; V v; } times[] = {
        {0.004f, {1, 250}}, {0.3f, {3000, 10000}}, {2.5f, {25000, 10000}},
        {1.0f / 3.0f, {1, 3}}, {1.0f, {10000, 10000}}, {1 / 8000.0f, {1, 8000}},
    };
    for (const Case &t : times) {
        c.im.other.shutter = t.shutter;
        c.compose();
        ASSERT_NE(c.exif(33434), nullptr);
        EXPECT_EQ(values(c.exif(33434)), t.v) << t.shutter;
    }
}

TEST(Compose, MatricesNeutralAndBaseline) {
    Composer c;
    c.compose();
    V m1 = values(c.ifd0(50721));
    // Nine signed rationals make 18 numbers. The check has to stop the test, because the lines
    // below index up to 17.
    ASSERT_EQ(m1.size(), 18u);
    EXPECT_EQ(c.ifd0(50721)->type, 10);
    EXPECT_EQ((V{m1[0], m1[1], m1[2], m1[3], m1[16], m1[17]}),
              (V{5000, 10000, -2500, 10000, 8000, 10000}));
    // Neutral values are in millionths, finer than the ten-thousandths of the matrix; the negative
    // third one is held at 0.
    EXPECT_EQ(values(c.ifd0(50728)), (V{500000, 1000000, 1000000, 1000000, 0, 1000000}));

    // With one matrix, the second matrix and its illuminant must disappear together, while the
    // first pair stays.
    c.plan.matrix_count = 1;
    c.plan.has_neutral = 0;
    c.inputs.baseline_exposure = -0.5;
    c.compose();
    EXPECT_NE(c.ifd0(50721), nullptr);
    EXPECT_NE(c.ifd0(50778), nullptr);
    for (uint16_t absent : {50722, 50779, 50728, 700}) EXPECT_EQ(c.ifd0(absent), nullptr);
    EXPECT_EQ(values(c.ifd0(50730)), (V{-50, 100}));  // present without a packet

    const char packet[] = "<x:xmpmeta/>";
    c.inputs.xmp = packet;
    // The length leaves out the closing zero, so the stored packet has no terminator and is
    // compared by length further down.
    c.inputs.xmp_length = (int)strlen(packet);
    c.plan.matrix_count = 0;
    // A baseline exposure of 0 means no tag at all, just as a matrix count of 0 removes the first
    // matrix and its illuminant.
    c.inputs.baseline_exposure = 0;
    c.compose();
    for (uint16_t absent : {50721, 50778, 50730}) EXPECT_EQ(c.ifd0(absent), nullptr);
    ASSERT_NE(c.ifd0(700), nullptr);
    EXPECT_EQ(c.ifd0(700)->type, 1);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(c.ifd0(700)->data), c.ifd0(700)->length),
              packet);
}

TEST(Compose, RawDirectoryModes) {
    Composer c;
    c.compose();
    struct Case { uint16_t tag; V v; } mode0[] = {
        {254, {0}}, {256, {6000}}, {257, {25}}, {258, {16}}, {259, {1}}, {262, {32803}},
        {273, {0, 0, 0}}, {277, {1}}, {278, {10}}, {279, {120000, 120000, 60000}}, {284, {1}},
        {33421, {2, 2}}, {33422, {0, 1, 1, 2}}, {50710, {0, 1, 2}}, {50711, {1}},
        {50713, {2, 2}}, {50714, {1020, 1024, 1024, 1028}}, {50717, {16383}},
    };
    for (const Case &k : mode0) {
        ASSERT_NE(c.rawd(k.tag), nullptr) << k.tag;
        EXPECT_EQ(values(c.rawd(k.tag)), k.v) << k.tag;
    }
    // The table above has 18 rows, so together with this count it proves that no further tag was
    // written.
    EXPECT_EQ(c.dirs[2].count, 18);
    // Equal levels are stated once.
    for (int i = 0; i < 4; i++) c.plan.black[i] = 512;
    c.compose();
    EXPECT_EQ(values(c.rawd(50713)), (V{1, 1}));
    EXPECT_EQ(values(c.rawd(50714)), V{512});
    // Only the fourth level differs (1020, 1020, 1020, 1024), so comparing just the first few
    // levels would wrongly shrink the pattern to a single value.
    for (int i = 0; i < 4; i++) c.plan.black[i] = 1020 + 4 * (i == 3);
    c.compose();
    EXPECT_EQ(values(c.rawd(50713)), (V{2, 2}));
    for (uint16_t absent : {322, 323, 324, 325}) EXPECT_EQ(c.rawd(absent), nullptr) << absent;

    // In mode 1 black is stated as 0 for three samples per pixel and white is lowered to match:
    // 16383 - 1020 = 15363, taken from the level 1020 and not from the fourth one, 1024. The tags
    // that describe the mosaic go away.
    c.plan.mode = 1;
    c.compose();
    EXPECT_EQ(values(c.rawd(258)), (V{16, 16, 16}));
    EXPECT_EQ(values(c.rawd(262)), V{34892});
    EXPECT_EQ(values(c.rawd(277)), V{3});
    EXPECT_EQ(values(c.rawd(50714)), (V{0, 0, 0}));
    EXPECT_EQ(values(c.rawd(50717)), (V{15363, 15363, 15363}));
    for (uint16_t absent : {33421, 33422, 50710, 50711, 50713, 50718})
        EXPECT_EQ(c.rawd(absent), nullptr) << absent;
}

TEST(Compose, RawDirectoryTiles) {
    Composer c;
    // Four chunks need arrays of their own, since those in Composer have room for three. They must
    // outlive each compose() below, as layout only points to them.
    uint32_t offsets[4] = {0, 0, 0, 0}, counts[4] = {0, 0, 0, 0};
    c.layout.tiled = 1;
    c.layout.tile_width = 256;
    c.layout.tile_length = 240;
    c.layout.chunk_count = 4;
    c.layout.chunk_offsets = offsets;
    c.layout.chunk_byte_counts = counts;
    // Both modes must swap the strip tags for the tile tags and state compression 7 in place of 1.
    for (int mode : {0, 1}) {
        c.plan.mode = mode;
        c.compose();
        struct Case { uint16_t tag; uint16_t type; V v; } cases[] = {
            {259, 3, {7}}, {322, 4, {256}}, {323, 4, {240}}, {324, 4, {0, 0, 0, 0}},
            {325, 4, {0, 0, 0, 0}},
        };
        for (const Case &k : cases) {
            ASSERT_NE(c.rawd(k.tag), nullptr) << k.tag;
            EXPECT_EQ(c.rawd(k.tag)->type, k.type) << k.tag;
            EXPECT_EQ(values(c.rawd(k.tag)), k.v) << k.tag;
        }
        for (uint16_t absent : {273, 278, 279}) EXPECT_EQ(c.rawd(absent), nullptr) << absent;
    }
}

TEST(Compose, DefaultScale) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // An aspect above 1 stretches the first factor and one below 1 stretches the second by its
    // reciprocal: 0.5 gives 1 and 2. Square, zero, negative and NaN aspects give no tag, and
    // extreme ones stop at the largest 32-bit value.
    struct Case { double aspect; V v; } cases[] = {
        {1, {}}, {0, {}}, {-2, {}}, {nan, {}},
        {2, {20000, 10000, 10000, 10000}}, {0.5, {10000, 10000, 20000, 10000}},
        {1e300, {4294967295, 10000, 10000, 10000}}, {1e-300, {10000, 10000, 4294967295, 10000}},
    };
    Composer c;
    for (const Case &k : cases) {
        c.im.sizes.pixel_aspect = k.aspect;
        c.compose();
        const TiffEntry *e = c.rawd(50718);
        if (k.v.empty()) {
            EXPECT_EQ(e, nullptr) << k.aspect;
        } else {
            ASSERT_NE(e, nullptr) << k.aspect;
            EXPECT_EQ(values(e), k.v) << k.aspect;
        }
    }
}

TEST(Compose, OutOfRangeValuesSaturate) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    Composer c;
    // Converting a floating-point value that does not fit the integer type is undefined in C++, so
    // the limits must be applied before the cast. Signed numerators stop at both ends of int32,
    // unsigned ones at the top of uint32, and NaN becomes 0.
    c.plan.matrix[0][0] = 1e12;
    c.plan.matrix[0][1] = -1e12;
    c.plan.matrix[0][2] = nan;
    c.plan.neutral[0] = 1e10;
    c.plan.neutral[1] = nan;
    c.im.other.aperture = 1e30f;
    c.im.other.focal_len = inf;
    c.im.other.iso_speed = 1e30f;
    c.im.other.shutter = 1e30f;
    c.compose();
    V m = values(c.ifd0(50721));
    EXPECT_EQ((V{m[0], m[2], m[4]}), (V{INT32_MAX, INT32_MIN, 0}));
    V n = values(c.ifd0(50728));
    EXPECT_EQ((V{n[0], n[2]}), (V{UINT32_MAX, 0}));
    EXPECT_EQ(values(c.exif(33437)), (V{UINT32_MAX, 10}));
    EXPECT_EQ(values(c.exif(37386)), (V{UINT32_MAX, 10}));
    EXPECT_EQ(values(c.exif(34855)), V{65535});
    EXPECT_EQ(values(c.exif(33434)), (V{UINT32_MAX, 10000}));

    // ISO is a 16-bit value rounded to nearest. The cases sit around the limit because 65535.5
    // would round to 65536, which wraps to 0 in 16 bits. An ISO of 0.4 is stored as 0 and the tag
    // stays present.
    struct Iso { float iso; int64_t stored; } isos[] = {
        {65534.4f, 65534}, {65535.0f, 65535}, {65535.5f, 65535}, {65536.0f, 65535}, {0.4f, 0},
    };
    for (const Iso &k : isos) {
        c.im.other.iso_speed = k.iso;
        c.compose();
        EXPECT_EQ(values(c.exif(34855)), V{k.stored}) << k.iso;
    }
    c.im.other.shutter = 1e-30f;  // 1/t does not fit: stored in ten-thousandths
    c.compose();
    EXPECT_EQ(values(c.exif(33434)), (V{0, 10000}));
}
