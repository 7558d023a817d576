// Previews from the camera's own picture: a DNG of ours is a source whose
// embedded JPEG preview LibRaw lists, so converting it again shows which
// previews come from that picture (at least as large as asked) and which
// are rendered, and that those taken are the picture reduced.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/libraw_compat.h"
#include "dng_fixture.h"
#include "jpeg_decode.h"
#include "kalvenor.h"
#include "test_env.h"

namespace {

struct Previews {
    DecodedJpeg jpeg;                  // the JPEG preview, or 0 x 0
    uint32_t small_w = 0, small_h = 0;
    std::string small;                 // the small sRGB preview, RGB
};

Previews previews_of(const std::string &dng) {
    Previews p;
    std::unique_ptr<LibRaw> raw(new LibRaw(0));
    EXPECT_EQ(raw->open_file(dng.c_str()), 0) << dng;
    const libraw_thumbnail_list_t &list = raw->imgdata.thumbs_list;
    for (int i = 0; i < list.thumbcount && i < LIBRAW_THUMBNAIL_MAXCOUNT; i++) {
        if (raw->unpack_thumb_ex(i) != LIBRAW_SUCCESS) continue;
        const libraw_thumbnail_t &t = raw->imgdata.thumbnail;
        if (t.tformat == LIBRAW_THUMBNAIL_JPEG) {
            EXPECT_TRUE(jpeg_decode(reinterpret_cast<const uint8_t *>(t.thumb), t.tlength, &p.jpeg));
        } else if (t.tformat == LIBRAW_THUMBNAIL_BITMAP) {
            p.small_w = t.twidth;
            p.small_h = t.theight;
            p.small.assign(t.thumb, (size_t)t.twidth * t.theight * 3);
        }
    }
    return p;
}

// The mean absolute difference of b against a reduced to b's size by
// averaging the area of a each pixel of b covers (whole pixels).
double difference(const uint8_t *a, uint32_t aw, uint32_t ah, const uint8_t *b, uint32_t bw,
                  uint32_t bh) {
    double total = 0;
    for (uint32_t y = 0; y < bh; y++)
        for (uint32_t x = 0; x < bw; x++) {
            uint32_t x0 = x * aw / bw, x1 = std::max(x0 + 1, (x + 1) * aw / bw);
            uint32_t y0 = y * ah / bh, y1 = std::max(y0 + 1, (y + 1) * ah / bh);
            for (int k = 0; k < 3; k++) {
                double sum = 0;
                for (uint32_t j = y0; j < y1; j++)
                    for (uint32_t i = x0; i < x1; i++) sum += a[((size_t)j * aw + i) * 3 + k];
                total += std::fabs(sum / ((x1 - x0) * (y1 - y0)) - b[((size_t)y * bw + x) * 3 + k]);
            }
        }
    return total / (3.0 * bw * bh);
}

int convert(const std::string &source, const std::string &out, int preview) {
    kalvenor_set_preview(preview);
    char message[512] = "";
    int r = kalvenor_convert(source.c_str(), out.c_str(), message, sizeof message);
    kalvenor_set_preview(KALVENOR_PREVIEW_SMALL);
    EXPECT_EQ(r, 0) << message;
    return r;
}

}  // namespace

TEST(CameraPreview, TakenWhereLargeEnoughRenderedElsewhere) {
    TempDir dir;
    FixtureSpec spec;
    spec.width = 1100;
    spec.height = 700;
    // Smooth: what a preview shows, not the noise between samples.
    spec.samples.resize((size_t)spec.width * spec.height);
    for (int y = 0; y < spec.height; y++)
        for (int x = 0; x < spec.width; x++)
            spec.samples[(size_t)y * spec.width + x] =
                (uint16_t)(600 + 9000 * (0.5 + 0.5 * std::sin(x / 97.0) * std::cos(y / 61.0)) *
                                     (fixture_colour(spec, y, x) == 1 ? 1.0 : 0.6));
    ASSERT_TRUE(fixture_write(dir.file("raw.dng"), spec));
    // The "camera": a DNG carrying a JPEG of 1024 x 652.
    ASSERT_EQ(convert(dir.file("raw.dng"), dir.file("camera.dng"), KALVENOR_PREVIEW_MEDIUM), 0);
    Previews camera = previews_of(dir.file("camera.dng"));
    ASSERT_EQ(camera.jpeg.width, 1024u);
    ASSERT_EQ(camera.jpeg.height, 652u);

    // Small and medium previews from its picture.
    ASSERT_EQ(convert(dir.file("camera.dng"), dir.file("medium.dng"), KALVENOR_PREVIEW_MEDIUM), 0);
    Previews medium = previews_of(dir.file("medium.dng"));
    EXPECT_EQ(medium.jpeg.width, 1024u);
    EXPECT_EQ(medium.jpeg.height, 652u);
    EXPECT_LT(difference(camera.jpeg.rgb.data(), 1024, 652, medium.jpeg.rgb.data(), 1024, 652), 1.5);
    EXPECT_EQ(medium.small_w, 256u);
    EXPECT_EQ(medium.small_h, 163u);
    EXPECT_LT(difference(camera.jpeg.rgb.data(), 1024, 652,
                         reinterpret_cast<const uint8_t *>(medium.small.data()), 256, 163),
              1.5);

    // -s full asks for 1100 pixels: the JPEG is rendered, the small preview
    // still the picture's; the default asks for the small one alone.
    ASSERT_EQ(convert(dir.file("camera.dng"), dir.file("full.dng"), KALVENOR_PREVIEW_FULL), 0);
    Previews full = previews_of(dir.file("full.dng"));
    EXPECT_EQ(full.jpeg.width, 1100u);
    EXPECT_EQ(full.jpeg.height, 700u);
    EXPECT_EQ(full.small_w, 256u);
    EXPECT_LT(difference(camera.jpeg.rgb.data(), 1024, 652,
                         reinterpret_cast<const uint8_t *>(full.small.data()), 256, 163),
              1.5);
    ASSERT_EQ(convert(dir.file("camera.dng"), dir.file("small.dng"), KALVENOR_PREVIEW_SMALL), 0);
    Previews small = previews_of(dir.file("small.dng"));
    EXPECT_EQ(small.jpeg.width, 0u);
    EXPECT_EQ(small.small_w, 256u);
    EXPECT_LT(difference(camera.jpeg.rgb.data(), 1024, 652,
                         reinterpret_cast<const uint8_t *>(small.small.data()), 256, 163),
              1.5);
    // A source without such a picture: both rendered, the small one binned.
    EXPECT_EQ(camera.small_w, 1100u / 6);  // bins of 6 x 6
}
