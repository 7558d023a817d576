// Previews at their own size: the sizes asked for, the tile rows against
// the small preview's tiles, the resampled image against the small preview
// at its scale, and the JPEG stream an independent decoder reads back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/plan.h"
#include "dng/compose_preview.h"
#include "picture/jpeg_encode.h"
#include "picture/jpeg_preview.h"
#include "picture/small_preview.h"
#include "picture/colour_pipeline.h"
#include "picture/scaled_render.h"
#include "fake_raw.h"
#include "jpeg_decode.h"
#include "kalvenor.h"
#include "command_process.h"
#include "test_env.h"

namespace {

const Pattern kBayer = {2, 2, "RGGB"};
// The adjacent literals join into one string of 36 letters, six to a row of the pattern, so the
// commas between rows are left out on purpose.
const Pattern kSix = {6, 6, "GBGGRG" "RGRBGB" "GBGGRG" "GRGGBG" "BGBRGR" "GRGGBG"};
// Each row sums to 1 (1.75 - 0.55 - 0.2 = 1), so a balanced grey stays grey through the matrix;
// the fourth column is unused at zero.
const float kCam[3][4] = {{1.75f, -0.55f, -0.2f, 0}, {-0.21f, 1.52f, -0.31f, 0}, {0.04f, -0.61f, 1.57f, 0}};

// A raw image and its plan, the samples a smooth grey scene of one period
// across the image (or noise) above a black level.
struct Scene {
    std::unique_ptr<FakeRaw> raw;
    std::unique_ptr<DngPlan> plan;
    Scene(const Pattern &p, int width, int height, bool noise = false, uint32_t seed = 5) {
        raw.reset(new FakeRaw(width, height, 2, 4, 6));
        plan = plan_for_pattern(p, width, height);
        plan->white = 4095 + 128;
        plan->black_rows = plan->black_cols = 2;
        // The four black levels differ, 128 to 131, so that a level taken from the wrong cell of
        // the 2 x 2 repeat shifts the result.
        for (int i = 0; i < 4; i++) plan->black[i] = 128 + (uint32_t)i;
        plan->preview_mul[0] = 1.9f;
        plan->preview_mul[1] = 1.0f;
        plan->preview_mul[2] = 1.4f;
        memcpy(raw->processor->imgdata.color.rgb_cam, kCam, sizeof kCam);
        std::mt19937 rng(seed);
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++) {
                int c = plan->cfa[y % p.rows][x % p.cols];
                // The level s stays within 0.10 and 0.60. Dividing by the colour's multiplier
                // makes the scene grey once the multipliers are applied: at s = 0.35 colour 0 is
                // stored as 128 + 1050 / 1.9, about 680, and colour 1 as 128 + 1050 = 1178. The
                // highest sample, 1930, is well under the white level of 4223.
                double s = 0.35 + 0.25 * std::sin(x * 6.2832 / width) * std::cos(y * 6.2832 / height);
                // Noise runs from 0 to 4399, so some samples lie below the black level and some
                // above white, and clamping at both ends is exercised too.
                raw->at(y, x) = noise ? (uint16_t)(rng() % 4400)
                                      : (uint16_t)(128 + s * 3000 / plan->preview_mul[c] + (rng() % 3));
            }
    }
    const LibRaw *processor() const { return raw->processor.get(); }
};

// Renders the whole image as packed RGB. The row call takes no row number: the state moves down
// one row per call, so rows come strictly from the top, between one begin and one end.
std::vector<uint8_t> render(const Scene &s, uint32_t width, uint32_t height) {
    ScaledRender r;
    EXPECT_EQ(scaled_render_begin(&r, s.processor(), s.plan.get(), width, height), 0);
    std::vector<uint8_t> out((size_t)width * height * 3, 0);
    for (uint32_t y = 0; y < height; y++) scaled_render_row(&r, out.data() + (size_t)y * width * 3);
    scaled_render_end(&r);
    return out;
}

}  // namespace

