// Writes the inputs of the speed measurements into a folder: a 24-megapixel
// 16-bit Bayer DNG, a 24-megapixel six-by-six CFA DNG and a small 510 x 382
// Bayer DNG (where the per-file costs show), with a smooth scene and shot
// noise, and checks that LibRaw unpacks each intact.
#include <libraw/libraw.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "dng_fixture.h"

namespace {

// xorshift64*: fast, and the same files on every run.
struct Noise {
    // The state must not be zero, since the shifts and xors would then give zero forever.
    uint64_t s = 0x9E3779B97F4A7C15ull;
    double uniform() {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        // Keeps the top 53 bits, as many as a double holds exactly, and divides by 2^53, so the
        // result is at least 0 and below 1.
        return (double)((s * 0x2545F4914F6CDD1Dull) >> 11) * (1.0 / 9007199254740992.0);
    }
    // Roughly standard normal (Irwin-Hall of four).
    double normal() { return (uniform() + uniform() + uniform() + uniform() - 2.0) * 1.7320508; }
};

// Scene brightness 0..1: a vignetted gradient with a grid of patches.
double scene(int y, int x, int w, int h) {
    double u = (double)x / w, v = (double)y / h;
    double r2 = (u - 0.5) * (u - 0.5) + (v - 0.5) * (v - 0.5);
    double base = (0.15 + 0.6 * u) * (1.0 - 0.8 * r2);
    // Numbers the cells of a grid of 8 columns and 6 rows from 0 to 47.
    int patch = (x * 8 / w) + 8 * (y * 6 / h);
    // 37 and 48 share no factor, so the 48 patches get 48 different tones between 0.05 and 0.95,
    // with neighbours far apart: patch 0 gives 0.05, patch 1 about 0.76.
    double tone = 0.05 + 0.9 * ((patch * 37) % 48) / 47.0;
    // Leaves a strip of plain background at the left and top of each cell. At a width of 6048 a
    // cell is 756 columns wide and its first 95 stay background. The remainders need a width of at
    // least 8 and a height of at least 6.
    bool inside = (x % (w / 8)) > w / 64 && (y % (h / 6)) > h / 48;
    return inside && v > 0.3 ? 0.5 * base + 0.5 * tone : base;
}

// Size, black levels, white level and CFA must be set in the spec before this call, as the samples
// are computed from them. The generator starts afresh here, so a spec gets the same noise whatever
// was filled before it.
void fill(FixtureSpec &s, const double gain[3]) {
    Noise n;
    s.samples.resize((size_t)s.width * s.height);
    for (int y = 0; y < s.height; y++)
        for (int x = 0; x < s.width; x++) {
            double black = fixture_black(s, y, x);
            // The factor 0.85 leaves headroom below white for the noise.
            double signal = scene(y, x, s.width, s.height) * gain[fixture_colour(s, y, x)] *
                            (s.white - black) * 0.85;
            // The variance grows with the signal, as shot noise does, over a fixed part of 9: the
            // deviation is 3 counts in the dark and about 78 at a signal of 10000.
            double v = black + signal + n.normal() * std::sqrt(signal * 0.6 + 9.0);
            v = std::floor(v + 0.5);
            // Noise can push a value past either end, and the cast to 16 bits needs it back in
            // range.
            if (v < 0) v = 0;
            if (v > s.white) v = s.white;
            s.samples[(size_t)y * s.width + x] = (uint16_t)v;
        }
}

bool write_and_check(const std::string &path, const FixtureSpec &s) {
    if (!fixture_write(path, s)) {
        fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    std::unique_ptr<LibRaw> p(new LibRaw(0));
    int r = p->open_file(path.c_str());
    if (r == LIBRAW_SUCCESS) r = p->unpack();
    if (r != LIBRAW_SUCCESS) {
        fprintf(stderr, "%s: LibRaw: %s\n", path.c_str(), libraw_strerror(r));
        return false;
    }
    const libraw_data_t &d = p->imgdata;
    // Checked before the comparison, which uses the spec's size to index LibRaw's buffer.
    if (!d.rawdata.raw_image || d.sizes.width != s.width || d.sizes.height != s.height) {
        fprintf(stderr, "%s: LibRaw reads another image\n", path.c_str());
        return false;
    }
    size_t pitch = d.sizes.raw_pitch / 2;
    for (int y = 0; y < s.height; y++)
        for (int x = 0; x < s.width; x++)
            if (d.rawdata.raw_image[y * pitch + x] != s.samples[(size_t)y * s.width + x]) {
                fprintf(stderr, "%s: sample (%d, %d) differs\n", path.c_str(), y, x);
                return false;
            }
    printf("%s: %dx%d, filters %u, written and unpacked\n", path.c_str(), s.width, s.height,
           d.idata.filters);
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: bench_make_inputs folder\n");
        return 1;
    }
    std::string dir = argv[1];
    bool ok = true;
    for (int small = 0; small < 2; small++) {
        FixtureSpec s;
        s.width = small ? 510 : 6048;
        s.height = small ? 382 : 4024;
        s.make = "NIKON CORPORATION";
        s.model = "NIKON D7200";
        s.black_rows = s.black_cols = 2;
        s.black = {600, 601, 599, 600};
        s.white = 16383;
        s.as_shot_neutral = {0.48, 1.0, 0.66};
        s.exposure_time = 1.0 / 125;
        s.f_number = 8;
        s.iso = 400;
        s.focal_length = 35;
        s.date_time_original = "2024:05:06 07:08:09";
        // Same numbers as as_shot_neutral: the scene is grey, so scaling the channels this way
        // makes it neutral under the recorded white balance.
        const double gain[3] = {0.48, 1.0, 0.66};
        fill(s, gain);
        // The call stands before ok, so a failure on one file does not stop the next from being
        // written.
        ok = write_and_check(dir + (small ? "/bench_bayer_small.dng" : "/bench_bayer_24mp.dng"), s) && ok;
    }
    {
        FixtureSpec s = fixture_xtrans_spec();
        // Both sides are multiples of six, so the CFA pattern fits 1008 by 672 times with no
        // partial block.
        s.width = 6048;
        s.height = 4032;
        s.model = "X-T3";
        s.black = {1024};
        s.white = 16383;
        s.as_shot_neutral = {0.55, 1.0, 0.62};
        s.exposure_time = 1.0 / 250;
        s.f_number = 5.6;
        s.iso = 200;
        s.focal_length = 23;
        s.date_time_original = "2024:05:06 07:08:10";
        const double gain[3] = {0.55, 1.0, 0.62};
        fill(s, gain);
        ok = write_and_check(dir + "/bench_sixbysix_24mp.dng", s) && ok;
    }
    return ok ? 0 : 1;
}
