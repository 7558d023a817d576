// Linear demosaic: each missing colour is the rounded weighted mean of the
// nearest samples of that colour, found once per pattern position.
#include "dng/demosaic.h"

#include <cstddef>
#include <cstring>

#include "convert/plan.h"
#include "dng/raw_view.h"

static int wrap(int v, int n) {
    int r = v % n;
    return r < 0 ? r + n : r;
}

// Appends the samples of colour k within radius r of pattern cell (R, C).
static void search_window(const DngPlan *plan, int R, int C, int k, int r, NeighbourList *list) {
    for (int dy = -r; dy <= r; ++dy) {
        for (int dx = -r; dx <= r; ++dx) {
            if (dy == 0 && dx == 0) continue;
            int colour = plan->cfa[wrap(R + dy, plan->cfa_rows)][wrap(C + dx, plan->cfa_cols)];
            if (colour != k) continue;
            int d2 = dx * dx + dy * dy;
            int n = list->count++;
            list->dy[n] = (int8_t)dy;
            list->dx[n] = (int8_t)dx;
            list->weight[n] = (int8_t)(d2 == 1 ? 4 : d2 == 2 ? 2 : 1);
        }
    }
}

void build_neighbour_tables(DngPlan *plan) {
    if (plan->cfa_rows < 1 || plan->cfa_rows > 8 || plan->cfa_cols < 1 || plan->cfa_cols > 8)
        return;
    for (int R = 0; R < plan->cfa_rows; ++R) {
        for (int C = 0; C < plan->cfa_cols; ++C) {
            for (int k = 0; k < 3; ++k) {
                NeighbourList *list = &plan->neighbours[R][C][k];
                list->count = 0;
                if (k == plan->cfa[R][C]) continue;
                search_window(plan, R, C, k, 1, list);
                // The inner ring is then free of k, so every find weighs 1.
                if (list->count == 0) search_window(plan, R, C, k, 2, list);
            }
        }
    }
}

// A 16-bit value in file byte order, stored with one write.
static inline void put_be16(uint8_t *out, uint32_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint16_t be = __builtin_bswap16((uint16_t)v);
    memcpy(out, &be, 2);
#elif defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    uint16_t be = (uint16_t)v;
    memcpy(out, &be, 2);
#else
    out[0] = (uint8_t)(v >> 8);
    out[1] = (uint8_t)v;
#endif
}

static inline void put_pixel(uint8_t *out, const uint32_t v[3]) {
    put_be16(out, v[0]);
    put_be16(out + 2, v[1]);
    put_be16(out + 4, v[2]);
}

static inline uint32_t black_subtracted(const RawView &view, const DngPlan *plan, int y, int x) {
    int32_t d = (int32_t)raw_sample(view, y, x) - (int32_t)plan_black(plan, y, x);
    return d < 0 ? 0 : (uint32_t)d;
}

// Any pixel, with every neighbour tested against the image bounds.
static void bounded_pixel(const RawView &view, const DngPlan *plan, int y, int x, uint8_t *out) {
    int R = y % plan->cfa_rows, C = x % plan->cfa_cols;
    int own = plan->cfa[R][C];
    uint32_t v[3];
    for (int k = 0; k < 3; ++k) {
        if (k == own) {
            v[k] = black_subtracted(view, plan, y, x);
            continue;
        }
        const NeighbourList &list = plan->neighbours[R][C][k];
        int32_t S = 0, W = 0;
        for (int i = 0; i < list.count; ++i) {
            int yy = y + list.dy[i], xx = x + list.dx[i];
            if (yy < 0 || xx < 0 || yy >= plan->height || xx >= plan->width) continue;
            S += (int32_t)black_subtracted(view, plan, yy, xx) * list.weight[i];
            W += list.weight[i];
        }
        v[k] = W > 0 ? (uint32_t)((S + W / 2) / W) : 0;
    }
    put_pixel(out, v);
}

// Interior rows are done phase by phase over the common period of the CFA and
// black patterns: within a phase every neighbour's offset and black level are
// fixed, so they are computed once per row, no modulo or bound is taken per
// pixel, and the tap loops have fixed lengths that the branch predictor and
// the compiler's unrolling can rely on.
// Periods up to 48 cover the black patterns met in practice; longer ones and
// overlong lists take the bounded path, which is slower but the same.
enum { kMaxPhases = 48, kMaxTaps = kMaxPhases * 32 };

struct Tap {
    int32_t offset;  // dy * pitch + dx
    int32_t black;   // black level at the neighbour's position
    int32_t weight;
};