TEST(ScaledRender, SizeForTheLongSideTheAspectAndJpegsLimit) {
    // A long side of 0 asks for the full size. The aspect is applied first, then the scale: 1504 x
    // 1920 at aspect 2 becomes 3008 x 1920, and 1920 * 1024 / 3008 = 653.6 rounds to 654. Without
    // a long side the limit is 65500, so 70000 x 100 gives 100 * 65500 / 70000 = 93.6, hence 94. A
    // side never falls below 1, as 100000 x 3 shows.
    struct Case {
        int width, height;
        double aspect;
        uint32_t long_side, w, h;
    } cases[] = {
        {6000, 4000, 1, 1024, 1024, 683}, {4000, 6000, 1, 1024, 683, 1024},
        {3504, 2336, 1, 1024, 1024, 683}, {6000, 4000, 1, 0, 6000, 4000},
        {800, 600, 1, 1024, 800, 600},    // never enlarged beyond the image
        {3008, 960, 0.5, 0, 3008, 1920},  // DefaultScale stretches the height
        {1504, 1920, 2, 1024, 1024, 654}, // or the width
        {70000, 100, 1, 0, 65500, 94},
        {100000, 3, 1, 1024, 1024, 1},
    };
    for (const Case &c : cases) {
        uint32_t w = 0, h = 0;
        scaled_render_size(c.width, c.height, c.aspect, c.long_side, &w, &h);
        EXPECT_EQ(w, c.w) << c.width << "x" << c.height;
        EXPECT_EQ(h, c.h) << c.width << "x" << c.height;
    }
}

TEST(ScaledRender, TileRowsAreTheSmallPreviewsTiles) {
    struct Case {
        const Pattern *p;
        int black_rows, black_cols;
    } cases[] = {{&kBayer, 2, 2}, {&kBayer, 1, 3}, {&kSix, 2, 3}, {&kSix, 4, 4}, {&kBayer, 1, 1}};
    // Black repeats such as 1 x 3 do not line up with a 2 x 2 tile, so the levels under a tile
    // change from one tile to the next and the row code has to follow both periods.
    for (const Case &c : cases) {
        Scene s(*c.p, 66, 48, true);  // tile rows that end off the vectors' step
        s.plan->black_rows = c.black_rows;
        s.plan->black_cols = c.black_cols;
        for (int i = 0; i < c.black_rows * c.black_cols; i++) s.plan->black[i] = 100 + 37 * (uint32_t)i;
        ColourPipeline pc;
        ASSERT_EQ(colour_pipeline_init(&pc, s.processor(), s.plan.get()), 0);
        RawView view = raw_view_of(s.processor());
        int tiles = 66 / c.p->cols;
        // Both buffers hold three runs of one value per tile: channel k of tile tx is at k * tiles
        // + tx, not interleaved as pixels are.
        std::vector<uint32_t> sums(3 * tiles);
        std::vector<float> row(3 * tiles);
        for (int ty = 0; ty < 48 / c.p->rows; ty++) {
            colour_tile_row(&pc, view, s.plan.get(), ty, tiles, sums.data(), row.data());
            for (int tx = 0; tx < tiles; tx++) {
                float v[3];
                // This call takes the sample position of the tile's corner, while the row call
                // above takes the tile row's index, hence the multiplication by the pattern's
                // size.
                colour_tile_value(&pc, view, s.plan.get(), ty * c.p->rows, tx * c.p->cols, v);
                for (int k = 0; k < 3; k++)
                    ASSERT_NEAR(row[k * tiles + tx], v[k], 4e-7f) << "tile " << ty << "," << tx
                                                                   << " black " << c.black_rows
                                                                   << "x" << c.black_cols;
            }
        }
    }
}

