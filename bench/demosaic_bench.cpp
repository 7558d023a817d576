// Speed of demosaic_row on a synthetic 6048 x 4032 six-by-six image held in
// memory: megapixels per second, median of several runs, one thread.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/plan.h"
#include "picture/demosaic.h"

// Times demosaic_row over a whole synthetic frame, one row at a time on the calling thread. A
// LibRaw object and a zeroed DngPlan are filled by hand, so no file is opened. Both, along with
// the scratch and the output row, are shared by all the black-level cases, which differ only in
// the plan's black fields.
static const uint8_t kPattern[6][6] = {
    {1, 2, 1, 1, 0, 1}, {0, 1, 0, 2, 1, 2}, {1, 2, 1, 1, 0, 1},
    {1, 0, 1, 1, 2, 1}, {2, 1, 2, 0, 1, 0}, {1, 0, 1, 1, 2, 1},
};

struct BlackCase {
    const char *name;
    int rows, cols;
};

int main(int argc, char **argv) {
    const int width = 6048, height = 4032, top = 5, left = 7;
    // Counted in samples: 6048 + 7 + 21 = 6076 per row, so the visible area has spare samples on
    // both sides.
    const size_t pitch = width + left + 21;
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 7;

    std::vector<uint16_t> raw(pitch * (height + top + 3));
    uint32_t seed = 12345;
    // The fixed seed gives the same image in every execution, which keeps checksums comparable.
    for (uint16_t &s : raw) {
        seed = seed * 1664525u + 1013904223u;
        s = (uint16_t)(seed >> 18);  // 0..16383
    }

    std::unique_ptr<LibRaw> processor(new LibRaw(0));
    libraw_data_t &d = processor->imgdata;
    d.rawdata.raw_image = raw.data();
    // LibRaw holds this pitch in bytes, hence two per sample: 12152.
    d.sizes.raw_pitch = (unsigned)(pitch * 2);
    d.sizes.top_margin = top;
    d.sizes.left_margin = left;
    d.sizes.width = width;
    d.sizes.height = height;

    std::unique_ptr<DngPlan> plan(new DngPlan());
    memset(plan.get(), 0, sizeof(DngPlan));
    plan->mode = 1;
    plan->width = width;
    plan->height = height;
    plan->cfa_rows = plan->cfa_cols = 6;
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c) plan->cfa[r][c] = kPattern[r][c];
    plan->white = 16383;
    build_neighbour_tables(plan.get());

    std::vector<uint8_t> row(6 * (size_t)width);
    DemosaicScratch scratch;
    if (demosaic_scratch_init(&scratch, width) != 0) {
        fprintf(stderr, "out of memory\n");
        return 1;
    }
    const BlackCase cases[] = {{"black 1x1", 1, 1}, {"black 2x3", 2, 3}, {"black 6x6", 6, 6},
                               {"black 4x4", 4, 4}};
    for (const BlackCase &bc : cases) {
        plan->black_rows = bc.rows;
        plan->black_cols = bc.cols;
        // Each cell gets its own level; the 6x6 case runs from 1000 to 1245.
        for (int i = 0; i < bc.rows * bc.cols; ++i) plan->black[i] = 1000 + 7 * (uint32_t)i;
        std::vector<double> seconds;
        uint64_t checksum = 0;
        for (int run = 0; run < runs; ++run) {
            auto t0 = std::chrono::steady_clock::now();
            for (int y = 0; y < height; ++y) {
                demosaic_row(processor.get(), plan.get(), &scratch, y, row.data());
                // Takes one byte per row, summed over all runs, so checksums compare only between
                // equal run counts.
                checksum += row[(size_t)(y * 7) % row.size()];
            }
            auto t1 = std::chrono::steady_clock::now();
            seconds.push_back(std::chrono::duration<double>(t1 - t0).count());
        }
        std::sort(seconds.begin(), seconds.end());
        // With an even count this is the upper of the two middle times.
        double median = seconds[seconds.size() / 2];
        double mp = (double)width * height / 1e6;
        printf("%-10s %dx%d: median %.3f s of %d runs, %.1f MP/s (best %.1f MP/s, checksum %llu)\n",
               bc.name, width, height, median, runs, mp / median, mp / seconds.front(),
               (unsigned long long)checksum);
    }
    demosaic_scratch_free(&scratch);
    // The vector owns the samples, so the borrowed pointer is dropped before LibRaw is destroyed.
    d.rawdata.raw_image = nullptr;
    return 0;
}
