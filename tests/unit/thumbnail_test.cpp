// Thumbnails: which of the listed embedded images is tried first, the
// area-averaging reduction and the turning, the bounded decoder of embedded
// JPEGs, and kalvenor_thumbnail over the real samples (embedded image or
// rendering), turned fixtures, damaged embedded images, files that cannot be
// read and output that cannot be written. Every thumbnail is read back by the
// tests' own JPEG decoder, and an embedded one is compared with the image
// LibRaw itself unpacks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "convert/thumbnail_choice.h"
#include "core/libraw_compat.h"
#include "picture/jpeg_reduce.h"
#include "picture/jpeg_encode.h"
#include "picture/rgb_image.h"
#include "dng_fixture.h"
#include "jpeg_decode.h"
#include "kalvenor.h"
#include "test_env.h"

namespace {

const char kCr2[] = "/usr/share/doc/rawtran/IMG_5952.CR2";

struct Thumb {
    int result = -1;
    std::string message;
    DecodedJpeg image;  // read back by the tests' decoder
};

Thumb thumbnail(const std::string &source, int english = 1) {
    TempDir dir;
    std::string out = dir.file("thumb.jpg");
    int fd = open(out.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
    EXPECT_GE(fd, 0);
    kalvenor_set_english(english);
    char message[512] = "";
    Thumb t;
    t.result = kalvenor_thumbnail(source.c_str(), fd, "thumb.jpg", message, sizeof message);
    close(fd);
    t.message = message;
    std::string bytes = read_file(out);
    if (t.result == 0) {
        EXPECT_TRUE(jpeg_decode(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(),
                                &t.image))
            << source;
        EXPECT_EQ(t.image.components, 3);
    }
    return t;
}

// The means of an n x n grid of cells over an RGB image: the picture's
// layout, whatever its size.
std::vector<double> grid(const uint8_t *rgb, uint32_t w, uint32_t h, int n = 4) {
    std::vector<double> sum(n * n * 3, 0), count(n * n, 0);
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            int cell = (int)(y * n / h) * n + (int)(x * n / w);
            count[cell]++;
            for (int k = 0; k < 3; k++) sum[cell * 3 + k] += rgb[((size_t)y * w + x) * 3 + k];
        }
    for (int i = 0; i < n * n * 3; i++) sum[i] /= count[i / 3];
    return sum;
}

// The grid of an image turned upright by a LibRaw flip code, written out
// case by case.
std::vector<double> turned(const std::vector<double> &g, int flip, int n = 4) {
    std::vector<double> t(g.size());
    for (int r = 0; r < n; r++)
        for (int c = 0; c < n; c++) {
            int sr = r, sc = c;                   // 0: as it is
            if (flip == 3) sr = n - 1 - r, sc = n - 1 - c;
            if (flip == 6) sr = n - 1 - c, sc = r;  // a quarter turn clockwise
            if (flip == 5) sr = c, sc = n - 1 - r;  // counter-clockwise
            for (int k = 0; k < 3; k++) t[(r * n + c) * 3 + k] = g[(sr * n + sc) * 3 + k];
        }
    return t;
}

double largest_difference(const std::vector<double> &a, const std::vector<double> &b) {
    double d = 0;
    for (size_t i = 0; i < a.size(); i++) d = std::max(d, std::fabs(a[i] - b[i]));
    return d;
}

// The grid of embedded image `index` as LibRaw unpacks it, read by the
// tests' decoder.
std::vector<double> embedded_grid(const std::string &path, int index, int *flip) {
    std::unique_ptr<LibRaw> p(new LibRaw(0));
    EXPECT_EQ(p->open_file(path.c_str()), LIBRAW_SUCCESS);
    EXPECT_EQ(p->unpack_thumb_ex(index), LIBRAW_SUCCESS);
    *flip = p->imgdata.sizes.flip;
    const libraw_thumbnail_t &t = p->imgdata.thumbnail;
    if (t.tformat == LIBRAW_THUMBNAIL_JPEG) {
        DecodedJpeg d;
        EXPECT_TRUE(jpeg_decode(reinterpret_cast<const uint8_t *>(t.thumb), t.tlength, &d));
        return grid(d.rgb.data(), d.width, d.height);
    }
    EXPECT_EQ(t.tformat, LIBRAW_THUMBNAIL_BITMAP);
    EXPECT_EQ(t.tcolors, 3);
    return grid(reinterpret_cast<const uint8_t *>(t.thumb), t.twidth, t.theight);
}

double spread(const DecodedJpeg &d) {
    double mean = 0, sq = 0;
    for (uint8_t v : d.rgb) mean += v;
    mean /= d.rgb.size();
    for (uint8_t v : d.rgb) sq += (v - mean) * (v - mean);
    return std::sqrt(sq / d.rgb.size());
}

libraw_thumbnail_item_t item(int format, int w, int h, unsigned length, int64_t offset) {
    libraw_thumbnail_item_t t;
    memset(&t, 0, sizeof t);
    t.tformat = (LibRaw_internal_thumbnail_formats)format;
    t.twidth = (ushort)w;
    t.theight = (ushort)h;
    t.tlength = length;
    t.toffset = offset;
    return t;
}

RgbImage image_of(uint32_t w, uint32_t h, const std::vector<uint8_t> &values) {
    RgbImage im;
    EXPECT_EQ(rgb_alloc(&im, w, h), 0);
    memcpy(im.pixels, values.data(), values.size());
    return im;
}

// A grey JPEG, written with libjpeg directly.
std::string grey_jpeg(uint32_t w, uint32_t h) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(w);
    for (uint32_t y = 0; y < h; y++) {
        for (uint32_t x = 0; x < w; x++) row[x] = (uint8_t)(x * 255 / w);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::string s(reinterpret_cast<char *>(buffer), size);
    free(buffer);
    return s;
}

// A fixture whose left half is bright and right half dark, taken with the
// camera turned as orientation says.
FixtureSpec halves(int orientation) {
    FixtureSpec spec;
    spec.width = 512;
    spec.height = 384;
    spec.orientation = orientation;
    spec.samples.resize((size_t)spec.width * spec.height);
    for (int y = 0; y < spec.height; y++)
        for (int x = 0; x < spec.width; x++)
            spec.samples[(size_t)y * spec.width + x] = x < spec.width / 2 ? 12000 : 500;
    return spec;
}

}  // namespace

