// The lossless-JPEG encoder alone: a noisy synthetic image held in memory,
// encoded tile by tile on one thread, as CFA tiles (one sample per pixel)
// and as linear tiles (three). Prints megasamples per second (median of the
// runs) and the bytes with a checksum of the streams, which must not change
// when only the speed does. Under callgrind, one run of a small image gives
// the instructions per sample:
//   valgrind --tool=callgrind bench/ljpeg_bench 1 1024 512
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ljpeg/ljpeg_encode.h"

namespace {

uint64_t mix(uint64_t s) {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return s * 0x2545F4914F6CDD1Dull;
}

// A smooth gradient with shot noise, 12 bits in 16-bit samples.
std::vector<uint16_t> noisy(int width, int height, int spp) {
    std::vector<uint16_t> v((size_t)width * height * spp);
    uint64_t s = 88172645463325252ull;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width * spp; x++) {
            double signal = 200 + 3000.0 * x / (width * spp) * (0.5 + 0.5 * y / height);
            s = mix(s);
            double n = ((double)(s >> 11) / 9007199254740992.0 - 0.5) * 3.46 * std::sqrt(signal);
            double val = std::floor(signal + n + 0.5);
            v[(size_t)y * width * spp + x] = (uint16_t)std::min(4095.0, std::max(0.0, val));
        }
    return v;
}

struct Result {
    double seconds;
    size_t bytes;
    uint64_t check;
};

Result encode_all(const std::vector<uint16_t> &image, int width, int height, int spp) {
    const int tw = 256, tl = 256;
    LjpegScratch scratch = {nullptr, 0};
    LjpegBuffer out = {nullptr, 0, 0};
    Result r = {0, 0, 1469598103934665603ull};
    auto start = std::chrono::steady_clock::now();
    for (int y0 = 0; y0 < height; y0 += tl)
        for (int x0 = 0; x0 < width; x0 += tw) {
            LjpegSource src = {image.data() + ((size_t)y0 * width + x0) * spp, (ptrdiff_t)width * spp,
                               spp, std::min(tw, width - x0), std::min(tl, height - y0), 0};
            LjpegShape shape = {tw, tl, 12};
            if (ljpeg_encode_tile(&src, &shape, &scratch, &out) != 0) {
                fprintf(stderr, "ljpeg_bench: encoding failed\n");
                exit(1);
            }
            r.bytes += out.size;
            for (size_t i = 0; i < out.size; i++) r.check = (r.check ^ out.data[i]) * 1099511628211ull;
        }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ljpeg_scratch_free(&scratch);
    ljpeg_buffer_free(&out);
    return r;
}

}  // namespace

int main(int argc, char **argv) {
    int runs = argc > 1 ? atoi(argv[1]) : 7;
    int width = argc > 2 ? atoi(argv[2]) : 6048;
    int height = argc > 3 ? atoi(argv[3]) : 4024;
    if (runs < 1 || width < 2 || height < 1) {
        fprintf(stderr, "usage: ljpeg_bench [RUNS [WIDTH HEIGHT]]\n");
        return 1;
    }
    for (int spp : {1, 3}) {
        int w = spp == 1 ? width : width / 2;  // linear tiles: half the pixels, 1.5 times the samples
        std::vector<uint16_t> image = noisy(w, height, spp);
        std::vector<double> rate;
        Result r = {};
        for (int i = 0; i < runs; i++) {
            r = encode_all(image, w, height, spp);
            rate.push_back((double)image.size() / r.seconds / 1e6);
        }
        std::sort(rate.begin(), rate.end());
        printf("%s %dx%d: %.1f Msamples/s (best %.1f), %zu bytes, %.3f bits/sample, check %016llx\n",
               spp == 1 ? "cfa" : "linear", w, height, rate[rate.size() / 2], rate.back(), r.bytes,
               8.0 * r.bytes / image.size(), (unsigned long long)r.check);
    }
    return 0;
}