TEST(ScaledRender, AtTheSmallPreviewsScaleItAgreesWithIt) {
    struct Case {
        const char *what;
        const Pattern *p;
        int width, height;
        int tolerance;
    } cases[] = {
        {"bayer, one tile per pixel", &kBayer, 512, 384, 1},
        {"bayer, bins of 4", &kBayer, 1024, 768, 3},
        {"bayer, bins of 14 (a CR2)", &kBayer, 3504, 2336, 3},
        {"six by six, bins of 12", &kSix, 3072, 2040, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Scene s(*c.p, c.width, c.height);
        SmallPreview small;
        ASSERT_EQ(small_preview_render(s.processor(), s.plan.get(), &small, nullptr, 0), 0);
        // The size comes from the small preview itself, so both images have the same scale and can
        // be compared byte for byte.
        std::vector<uint8_t> got = render(s, small.width, small.height);
        int worst = 0;
        for (size_t i = 0; i < got.size(); i++) worst = std::max(worst, std::abs(got[i] - small.pixels[i]));
        EXPECT_LE(worst, c.tolerance);
        small_preview_free(&small);
    }
    // A flat field comes out as the small preview's pixel, at any size (the
    // one rounding step the faster arithmetic may take apart).
    Scene flat(kBayer, 300, 200);
    // Flat means that every 2 x 2 tile is the same, not every sample: its four cells hold 600,
    // 900, 1200 and 1500.
    for (int y = 0; y < 200; y++)
        for (int x = 0; x < 300; x++) flat.raw->at(y, x) = (uint16_t)(600 + 300 * ((y % 2) * 2 + x % 2));
    flat.plan->black_rows = flat.plan->black_cols = 1;
    SmallPreview small;
    ASSERT_EQ(small_preview_render(flat.processor(), flat.plan.get(), &small, nullptr, 0), 0);
    // The three sizes shrink the image, give one pixel per sample, and stretch the width while
    // squeezing the height. Since the field is flat, each pixel must match the small preview's
    // first one, which i % 3 picks channel by channel.
    for (auto size : {std::make_pair(97u, 61u), std::make_pair(300u, 200u), std::make_pair(1000u, 3u)}) {
        std::vector<uint8_t> got = render(flat, size.first, size.second);
        for (size_t i = 0; i < got.size(); i++) ASSERT_NEAR(got[i], small.pixels[i % 3], 1) << i;
    }
    small_preview_free(&small);
}

TEST(ScaledRender, ImpossibleRenderingsFailCleanly) {
    Scene s(kSix, 40, 40);
    ScaledRender r;
    s.plan->width = 5;  // narrower than one tile
    EXPECT_EQ(scaled_render_begin(&r, s.processor(), s.plan.get(), 10, 10), -1);
    // Ending must be harmless after a begin that failed, and also when repeated, as at the end of
    // this group.
    scaled_render_end(&r);
    s.plan->width = 40;
    // White equal to black leaves no range to scale the samples to. The plan keeps this state for
    // the rest of the test, and it is what makes the medium preview below fail.
    s.plan->white = s.plan->black[0];
    EXPECT_EQ(scaled_render_begin(&r, s.processor(), s.plan.get(), 10, 10), -1);
    scaled_render_end(&r);
    EXPECT_EQ(scaled_render_begin(&r, s.processor(), s.plan.get(), 0, 10), -1);
    scaled_render_end(&r);
    scaled_render_end(&r);

    // The message is compared word for word, so its language is fixed first.
    kalvenor_set_english(1);
    JpegImage jpeg;
    char message[64] = "";
    EXPECT_EQ(jpeg_preview_render(s.processor(), s.plan.get(), KALVENOR_PREVIEW_MEDIUM, &jpeg,
                                  message, sizeof message), 5);
    EXPECT_STREQ(message, "Not enough memory to create the preview");
    // After a failure the pointer is null, so the caller has no stream to use or free.
    EXPECT_EQ(jpeg.data, nullptr);
    // The small preview alone needs no JPEG at all.
    EXPECT_EQ(jpeg_preview_render(s.processor(), s.plan.get(), KALVENOR_PREVIEW_SMALL, &jpeg,
                                  message, sizeof message), 0);
    EXPECT_EQ(jpeg.data, nullptr);
}

TEST(JpegPreview, DecodesToTheRenderedImageAtItsSizeAndOrientation) {
    struct Case {
        const char *what;
        int preview_size, width, height, flip;
        uint32_t w, h;
    } cases[] = {
        {"medium of a landscape CR2", KALVENOR_PREVIEW_MEDIUM, 3504, 2336, 0, 1024, 683},
        {"medium of a portrait shot: the Orientation tag turns it", KALVENOR_PREVIEW_MEDIUM, 3504,
         2336, 6, 1024, 683},
        {"full", KALVENOR_PREVIEW_FULL, 640, 426, 0, 640, 426},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Scene s(kBayer, c.width, c.height);
        s.raw->processor->imgdata.sizes.flip = c.flip;
        // With square pixels the expected sizes follow from the width and height alone.
        s.raw->processor->imgdata.sizes.pixel_aspect = 1;
        JpegImage jpeg;
        ASSERT_EQ(jpeg_preview_render(s.processor(), s.plan.get(), c.preview_size, &jpeg, nullptr, 0), 0);
        ASSERT_NE(jpeg.data, nullptr);
        EXPECT_EQ(jpeg.width, c.w);
        EXPECT_EQ(jpeg.height, c.h);
        DecodedJpeg d;
        ASSERT_TRUE(jpeg_decode(jpeg.data, jpeg.size, &d));
        EXPECT_EQ(d.width, c.w);
        EXPECT_EQ(d.height, c.h);
        EXPECT_EQ(d.components, 3);
        EXPECT_EQ(d.h_sampling, jpeg.h_sampling);
        EXPECT_EQ(d.v_sampling, jpeg.v_sampling);
        // The same rendering before compression, so the differences measured below come from the
        // JPEG coding and decoding.
        std::vector<uint8_t> want = render(s, c.w, c.h);
        double total = 0;
        int worst = 0;
        for (size_t i = 0; i < want.size(); i++) {
            int e = std::abs(d.rgb[i] - want[i]);
            // The mean catches a slight shift over the whole image, the worst value a local error
            // that the mean would hide.
            total += e;
            worst = std::max(worst, e);
        }
        EXPECT_LT(total / want.size(), 1.5);  // quality 90 on a smooth scene
        EXPECT_LE(worst, 12);
        // The same bytes every time.
        JpegImage again;
        ASSERT_EQ(jpeg_preview_render(s.processor(), s.plan.get(), c.preview_size, &again, nullptr, 0), 0);
        // The sizes have to match before memcmp, which reads jpeg.size bytes from both streams.
        ASSERT_EQ(again.size, jpeg.size);
        EXPECT_EQ(memcmp(again.data, jpeg.data, jpeg.size), 0);
        jpeg_image_free(&again);

        TiffDir dir;
        tiff_dir_init(&dir);
        ASSERT_EQ(compose_jpeg_preview(&jpeg, 4096, &dir), 0);
        // Tag, field type (3 is a 16-bit value, 4 a 32-bit one) and value. The stream is one
        // strip: 273 must return the offset 4096 passed above, 278 the full height and 279 the
        // stream's length. These are 11 of the 13 entries; the other two are only counted.
        struct Want { uint16_t tag, type; uint32_t value; } tags[] = {
            {254, 4, 1}, {256, 4, c.w}, {257, 4, c.h}, {259, 3, 7}, {262, 3, 6}, {273, 4, 4096},
            {277, 3, 3}, {278, 4, c.h}, {279, 4, (uint32_t)jpeg.size}, {284, 3, 1}, {50970, 4, 2},
        };
        EXPECT_EQ(dir.count, 13);
        for (const Want &t : tags) {
            const TiffEntry *e = nullptr;
            for (int i = 0; i < dir.count; i++)
                if (dir.entries[i].tag == t.tag) e = &dir.entries[i];
            ASSERT_NE(e, nullptr) << t.tag;
            EXPECT_EQ(e->type, t.type) << t.tag;
            // Entry data is stored high byte first: 683 as a 32-bit value is 00 00 02 AB, and 2 *
            // 256 + 171 = 683. The first byte is cast before its shift by 24 so that it cannot run
            // into the sign bit of an int.
            uint32_t v = e->type == 3 ? (uint32_t)(e->data[0] << 8 | e->data[1])
                                      : (uint32_t)e->data[0] << 24 | e->data[1] << 16 | e->data[2] << 8 | e->data[3];
            EXPECT_EQ(v, t.value) << t.tag;
        }
        tiff_dir_free(&dir);
        jpeg_image_free(&jpeg);
        EXPECT_EQ(jpeg.data, nullptr);
    }
}

TEST(JpegEncode, RefusesWhatItCannotEncodeAndStopsWhenAsked) {
    std::vector<uint8_t> pixels(16 * 8 * 3, 77);
    JpegImage out;
    EXPECT_EQ(jpeg_encode_rgb(pixels.data(), 0, 8, 90, &out), -1);
    // The buffer holds only 8 rows, so the height, one above the limit of 65500, must be refused
    // before any pixel is read.
    EXPECT_EQ(jpeg_encode_rgb(pixels.data(), 16, 65501, 90, &out), -1);
    EXPECT_EQ(jpeg_encode_rgb(pixels.data(), 16, 8, 0, &out), -1);
    EXPECT_EQ(jpeg_encode_rgb(nullptr, 16, 8, 90, &out), -1);
    EXPECT_EQ(out.data, nullptr);
    // A row source that fills one row of 16 * 3 = 48 bytes and returns nonzero to stop. Rows 0 to
    // 2 are delivered and row 3 ends the encoding, which must leave no partial stream behind.
    auto stop_at_three = [](void *, uint32_t y, uint8_t *rgb) {
        memset(rgb, 1, 48);
        return y == 3 ? 1 : 0;
    };
    EXPECT_EQ(jpeg_encode_rows(16, 8, 90, stop_at_three, nullptr, &out), -1);
    EXPECT_EQ(out.data, nullptr);
    // An odd size, a single pixel and a long row all decode back.
    for (auto size : {std::make_pair(1u, 1u), std::make_pair(17u, 3u), std::make_pair(5000u, 2u)}) {
        std::vector<uint8_t> img((size_t)size.first * size.second * 3);
        for (size_t i = 0; i < img.size(); i++) img[i] = (uint8_t)(i * 13);
        ASSERT_EQ(jpeg_encode_rgb(img.data(), size.first, size.second, 90, &out), 0);
        DecodedJpeg d;
        ASSERT_TRUE(jpeg_decode(out.data, out.size, &d));
        EXPECT_EQ(d.width, size.first);
        EXPECT_EQ(d.height, size.second);
        jpeg_image_free(&out);
    }
}

namespace {

// A fixed image with edges and gradients for the encoder.
std::vector<uint8_t> test_image(uint32_t w, uint32_t h) {
    std::vector<uint8_t> img((size_t)w * h * 3);
    uint32_t s = 7;
    for (size_t i = 0; i < img.size(); i++) {
        // The generator is fixed and its unsigned arithmetic wraps, so each child process builds
        // the same image.
        s = s * 1664525u + 1013904223u;
        // A ramp rising by one every 4 columns, noise of 0 to 7, and 90 more in every other band
        // of 37 rows. The cast wraps the sum at 256, which adds vertical edges: without noise or
        // band, column 1023 gives 255 and column 1024 gives 0.
        img[i] = (uint8_t)((i / 3 % w) / 4 + ((s >> 28) & 7) + (((i / 3 / w) / 37) % 2) * 90);
    }
    return img;
}

}  // namespace

// Writes the encoder's stream for the fixed image where KALVENOR_JPEG_OUT
// says; reached only through SameBytesWhateverTheProcessorsVectorUnits.
TEST(JpegEncodeChild, WriteStream) {
    // In an ordinary run of all tests the variable is not set, and the test skips itself.
    const char *path = getenv("KALVENOR_JPEG_OUT");
    if (!path) GTEST_SKIP() << "run by JpegEncode.SameBytesWhateverTheProcessorsVectorUnits";
    // Neither side is a multiple of 8 (1037 = 129 * 8 + 5, 683 = 85 * 8 + 3), so partial blocks at
    // the right and bottom edges are compared too.
    std::vector<uint8_t> img = test_image(1037, 683);
    JpegImage out;
    ASSERT_EQ(jpeg_encode_rgb(img.data(), 1037, 683, 90, &out), 0);
    ASSERT_TRUE(write_file(path, std::string(reinterpret_cast<char *>(out.data), out.size)));
    jpeg_image_free(&out);
}

TEST(JpegEncode, SameBytesWhateverTheProcessorsVectorUnits) {
    // libjpeg-turbo picks its SIMD code when a process first encodes; each
    // choice in a process of its own must give the same stream.
    TempDir dir;
    std::string first;
    // The last entry sets none of libjpeg-turbo's variables, which leaves the choice to the
    // library.
    for (const char *force : {"JSIMD_FORCENONE=1", "JSIMD_FORCESSE2=1", "JSIMD_FORCEAVX2=1", "KALVENOR_DEFAULT=1"}) {
        // The part before the equals sign names the file, such as JSIMD_FORCENONE.jpg, so no run
        // overwrites another's stream.
        std::string path = dir.file(std::string(force, strchr(force, '=')) + ".jpg");
        // The test program starts itself again, with the filter limiting the child to the one test
        // that writes the stream.
        RunResult r = run_command({"/proc/self/exe", "--gtest_filter=JpegEncodeChild.WriteStream"},
                                  {std::string("KALVENOR_JPEG_OUT=") + path, force});
        ASSERT_EQ(r.exit_code, 0) << force << "\n" << r.out;
        std::string bytes = read_file(path);
        // A skipped test also exits with 0, so the exit code alone does not prove that a stream
        // was written.
        ASSERT_FALSE(bytes.empty()) << force;
        if (first.empty()) first = bytes;
        // Comparing inside EXPECT_TRUE keeps the binary streams out of the failure message.
        EXPECT_TRUE(bytes == first) << force << " differs";
    }
}
