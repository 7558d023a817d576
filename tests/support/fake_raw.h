// A LibRaw processor whose raw_image is a buffer owned by the test, with
// margins and a pitch wider than the visible image, for exercising code that
// reads unpacked samples without decoding a file. Cells outside the visible
// image hold 0xEEEE so that a read outside it shows.
#ifndef KALVENOR_FAKE_RAW_H
#define KALVENOR_FAKE_RAW_H

#include <libraw/libraw.h>

#include <cstring>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/plan.h"

struct FakeRaw {
    std::vector<uint16_t> buffer;
    std::unique_ptr<LibRaw> processor;
    size_t pitch;
    int top, left;

    FakeRaw(int width, int height, int top_margin, int left_margin, int extra)
        : processor(new LibRaw(0)), top(top_margin), left(left_margin) {
        pitch = (size_t)(left + width + extra);
        buffer.assign(pitch * (size_t)(top + height + 2), 0xEEEE);
        libraw_data_t &d = processor->imgdata;
        d.rawdata.raw_image = buffer.data();
        d.sizes.raw_pitch = (unsigned)(pitch * 2);
        d.sizes.top_margin = (unsigned short)top;
        d.sizes.left_margin = (unsigned short)left;
        d.sizes.width = (unsigned short)width;
        d.sizes.height = (unsigned short)height;
    }
    // LibRaw must not free a buffer it does not own.
    ~FakeRaw() { processor->imgdata.rawdata.raw_image = nullptr; }
    uint16_t &at(int y, int x) { return buffer[(size_t)(top + y) * pitch + (size_t)(left + x)]; }
};

// A CFA pattern written as letters, row by row: "RGGB".
struct Pattern {
    int rows, cols;
    const char *cells;
};

// A zero-filled plan of that size and pattern, black 0 in a 1x1 pattern; the
// caller sets mode, white level and multipliers as its case needs.
inline std::unique_ptr<DngPlan> plan_for_pattern(const Pattern &p, int width, int height) {
    std::unique_ptr<DngPlan> plan(new DngPlan());
    memset(plan.get(), 0, sizeof(DngPlan));
    plan->width = width;
    plan->height = height;
    plan->cfa_rows = p.rows;
    plan->cfa_cols = p.cols;
    for (int r = 0; r < p.rows; ++r)
        for (int c = 0; c < p.cols; ++c) {
            char ch = p.cells[r * p.cols + c];
            plan->cfa[r][c] = ch == 'R' ? 0 : ch == 'G' ? 1 : 2;
        }
    plan->black_rows = plan->black_cols = 1;
    return plan;
}

#endif