TEST(ThumbnailChoice, SmallestLargeEnoughFirstThenTheLargerOfTheRest) {
    libraw_thumbnail_list_t list;
    memset(&list, 0, sizeof list);
    const int jpeg = LIBRAW_INTERNAL_THUMBNAIL_JPEG, ppm = LIBRAW_INTERNAL_THUMBNAIL_PPM;
    list.thumblist[0] = item(jpeg, 1728, 1152, 373174, 83355);
    list.thumblist[1] = item(jpeg, 160, 120, 6555, 76800);
    list.thumblist[2] = item(jpeg, 384, 256, 294912, 456529);
    list.thumblist[3] = item(ppm, 8, 8, 192, 1000);            // a placeholder bitmap
    list.thumblist[4] = item(jpeg, 0, 0, 29000, 2000);         // size unknown
    list.thumblist[5] = item(jpeg, 4000, 3000, 5000000, 900000);  // past the end of the file
    list.thumblist[6] = item(ppm, 160, 120, 57600, 3000);
    list.thumblist[7] = item(jpeg, 640, 480, 0, 4000);         // nothing there
    list.thumbcount = 8;
    int order[LIBRAW_THUMBNAIL_MAXCOUNT];
    int n = thumb_candidates(&list, 1000000, order);
    EXPECT_EQ(std::vector<int>(order, order + n), (std::vector<int>{2, 0, 1, 6, 4}));

    // A JPEG listed as tiny is tried (its header decides); no offset, a
    // huge length or a count beyond the list are not trusted.
    memset(&list, 0, sizeof list);
    list.thumblist[0] = item(jpeg, 8, 8, 10785, 1536);
    list.thumblist[1] = item(jpeg, 1024, 683, 57901, 0);
    list.thumblist[2] = item(jpeg, 1024, 683, THUMB_MAX_BYTES + 1, 100);
    list.thumblist[3] = item(ppm, 6000, 4000, 0, 100);  // 72 MB of pixels, no length listed
    list.thumblist[4] = item(ppm, 400, 300, 0, 100);
    list.thumbcount = 1000;
    n = thumb_candidates(&list, (uint64_t)1 << 40, order);
    EXPECT_EQ(std::vector<int>(order, order + n), (std::vector<int>{4, 0}));
    list.thumbcount = 0;
    EXPECT_EQ(thumb_candidates(&list, 1000000, order), 0);
}

