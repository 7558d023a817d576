// The linear DNG of a six-by-six sensor renders like its source in every
// independent raw developer: a smooth coloured scene (where demosaics agree)
// through the source and its DNG, compared per channel at the best alignment.
//
// darktable is compared without its workflow's automatic modules: it gives a
// mosaic file an exposure preset and a filmic tone curve, and a file of three
// samples per pixel neither, whatever the DNG says (the SDK's own rewrite of
// the DNG renders identically there, some 18 levels off the source on a grey
// scene). The camera's name is one RawTherapee has no constants for: for a
// known one it crops the source's mosaic by its own table, off the pattern.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>
#include <string>

#include "dng_fixture.h"
#include "dng_readers.h"
#include "kalvenor.h"
#include "test_env.h"

namespace {

// A vignetted gradient under colour waves, as the camera's
// channels see it under the as-shot light (0.5, 1, 0.625).
void paint_scene(FixtureSpec &s) {
    const double light[3] = {0.5, 1.0, 0.625};
    s.samples.resize((size_t)s.width * s.height);
    for (int y = 0; y < s.height; y++)
        for (int x = 0; x < s.width; x++) {
            double u = (double)x / s.width, v = (double)y / s.height;
            double r2 = (u - 0.5) * (u - 0.5) + (v - 0.5) * (v - 0.5);
            double level = (0.15 + 0.6 * u) * (1.0 - 0.8 * r2);
            int c = fixture_colour(s, y, x);
            // Slow colour waves, a different one per channel: colour
            // everywhere and no edge for the demosaics to differ on.
            double tint = 0.6 + 0.4 * std::sin(6.2832 * (u * (1 + c) + v * (2 - c) * 0.75));
            double black = fixture_black(s, y, x);
            s.samples[(size_t)y * s.width + x] =
                (uint16_t)std::floor(black + level * tint * light[c] * (s.white - black) * 0.85 + 0.5);
        }
}

}  // namespace

TEST(SixBySixRender, LinearDngRendersLikeItsSource) {
    struct Case {
        const char *name;
        int width, height;
        int black_rows, black_cols;
        std::vector<uint32_t> black;
    } cases[] = {
        {"no black level", 601, 401, 1, 1, {0}},
        {"3x2 black pattern, odd size", 613, 409, 3, 2, {1020, 1021, 1022, 1023, 1024, 1025}},
    };
    const RenderReader readers[] = {RenderReader::rawtherapee, RenderReader::darktable_plain,
                                    RenderReader::sdk};
    const char *reader_names[] = {"rawtherapee", "darktable", "darktable, no workflow", "sdk"};
    kalvenor_set_english(1);
    kalvenor_set_verify(1);  // the read-back compares the DNG's samples with LibRaw's
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        FixtureSpec s = fixture_xtrans_spec();
        s.model = "X-Q9";
        s.width = c.width;
        s.height = c.height;
        s.black_rows = c.black_rows;
        s.black_cols = c.black_cols;
        s.black = c.black;
        paint_scene(s);
        const std::string source = dir.file("source.dng"), dng = dir.file("linear.dng");
        ASSERT_TRUE(fixture_write(source, s));
        char message[512] = "";
        ASSERT_EQ(kalvenor_convert(source.c_str(), dng.c_str(), message, sizeof message), 0) << message;
        expect_readers_accept(dng);
        for (RenderReader reader : readers) {
            SCOPED_TRACE(reader_names[(int)reader]);
            RenderDifference d = render_difference(reader, source, dng);
            if (!d.ok) continue;
            for (int k = 0; k < 3; k++) EXPECT_LE(d.mad[k], 2.5) << "channel " << k << ": " << d.line;
        }
    }
    kalvenor_set_verify(0);
}