struct Phase {
    int own;
    int32_t own_black;
    int colour[2];   // the two colours that are filled
    int begin;       // taps of colour[0] are begin..end[0], those of colour[1] end[0]..end[1]
    int end[2];
    int32_t half[2];
    uint32_t reciprocal[2];
};

// Numerators stay below 2^21 (65535 * 24 + 12) and W is at most 24 < 2^5, so
// a 26-bit reciprocal rounded up divides exactly: the error term is below
// 2^21 * W / (W * 2^26) = 1/32 < 1/W.
enum { kReciprocalShift = 26 };

static uint32_t reciprocal_of(int32_t w) {
    if (w <= 0) return 0;
    return (uint32_t)(((1u << kReciprocalShift) + (uint32_t)w - 1) / (uint32_t)w);
}

static int gcd_of(int a, int b) {
    while (b != 0) {
        int t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// Fills the phase table of interior row y; false when it does not fit.
static bool build_phases(const DngPlan *plan, size_t pitch, int y, Phase *phases, int *phase_count,
                         Tap *taps) {
    int cols = plan->cfa_cols, bc = plan->black_cols, br = plan->black_rows;
    if (cols < 1 || cols > 8 || plan->cfa_rows < 1 || plan->cfa_rows > 8) return false;
    if (bc < 1 || br < 1 || bc * br > 576) return false;
    int period = cols / gcd_of(cols, bc) * bc;
    if (period > kMaxPhases) return false;
    int R = y % plan->cfa_rows;
    int used = 0;
    for (int p = 0; p < period; ++p) {
        int C = p % cols;
        Phase &ph = phases[p];
        ph.own = plan->cfa[R][C];
        ph.own_black = (int32_t)plan->black[(y % br) * bc + p % bc];
        ph.begin = used;
        int j = 0;
        for (int k = 0; k < 3; ++k) {
            if (k == ph.own) continue;
            if (j == 2) return false;  // own colour outside 0..2
            const NeighbourList &list = plan->neighbours[R][C][k];
            int32_t W = 0;
            for (int i = 0; i < list.count; ++i) {
                if (used == kMaxTaps) return false;
                Tap &t = taps[used++];
                t.offset = (int32_t)((ptrdiff_t)list.dy[i] * (ptrdiff_t)pitch + list.dx[i]);
                t.black = (int32_t)plan->black[wrap(y + list.dy[i], br) * bc + wrap(p + list.dx[i], bc)];
                t.weight = list.weight[i];
                W += t.weight;
            }
            ph.colour[j] = k;
            ph.end[j] = used;
            ph.half[j] = W / 2;
            ph.reciprocal[j] = reciprocal_of(W);
            ++j;
        }
        if (j != 2) return false;
    }
    *phase_count = period;
    return true;
}

// The pixels x, x + period, ... below end of one phase of an interior row.
struct Pass {
    const uint16_t *row;
    uint8_t *out;  // destination row
    int x, end, period;
};

// The whole pixel in one pass when both lists are short. Everything the loop
// needs is copied into locals first: the byte stores could alias it otherwise.
template <int N0, int N1>
static void fill_pixels(const Pass &pass, const Phase &ph, const Tap *t) {
    int32_t off0[N0], black0[N0], weight0[N0], off1[N1], black1[N1], weight1[N1];
    for (int i = 0; i < N0; ++i) {
        off0[i] = t[i].offset;
        black0[i] = t[i].black;
        weight0[i] = t[i].weight;
    }
    for (int i = 0; i < N1; ++i) {
        off1[i] = t[N0 + i].offset;
        black1[i] = t[N0 + i].black;
        weight1[i] = t[N0 + i].weight;
    }
    const int32_t half0 = ph.half[0], half1 = ph.half[1], own_black = ph.own_black;
    const uint64_t r0 = ph.reciprocal[0], r1 = ph.reciprocal[1];
    const size_t c0 = 2 * (size_t)ph.colour[0], c1 = 2 * (size_t)ph.colour[1],
                 c2 = 2 * (size_t)ph.own;
    const int period = pass.period, end = pass.end;
    const uint16_t *row = pass.row;
    uint8_t *const out_row = pass.out;
    for (int x = pass.x; x < end; x += period) {
        const uint16_t *s = row + x;
        int32_t S0 = half0, S1 = half1;
#pragma GCC unroll 8
        for (int i = 0; i < N0; ++i) {
            int32_t d = (int32_t)s[off0[i]] - black0[i];
            S0 += (d < 0 ? 0 : d) * weight0[i];
        }
#pragma GCC unroll 8
        for (int i = 0; i < N1; ++i) {
            int32_t d = (int32_t)s[off1[i]] - black1[i];
            S1 += (d < 0 ? 0 : d) * weight1[i];
        }
        int32_t o = (int32_t)*s - own_black;
        uint8_t *out = out_row + 6 * (size_t)x;
        put_be16(out + c0, (uint32_t)(((uint64_t)(uint32_t)S0 * r0) >> kReciprocalShift));
        put_be16(out + c1, (uint32_t)(((uint64_t)(uint32_t)S1 * r1) >> kReciprocalShift));
        put_be16(out + c2, o < 0 ? 0 : (uint32_t)o);
    }
}

typedef void (*PixelKernel)(const Pass &, const Phase &, const Tap *);

template <int N0>
static PixelKernel kernel_for(int n1) {
    switch (n1) {
    case 1: return fill_pixels<N0, 1>;
    case 2: return fill_pixels<N0, 2>;
    case 3: return fill_pixels<N0, 3>;
    case 4: return fill_pixels<N0, 4>;
    case 5: return fill_pixels<N0, 5>;
    case 6: return fill_pixels<N0, 6>;
    default: return nullptr;
    }
}

static PixelKernel pixel_kernel(int n0, int n1) {
    switch (n0) {
    case 1: return kernel_for<1>(n1);
    case 2: return kernel_for<2>(n1);
    case 3: return kernel_for<3>(n1);
    case 4: return kernel_for<4>(n1);
    case 5: return kernel_for<5>(n1);
    case 6: return kernel_for<6>(n1);
    default: return nullptr;
    }
}

// Any list lengths, for the patterns whose lists are too long for a kernel.
static void fill_any(const Pass &pass, const Phase &ph, const Tap *taps) {
    const Tap *t0 = taps + ph.begin, *t1 = taps + ph.end[0], *t2 = taps + ph.end[1];
    for (int x = pass.x; x < pass.end; x += pass.period) {
        const uint16_t *s = pass.row + x;
        int32_t S0 = ph.half[0], S1 = ph.half[1];
        for (const Tap *t = t0; t != t1; ++t) {
            int32_t d = (int32_t)s[t->offset] - t->black;
            S0 += (d < 0 ? 0 : d) * t->weight;
        }
        for (const Tap *t = t1; t != t2; ++t) {
            int32_t d = (int32_t)s[t->offset] - t->black;
            S1 += (d < 0 ? 0 : d) * t->weight;
        }
        int32_t o = (int32_t)*s - ph.own_black;
        uint8_t *out = pass.out + 6 * (size_t)x;
        put_be16(out + 2 * ph.colour[0],
                 (uint32_t)(((uint64_t)(uint32_t)S0 * ph.reciprocal[0]) >> kReciprocalShift));
        put_be16(out + 2 * ph.colour[1],
                 (uint32_t)(((uint64_t)(uint32_t)S1 * ph.reciprocal[1]) >> kReciprocalShift));
        put_be16(out + 2 * ph.own, o < 0 ? 0 : (uint32_t)o);
    }
}

void demosaic_row(const LibRaw *processor, const DngPlan *plan, int y, uint8_t *destination) {
    RawView view = raw_view_of(processor);
    int width = plan->width, height = plan->height;
    int left = width < 2 ? width : 2;
    int right = width - 2 > left ? width - 2 : left;

    Phase phases[kMaxPhases];
    Tap taps[kMaxTaps];
    int period = 0;
    bool interior = y >= 2 && y < height - 2 && right > left &&
                    build_phases(plan, view.pitch, y, phases, &period, taps);
    if (!interior) {
        for (int x = 0; x < width; ++x) bounded_pixel(view, plan, y, x, destination + 6 * (size_t)x);
        return;
    }
    for (int x = 0; x < left; ++x) bounded_pixel(view, plan, y, x, destination + 6 * (size_t)x);

    const uint16_t *row = view.origin + (size_t)y * view.pitch;
    for (int p = 0; p < period; ++p) {
        const Phase &ph = phases[p];
        Pass pass = {row, destination, left + wrap(p - left, period), right, period};
        PixelKernel kernel = pixel_kernel(ph.end[0] - ph.begin, ph.end[1] - ph.end[0]);
        if (kernel)
            kernel(pass, ph, taps + ph.begin);
        else
            fill_any(pass, ph, taps);
    }

    for (int x = right; x < width; ++x) bounded_pixel(view, plan, y, x, destination + 6 * (size_t)x);
}