TEST(RgbImage, ReductionAveragesTheAreaEachPixelCovers) {
    struct Size {
        uint32_t w, h, side, ew, eh;
    } sizes[] = {
        {4000, 3000, 256, 256, 192}, {3000, 4000, 256, 192, 256}, {100, 50, 256, 100, 50},
        {5000, 1, 256, 256, 1},      {1728, 1152, 256, 256, 171}, {257, 256, 256, 256, 255},
    };
    for (const Size &s : sizes) {
        uint32_t w = 0, h = 0;
        rgb_fit_size(s.w, s.h, s.side, &w, &h);
        EXPECT_EQ(w, s.ew) << s.w << "x" << s.h;
        EXPECT_EQ(h, s.eh) << s.w << "x" << s.h;
    }
    // 3 to 2: each output pixel covers one and a half input pixels.
    RgbImage in = image_of(3, 1, {0, 0, 0, 90, 90, 90, 180, 180, 180}), out;
    ASSERT_EQ(rgb_fit(&in, 2, &out), 0);
    ASSERT_EQ(out.width, 2u);
    ASSERT_EQ(out.height, 1u);
    EXPECT_EQ(std::vector<uint8_t>(out.pixels, out.pixels + 6),
              (std::vector<uint8_t>{30, 30, 30, 150, 150, 150}));
    rgb_free(&out);
    rgb_free(&in);
    // A flat image stays flat at any ratio; one that fits is copied.
    std::vector<uint8_t> flat;
    for (int i = 0; i < 1001 * 333; i++) flat.insert(flat.end(), {10, 200, 255});
    in = image_of(1001, 333, flat);
    ASSERT_EQ(rgb_fit(&in, 256, &out), 0);
    EXPECT_EQ(out.width, 256u);
    EXPECT_EQ(out.height, 85u);
    for (uint32_t i = 0; i < out.width * out.height; i++)
        ASSERT_EQ(std::vector<uint8_t>(out.pixels + 3 * i, out.pixels + 3 * i + 3),
                  (std::vector<uint8_t>{10, 200, 255}));
    rgb_free(&out);
    ASSERT_EQ(rgb_fit(&in, 2000, &out), 0);
    EXPECT_EQ(memcmp(out.pixels, in.pixels, flat.size()), 0);
    rgb_free(&out);
    rgb_free(&in);
    rgb_free(&in);  // harmless twice
}

TEST(RgbImage, FlipCodesTurnAsLibRawDoes) {
    // 0 1 2
    // 3 4 5    (one value per pixel, in all three channels)
    std::vector<uint8_t> v;
    for (uint8_t i = 0; i < 6; i++) v.insert(v.end(), {i, i, i});
    RgbImage in = image_of(3, 2, v);
    struct Case {
        int flip;
        uint32_t w, h;
        std::vector<uint8_t> pixels;  // rows top to bottom
    } cases[] = {
        {0, 3, 2, {0, 1, 2, 3, 4, 5}},
        {1, 3, 2, {2, 1, 0, 5, 4, 3}},  // mirrored
        {2, 3, 2, {3, 4, 5, 0, 1, 2}},  // upside down
        {3, 3, 2, {5, 4, 3, 2, 1, 0}},  // half a turn
        {4, 2, 3, {0, 3, 1, 4, 2, 5}},  // transposed
        {5, 2, 3, {2, 5, 1, 4, 0, 3}},  // a quarter turn counter-clockwise
        {6, 2, 3, {3, 0, 4, 1, 5, 2}},  // clockwise
        {7, 2, 3, {5, 2, 4, 1, 3, 0}},
        {9, 3, 2, {0, 1, 2, 3, 4, 5}},  // no such code: as it is
    };
    for (const Case &c : cases) {
        RgbImage out;
        ASSERT_EQ(rgb_orient(&in, c.flip, &out), 0);
        EXPECT_EQ(out.width, c.w) << c.flip;
        EXPECT_EQ(out.height, c.h) << c.flip;
        std::vector<uint8_t> got;
        for (uint32_t i = 0; i < out.width * out.height; i++) got.push_back(out.pixels[3 * i]);
        EXPECT_EQ(got, c.pixels) << c.flip;
        rgb_free(&out);
    }
    rgb_free(&in);
}

