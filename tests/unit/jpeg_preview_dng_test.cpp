// The JPEG preview of -s medium and -s full as readers find it in the DNG:
// exiftool extracts it as PreviewImage, LibRaw's thumbnail reader picks it,
// it decodes at its size in the raw image's orientation (the Orientation
// tag turns it), and at the small preview's scale it shows what the small
// preview shows. Both storages, both modes, synthetic and real sources.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/libraw_compat.h"
#include "dng_fixture.h"
#include "dng_readers.h"
#include "jpeg_decode.h"
#include "kalvenor.h"
#include "command_process.h"
#include "test_env.h"
#include "tiff_reader.h"

namespace {

struct Settings {
    Settings(int preview, bool compress) {
        kalvenor_set_english(1);
        kalvenor_set_preview(preview);
        kalvenor_set_compression(compress);
    }
    ~Settings() {
        kalvenor_set_preview(KALVENOR_PREVIEW_SMALL);
        kalvenor_set_compression(0);
    }
};

// A smooth scene, a ramp of its own in each colour: binning and
// interpolation then agree wherever they sample.
FixtureSpec smooth(FixtureSpec s, int orientation) {
    s.orientation = orientation;
    s.samples.resize((size_t)s.width * s.height);
    for (int y = 0; y < s.height; y++)
        for (int x = 0; x < s.width; x++) {
            int c = fixture_colour(s, y, x);
            double u = (double)x / s.width, v = (double)y / s.height;
            double level = c == 0 ? 0.15 + 0.6 * u : c == 1 ? 0.2 + 0.5 * v : 0.1 + 0.4 * (u + v) / 2;
            s.samples[(size_t)y * s.width + x] = (uint16_t)(level * s.white);
        }
    return s;
}

// The file's first directory, the small preview and the JPEG preview's
// directory and bytes, read by the test's own TIFF reader.
struct Previews {
    uint32_t orientation = 0;
    uint32_t small_width = 0, small_height = 0;
    std::string small;  // RGB
    uint32_t width = 0, height = 0;
    std::string jpeg;
    uint32_t raw_width = 0, tile = 0;  // the raw image's width and CFA repeat
};

bool read_previews(const std::string &path, Previews *p) {
    ReadTiff file;
    ReadIfd ifd0, jpeg;
    std::string error;
    if (!tiffr_load(path, &file, &error) || !tiffr_read_ifd(file, file.first_ifd, &ifd0, &error))
        return false;
    auto one = [&](const ReadIfd &d, uint16_t tag) {
        std::vector<uint32_t> v = tiffr_uints(file, tiffr_find(d, tag));
        return v.empty() ? 0u : v[0];
    };
    std::vector<uint32_t> subs = tiffr_uints(file, tiffr_find(ifd0, 330));
    ReadIfd raw;
    if (subs.size() != 2 || !tiffr_read_ifd(file, subs[0], &raw, &error) ||
        !tiffr_read_ifd(file, subs[1], &jpeg, &error))
        return false;
    p->raw_width = one(raw, 256);
    std::vector<uint32_t> repeat = tiffr_uints(file, tiffr_find(raw, 33421));
    p->tile = repeat.empty() ? 6 : repeat[1];  // a linear DNG comes from six-by-six
    std::vector<ReadExtent> small = tiffr_strips(file, ifd0), strips = tiffr_strips(file, jpeg);
    if (small.size() != 1 || strips.size() != 1) return false;
    p->orientation = one(ifd0, 274);
    p->small_width = one(ifd0, 256);
    p->small_height = one(ifd0, 257);
    p->small = file.data.substr(small[0].offset, small[0].length);
    p->width = one(jpeg, 256);
    p->height = one(jpeg, 257);
    p->jpeg = file.data.substr(strips[0].offset, strips[0].length);
    return one(jpeg, 254) == 1;
}

// Each small-preview pixel rendered shows the one repeat tile at its bin's
// corner; taken from the camera's picture (camera), the area it covers of
// the whole picture. The decoded preview averaged over that place (at least
// the nearest pixel), against the small preview: the mean difference of
// the channels.
double mean_difference(const DecodedJpeg &d, const Previews &p, bool camera) {
    const double bin = camera ? (double)p.raw_width / p.small_width
                              : (double)(p.raw_width / p.small_width);
    const double scale = (double)d.width / p.raw_width;
    auto span = [&](uint32_t i, uint32_t limit, uint32_t *lo, uint32_t *hi) {
        double a = i * bin * scale, b = (i * bin + (camera ? bin : p.tile)) * scale;
        *lo = (uint32_t)std::lround(a);
        *hi = (uint32_t)std::lround(b);
        if (*hi <= *lo) *hi = *lo + 1;
        if (*hi > limit) *hi = limit;
        if (*lo >= *hi) *lo = *hi - 1;
    };
    double total = 0;
    for (uint32_t y = 0; y < p.small_height; y++)
        for (uint32_t x = 0; x < p.small_width; x++) {
            uint32_t x0, x1, y0, y1;
            span(x, d.width, &x0, &x1);
            span(y, d.height, &y0, &y1);
            for (int k = 0; k < 3; k++) {
                double sum = 0;
                for (uint32_t j = y0; j < y1; j++)
                    for (uint32_t i = x0; i < x1; i++) sum += d.rgb[((size_t)j * d.width + i) * 3 + k];
                double mean = sum / ((x1 - x0) * (y1 - y0));
                total += std::fabs(mean - (unsigned char)p.small[((size_t)y * p.small_width + x) * 3 + k]);
            }
        }
    return total / (3.0 * p.small_width * p.small_height);
}

struct Case {
    const char *what;
    std::string source;  // a real file, or "" for the spec
    FixtureSpec spec;
    int preview;
    bool compress;
    uint32_t width, height;  // of the JPEG preview
    uint32_t orientation;
    double tolerance;        // mean difference from the small preview
    bool camera = false;     // both previews from the camera's own picture
};

void check(const Case &c) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string source = c.source, dng = dir.file("out.dng");
    if (source.empty()) {
        source = dir.file("source.dng");
        ASSERT_TRUE(fixture_write(source, c.spec));
    }
    {
        Settings settings(c.preview, c.compress);
        char message[512] = "";
        ASSERT_EQ(kalvenor_convert(source.c_str(), dng.c_str(), message, sizeof message), 0) << message;
    }
    expect_readers_accept(dng);
    Previews p;
    ASSERT_TRUE(read_previews(dng, &p));
    EXPECT_EQ(p.width, c.width);
    EXPECT_EQ(p.height, c.height);
    EXPECT_EQ(p.orientation, c.orientation);

