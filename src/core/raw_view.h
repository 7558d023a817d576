// Sample(y, x), Black(y, x) and Colour(y, x) of the visible image, read in
// place from LibRaw's unpacked samples and the plan.
#ifndef KALVENOR_RAW_VIEW_H
#define KALVENOR_RAW_VIEW_H

#include <cstddef>
#include <cstdint>

#include "core/libraw_compat.h"
#include "core/plan.h"

struct RawView {
    const uint16_t *origin;  // Sample(0, 0)
    size_t pitch;            // samples per row of raw_image
};

// The visible image of an unpacked processor (raw_image must not be null).
inline RawView raw_view_of(const LibRaw *processor) {
    const libraw_data_t &d = processor->imgdata;
    size_t pitch = d.sizes.raw_pitch / 2;
    return RawView{d.rawdata.raw_image + (size_t)d.sizes.top_margin * pitch + d.sizes.left_margin,
                   pitch};
}

inline unsigned raw_sample(const RawView &v, int y, int x) {
    return v.origin[(size_t)y * v.pitch + (size_t)x];
}

inline uint32_t plan_black(const DngPlan *p, int y, int x) {
    return p->black[(y % p->black_rows) * p->black_cols + (x % p->black_cols)];
}

// The smallest level of the black pattern (mode 1 subtracts each position's
// own level, so the linear image's white is the plan's white minus this).
inline uint32_t plan_min_black(const DngPlan *p) {
    int n = p->black_rows * p->black_cols;
    if (n < 1) n = 1;
    if (n > 576) n = 576;
    uint32_t m = p->black[0];
    for (int i = 1; i < n; i++)
        if (p->black[i] < m) m = p->black[i];
    return m;
}

inline int plan_colour(const DngPlan *p, int y, int x) {
    return p->cfa[y % p->cfa_rows][x % p->cfa_cols];
}

#endif