TEST(JpegDecode, ReducesByTheDctAndRefusesWhatLibjpegFindsFaultWith) {
    std::vector<uint8_t> rgb;
    for (uint32_t y = 0; y < 683; y++)
        for (uint32_t x = 0; x < 1024; x++)
            rgb.insert(rgb.end(), {(uint8_t)(x / 4), (uint8_t)(y * 255 / 683), 128});
    JpegImage jpeg;
    ASSERT_EQ(jpeg_encode_rgb(rgb.data(), 1024, 683, 90, &jpeg), 0);
    std::string good(reinterpret_cast<char *>(jpeg.data), jpeg.size);
    jpeg_image_free(&jpeg);
    auto decode = [](const std::string &s, uint32_t side, uint64_t max_pixels, RgbImage *out) {
        return jpeg_decode_reduced(reinterpret_cast<const uint8_t *>(s.data()), s.size(), side,
                                   max_pixels, out);
    };
    struct Size {
        uint32_t side, w, h;
    } sizes[] = {{256, 256, 171}, {100, 128, 86}, {257, 512, 342}, {2000, 1024, 683}};
    for (const Size &s : sizes) {
        RgbImage out;
        ASSERT_EQ(decode(good, s.side, 1 << 20, &out), JPEG_DECODE_OK) << s.side;
        EXPECT_EQ(out.width, s.w);
        EXPECT_EQ(out.height, s.h);
        // The picture itself, reduced: the gradient's means per cell.
        std::vector<double> expected = grid(rgb.data(), 1024, 683), got = grid(out.pixels, out.width, out.height);
        EXPECT_LT(largest_difference(expected, got), 3.0) << s.side;
        rgb_free(&out);
    }
    // Grey streams come out as RGB.
    RgbImage out;
    ASSERT_EQ(decode(grey_jpeg(600, 400), 256, 1 << 20, &out), JPEG_DECODE_OK);
    EXPECT_EQ(out.width, 300u);
    EXPECT_EQ(out.pixels[3 * 200], out.pixels[3 * 200 + 2]);
    rgb_free(&out);

    std::mt19937 noise(7);
    std::string scrambled = good;
    for (size_t i = good.size() / 3; i < good.size() / 3 + 4000; i++) scrambled[i] = (char)noise();
    struct Bad {
        const char *what;
        std::string bytes;
        uint64_t max_pixels;
    } bad[] = {
        {"cut in half", good.substr(0, good.size() / 2), 1 << 20},
        {"cut after the header", good.substr(0, 700), 1 << 20},
        {"scan data scrambled", scrambled, 1 << 20},
        {"more pixels than allowed", good, 1024 * 683 - 1},
        {"no JPEG at all", std::string(5000, '\0'), 1 << 20},
        {"three bytes", good.substr(0, 3), 1 << 20},
    };
    for (const Bad &b : bad) {
        out.pixels = reinterpret_cast<uint8_t *>(1);
        EXPECT_EQ(decode(b.bytes, 256, b.max_pixels, &out), JPEG_DECODE_BAD) << b.what;
        EXPECT_EQ(out.pixels, nullptr) << b.what;
        EXPECT_EQ(out.width, 0u) << b.what;
    }
}