    // exiftool's PreviewImage is these bytes.
    RunResult x = run_command({"/usr/bin/exiftool", "-b", "-PreviewImage", dng});
    EXPECT_EQ(x.exit_code, 0) << x.err;
    EXPECT_TRUE(x.out == p.jpeg) << "exiftool extracts " << x.out.size() << " bytes, the file holds "
                                 << p.jpeg.size();

    // LibRaw lists it and unpacks it as the file's thumbnail.
    std::unique_ptr<LibRaw> raw(new LibRaw(0));
    ASSERT_EQ(raw->open_file(dng.c_str()), 0);
    const libraw_thumbnail_list_t &list = raw->imgdata.thumbs_list;
    bool listed = false;
    for (int i = 0; i < list.thumbcount && i < LIBRAW_THUMBNAIL_MAXCOUNT; i++)
        listed |= list.thumblist[i].tformat == LIBRAW_INTERNAL_THUMBNAIL_JPEG &&
                  list.thumblist[i].twidth == c.width && list.thumblist[i].theight == c.height &&
                  list.thumblist[i].tlength == p.jpeg.size();
    EXPECT_TRUE(listed) << list.thumbcount << " thumbnails listed";
    ASSERT_EQ(raw->unpack_thumb(), 0);
    const libraw_thumbnail_t &t = raw->imgdata.thumbnail;
    EXPECT_EQ(t.tformat, LIBRAW_THUMBNAIL_JPEG);
    EXPECT_EQ(t.twidth, c.width);
    EXPECT_EQ(t.theight, c.height);
    ASSERT_EQ(t.tlength, p.jpeg.size());
    EXPECT_EQ(memcmp(t.thumb, p.jpeg.data(), t.tlength), 0);

    // Decoded: its size, unturned (the small preview's shape), its pixels.
    DecodedJpeg d;
    ASSERT_TRUE(jpeg_decode(reinterpret_cast<const uint8_t *>(p.jpeg.data()), p.jpeg.size(), &d));
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, c.height);
    EXPECT_EQ(d.width > d.height, p.small_width > p.small_height);
    EXPECT_LT(mean_difference(d, p, c.camera), c.tolerance);
}

}  // namespace

TEST(JpegPreviewDng, ExtractedByExiftoolFoundByLibRawAtItsSizeAndOrientation) {
    if (!file_exists("/usr/bin/exiftool")) GTEST_SKIP() << "exiftool is missing";
    FixtureSpec bayer;
    bayer.width = 1100;
    bayer.height = 700;
    FixtureSpec six = fixture_xtrans_spec();
    six.width = 300;
    six.height = 204;
    std::vector<Case> cases = {
        {"bayer, medium, turned by its Orientation", "", smooth(bayer, 6), KALVENOR_PREVIEW_MEDIUM,
         false, 1024, 652, 6, 1.0},
        {"bayer, full, lossless JPEG", "", smooth(bayer, 1), KALVENOR_PREVIEW_FULL, true, 1100, 700,
         1, 1.0},
        {"six-by-six, full, lossless JPEG", "", smooth(six, 8), KALVENOR_PREVIEW_FULL, true, 300, 204,
         8, 1.0},
        {"six-by-six, medium (never above the image's size)", "", smooth(six, 1),
         KALVENOR_PREVIEW_MEDIUM, false, 300, 204, 1, 1.0},
    };
    // Photographs: fine detail, which the JPEG's quality and chroma
    // sub-sampling and the interpolation blur.
    std::string d1 = sample_path("hb_RAW_NIKON_D1.NEF");
    if (!d1.empty())
        cases.push_back({"D1 NEF, full", d1, {}, KALVENOR_PREVIEW_FULL, false, 2012, 1324, 1, 5.0});
    const std::string cr2 = "/usr/share/doc/rawtran/IMG_5952.CR2";
    if (file_exists(cr2))
        cases.push_back({"30D CR2, medium, lossless JPEG, the camera's picture", cr2, {},
                         KALVENOR_PREVIEW_MEDIUM, true, 1024, 683, 1, 2.0, true});
    for (const Case &c : cases) check(c);
}