TEST(Thumbnail, RealSamplesGiveTheirEmbeddedImageOrARendering) {
    struct Case {
        std::string path;
        int result;
        uint32_t width, height;  // of the thumbnail
        int embedded;            // the index LibRaw lists it under; -1: rendered
    } cases[] = {
        {kCr2, 0, 256, 171, 0},                                // the 1728 x 1152 JPEG, not the 384 x 256 RGB strip
        {sample_path("hb_RAW_NIKON_D1.NEF"), 0, 160, 120, 0},  // a bitmap
        {sample_path("imagemeta_CRW.CRW"), 0, 256, 171, 0},
        {sample_path("bepim_sample.arw"), 0, 160, 120, 0},     // its raw data is cut short
        {sample_path("bepim_sample.dng"), 0, 128, 96, 0},
        {sample_path("exiftool_FujiFilm.raf"), 0, 160, 120, 0},      // does not convert
        {sample_path("photoprism_canon_eos_6d.dng"), 0, 256, 171, 0},  // nor does this one
        {sample_path("exiv2_Canon-R6-pruned.CR3"), 0, 256, 171, 1},  // the full preview is missing
        {sample_path("filetype_fixture.cr3"), 0, 120, 160, 0},       // held upright
        {sample_path("tinydng_colorchart.dng"), 0, 256, 171, -1},    // nothing embedded
        {sample_path("exiftool_DNG.dng"), 3, 0, 0, -1},  // an 8 x 8 placeholder and no image data
        {sample_path("exiv2_IMG_1361.dng"), 2, 0, 0, -1},  // its preview lies past the end; not Bayer
        {sample_path("exiftool_Sigma.x3f"), 2, 0, 0, -1},
    };
    int tried = 0;
    for (const Case &c : cases) {
        if (c.path.empty() || !file_exists(c.path)) continue;
        SCOPED_TRACE(c.path);
        tried++;
        Thumb t = thumbnail(c.path);
        ASSERT_EQ(t.result, c.result) << t.message;
        if (c.result != 0) {
            EXPECT_FALSE(t.message.empty());
            continue;
        }
        EXPECT_EQ(t.image.width, c.width);
        EXPECT_EQ(t.image.height, c.height);
        EXPECT_GT(spread(t.image), 8.0) << "a flat picture";
        if (c.embedded < 0) continue;
        int flip = 0;
        std::vector<double> unturned = embedded_grid(c.path, c.embedded, &flip);
        std::vector<double> source = turned(unturned, flip);
        EXPECT_LT(largest_difference(source, grid(t.image.rgb.data(), t.image.width, t.image.height)),
                  8.0);
    }
    if (tried == 0) GTEST_SKIP() << "no real samples here";
}

TEST(Thumbnail, UprightWhicheverWayTheCameraWasHeld) {
    TempDir dir;
    struct Case {
        int orientation;
        bool portrait;
        int bright;  // where the bright half of the sensor ends up: 0 left, 1 top, 2 right, 3 bottom
    } cases[] = {{1, false, 0}, {3, false, 2}, {6, true, 1}, {8, true, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.orientation);
        std::string raw = dir.file("o" + std::to_string(c.orientation) + ".dng");
        ASSERT_TRUE(fixture_write(raw, halves(c.orientation)));
        // Rendered from the fixture, which embeds nothing; then from the
        // DNG kalvenor makes of it, through its small preview.
        std::string dng = dir.file("k" + std::to_string(c.orientation) + ".dng");
        char message[512] = "";
        ASSERT_EQ(kalvenor_convert(raw.c_str(), dng.c_str(), message, sizeof message), 0) << message;
        for (const std::string &path : {raw, dng}) {
            Thumb t = thumbnail(path);
            ASSERT_EQ(t.result, 0) << t.message;
            EXPECT_EQ(t.image.width, c.portrait ? 192u : 256u) << path;
            EXPECT_EQ(t.image.height, c.portrait ? 256u : 192u) << path;
            std::vector<double> g = grid(t.image.rgb.data(), t.image.width, t.image.height, 2);
            auto luma = [&](int cell) { return g[cell * 3] + g[cell * 3 + 1] + g[cell * 3 + 2]; };
            // Cells: 0 top left, 1 top right, 2 bottom left, 3 bottom right.
            const int bright_cells[4][2] = {{0, 2}, {0, 1}, {1, 3}, {2, 3}};
            const int dark_cells[4][2] = {{1, 3}, {2, 3}, {0, 2}, {0, 1}};
            for (int k = 0; k < 2; k++)
                EXPECT_GT(luma(bright_cells[c.bright][k]), luma(dark_cells[c.bright][k]) + 150) << path;
        }
    }
}

TEST(Thumbnail, DamagedEmbeddedImagesArePassedOver) {
    if (!file_exists(kCr2)) GTEST_SKIP() << kCr2 << " not installed";
    TempDir dir;
    const std::string original = read_file(kCr2);
    std::unique_ptr<LibRaw> p(new LibRaw(0));
    ASSERT_EQ(p->open_file(kCr2), LIBRAW_SUCCESS);
    const libraw_thumbnail_list_t &list = p->imgdata.thumbs_list;
    ASSERT_EQ(list.thumbcount, 3);
    ASSERT_EQ(list.thumblist[0].twidth, 1728);
    ASSERT_EQ(list.thumblist[1].twidth, 160);
    auto scramble = [](std::string &d, const libraw_thumbnail_item_t &t) {
        std::mt19937 noise(11);
        size_t from = (size_t)t.toffset + t.tlength / 3;
        for (size_t i = from; i < from + 4000; i++) d[i] = (char)noise();
    };
    // The large preview damaged: the small thumbnail instead.
    std::string d = original;
    scramble(d, list.thumblist[0]);
    ASSERT_TRUE(write_file(dir.file("one.CR2"), d));
    Thumb t = thumbnail(dir.file("one.CR2"));
    ASSERT_EQ(t.result, 0) << t.message;
    EXPECT_EQ(t.image.width, 160u);
    EXPECT_EQ(t.image.height, 120u);
    // Both damaged, the header of the second: rendered from the raw samples.
    d[list.thumblist[1].toffset + 2] = 0;
    d[list.thumblist[1].toffset + 3] = 0;
    ASSERT_TRUE(write_file(dir.file("both.CR2"), d));
    t = thumbnail(dir.file("both.CR2"));
    ASSERT_EQ(t.result, 0) << t.message;
    EXPECT_EQ(t.image.width, 256u);
    EXPECT_EQ(t.image.height, 171u);
    EXPECT_GT(spread(t.image), 8.0);
    // And the raw samples cut short as well: damaged, no thumbnail.
    d.resize(d.size() * 3 / 4);
    ASSERT_TRUE(write_file(dir.file("cut.CR2"), d));
    t = thumbnail(dir.file("cut.CR2"));
    EXPECT_EQ(t.result, 3);
    EXPECT_EQ(t.message, "The RAW data is incomplete: the file is cut short or its image data is missing");
}

TEST(Thumbnail, FilesThatCannotBeReadAndOutputThatCannotBeWritten) {
    TempDir dir;
    ASSERT_TRUE(write_file(dir.file("text.NEF"), std::string(4000, 't')));
    struct Case {
        std::string path;
        int result;
        const char *en, *ja;
    } cases[] = {
        {dir.file("missing.NEF"), 3, "Cannot read the file", "ファイルを読み込めません"},
        {dir.path(), 3, nullptr, nullptr},
        {dir.file("text.NEF"), 2, "Unsupported file format", nullptr},
    };
    for (const Case &c : cases) {
        for (int english : {1, 0}) {
            Thumb t = thumbnail(c.path, english);
            EXPECT_EQ(t.result, c.result) << c.path;
            EXPECT_FALSE(t.message.empty());
            const char *want = english ? c.en : c.ja;
            if (want) {
                EXPECT_EQ(t.message, want);
            }
        }
    }
    ASSERT_TRUE(fixture_write(dir.file("a.dng"), halves(1)));
    kalvenor_set_english(1);
    char message[512] = "";
    int full = open("/dev/full", O_WRONLY);
    if (full >= 0) {
        EXPECT_EQ(kalvenor_thumbnail(dir.file("a.dng").c_str(), full, "/dev/full", message,
                                     sizeof message),
                  4);
        EXPECT_STREQ(message, "Write failed (please check free disk space): /dev/full");
        close(full);
    }
    EXPECT_EQ(kalvenor_thumbnail(dir.file("a.dng").c_str(), -1, "x.jpg", message, sizeof message), 4);
    EXPECT_STREQ(message, "Cannot create the output file: x.jpg");
    EXPECT_EQ(kalvenor_thumbnail(dir.file("missing").c_str(), -1, "x.jpg", nullptr, 0), 4);
}
