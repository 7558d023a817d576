// Linear demosaic: each missing colour is the rounded weighted mean of the
// nearest samples of that colour, found once per pattern position.
#include "picture/demosaic.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "core/byte_order.h"
#include "core/plan.h"
#include "core/raw_view.h"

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


static inline void put_pixel(uint8_t *out, const uint32_t v[3]) {
    be_put16(out, v[0]);
    be_put16(out + 2, v[1]);
    be_put16(out + 4, v[2]);
}

// The five rows around the one being filled, black-subtracted and clamped at
// 0, live in a ring of slots indexed by row mod 5; a black line after them
// holds the levels of one black-pattern row, repeated across the width.
enum { kRingRows = 5 };

static inline uint16_t *ring_row(const DemosaicScratch *s, int yy) {
    return s->samples + (size_t)(yy % kRingRows) * s->stride;
}

int demosaic_scratch_init(DemosaicScratch *scratch, int width) {
    *scratch = DemosaicScratch{};
    scratch->center = -1;
    scratch->black_row = -1;
    if (width < 1) return 0;  // nothing to hold
    // Rounded up to whole cache lines so that every slot starts aligned.
    size_t stride = ((size_t)width + 31) & ~(size_t)31;
    void *memory = malloc((kRingRows + 1) * stride * sizeof(uint16_t));
    if (!memory) return -1;
    scratch->samples = static_cast<uint16_t *>(memory);
    scratch->stride = stride;
    scratch->width = width;
    return 0;
}

void demosaic_scratch_free(DemosaicScratch *scratch) {
    free(scratch->samples);
    scratch->samples = nullptr;
    scratch->width = 0;
    scratch->center = -1;
}

static void prepare_row(DemosaicScratch *s, const RawView &view, const DngPlan *plan, int yy) {
    if (yy < 0 || yy >= plan->height) return;
    const int width = plan->width, bc = plan->black_cols;
    uint16_t *line = s->samples + kRingRows * s->stride;
    int b = yy % plan->black_rows;
    if (b != s->black_row) {
        // Levels of 65535 or more leave every sample at 0, as 65535 does.
        const uint32_t *levels = plan->black + b * bc;
        for (int x = 0; x < width && x < bc; ++x)
            line[x] = (uint16_t)(levels[x] > 65535 ? 65535 : levels[x]);
        for (int filled = bc; filled < width;) {
            int n = filled < width - filled ? filled : width - filled;
            memcpy(line + filled, line, (size_t)n * sizeof(uint16_t));
            filled += n;
        }
        s->black_row = b;
    }
    const uint16_t *src = view.origin + (size_t)yy * view.pitch;
    uint16_t *dst = ring_row(s, yy);
    int x = 0;
#if defined(__GNUC__)
    // Eight samples at a time: the difference where it is positive, else 0.
    typedef uint16_t Lanes __attribute__((vector_size(16)));
    for (; x + 8 <= width; x += 8) {
        Lanes a, k;
        memcpy(&a, src + x, sizeof a);
        memcpy(&k, line + x, sizeof k);
        Lanes d = (a - k) & (Lanes)(a > k);
        memcpy(dst + x, &d, sizeof d);
    }
#endif
    for (; x < width; ++x) {
        uint16_t a = src[x], k = line[x];
        dst[x] = (uint16_t)(a > k ? a - k : 0);
    }
}

// Whether the tables stay within the 5x5 window and the patterns within
// their bounds, as the ring and the fast path need.
static bool plan_fits(const DngPlan *plan) {
    if (plan->cfa_rows < 1 || plan->cfa_rows > 8 || plan->cfa_cols < 1 || plan->cfa_cols > 8)
        return false;
    if (plan->black_rows < 1 || plan->black_cols < 1 || plan->black_rows * plan->black_cols > 576)
        return false;
    for (int R = 0; R < plan->cfa_rows; ++R)
        for (int C = 0; C < plan->cfa_cols; ++C) {
            if (plan->cfa[R][C] > 2) return false;
            for (int k = 0; k < 3; ++k) {
                const NeighbourList &list = plan->neighbours[R][C][k];
                if (list.count > 24) return false;
                for (int i = 0; i < list.count; ++i)
                    if (list.dy[i] < -2 || list.dy[i] > 2 || list.dx[i] < -2 || list.dx[i] > 2)
                        return false;
            }
        }
    return true;
}

// Brings rows y - 2 to y + 2 into the ring: one new row when y follows the
// row served last from the same samples and plan, all five otherwise.
static void sync_ring(DemosaicScratch *s, const RawView &view, const DngPlan *plan, int y) {
    bool same = s->origin == view.origin && s->pitch == view.pitch && s->plan == plan;
    if (same && s->center >= 0 && y == s->center + 1) {
        prepare_row(s, view, plan, y + 2);
    } else {
        s->origin = view.origin;
        s->pitch = view.pitch;
        s->plan = plan;
        s->black_row = -1;
        for (int yy = y - 2; yy <= y + 2; ++yy) prepare_row(s, view, plan, yy);
    }
    s->center = y;
}

// Any pixel, with every neighbour tested against the image bounds; level(yy,
// xx) is the black-subtracted sample.
template <typename Level>
static void bounded_pixel(const DngPlan *plan, int y, int x, uint8_t *out, const Level &level) {
    int R = y % plan->cfa_rows, C = x % plan->cfa_cols;
    int own = plan->cfa[R][C];
    uint32_t v[3];
    for (int k = 0; k < 3; ++k) {
        if (k == own) {
            v[k] = level(y, x);
            continue;
        }
        const NeighbourList &list = plan->neighbours[R][C][k];
        int32_t S = 0, W = 0;
        for (int i = 0; i < list.count; ++i) {
            int yy = y + list.dy[i], xx = x + list.dx[i];
            if (yy < 0 || xx < 0 || yy >= plan->height || xx >= plan->width) continue;
            S += (int32_t)level(yy, xx) * list.weight[i];
            W += list.weight[i];
        }
        v[k] = W > 0 ? (uint32_t)((S + W / 2) / W) : 0;
    }
    put_pixel(out, v);
}

// Interior rows are done phase by phase over the CFA's columns: within a
// phase the neighbours' offsets into the ring and their weights are fixed, so
// they are computed once per row and the tap loops have fixed lengths.
enum { kMaxPhases = 8, kMaxTaps = kMaxPhases * 48 };

struct Tap {
    int32_t offset;  // from the pixel's slot entry to the neighbour's
    int32_t weight;
};

struct Phase {
    int own;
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

// The phase table of interior row y, for a plan that fits.
static void build_phases(const DngPlan *plan, const DemosaicScratch *s, int y, Phase *phases,
                         Tap *taps) {
    const int R = y % plan->cfa_rows;
    const uint16_t *centre = ring_row(s, y);
    ptrdiff_t row_offset[5];
    for (int dy = -2; dy <= 2; ++dy) row_offset[dy + 2] = ring_row(s, y + dy) - centre;
    int used = 0;
    for (int C = 0; C < plan->cfa_cols; ++C) {
        Phase &ph = phases[C];
        ph.own = plan->cfa[R][C];
        ph.begin = used;
        int j = 0;
        for (int k = 0; k < 3; ++k) {
            if (k == ph.own) continue;
            const NeighbourList &list = plan->neighbours[R][C][k];
            int32_t W = 0;
            for (int i = 0; i < list.count; ++i) {
                Tap &t = taps[used++];
                t.offset = (int32_t)(row_offset[list.dy[i] + 2] + list.dx[i]);
                t.weight = list.weight[i];
                W += t.weight;
            }
            ph.colour[j] = k;
            ph.end[j] = used;
            ph.half[j] = W / 2;
            ph.reciprocal[j] = reciprocal_of(W);
            ++j;
        }
    }
}

// The pixels x, x + period, ... below end of one phase of an interior row.
struct Pass {
    const uint16_t *row;  // the row's ring slot
    uint8_t *out;         // destination row
    int x, end, period;
};

// The whole pixel in one pass when both lists are short. Everything the loop
// needs is copied into locals first: the byte stores could alias it otherwise.
template <int N0, int N1>
static void fill_pixels(const Pass &pass, const Phase &ph, const Tap *t) {
    int32_t off0[N0 ? N0 : 1], weight0[N0 ? N0 : 1], off1[N1 ? N1 : 1], weight1[N1 ? N1 : 1];
    for (int i = 0; i < N0; ++i) {
        off0[i] = t[i].offset;
        weight0[i] = t[i].weight;
    }
    for (int i = 0; i < N1; ++i) {
        off1[i] = t[N0 + i].offset;
        weight1[i] = t[N0 + i].weight;
    }
    const int32_t half0 = ph.half[0], half1 = ph.half[1];
    const uint64_t r0 = ph.reciprocal[0], r1 = ph.reciprocal[1];
    const size_t c0 = 2 * (size_t)ph.colour[0], c1 = 2 * (size_t)ph.colour[1],
                 c2 = 2 * (size_t)ph.own;
    const int period = pass.period, end = pass.end;
    const uint16_t *row = pass.row;
    uint8_t *const out_row = pass.out;
    auto one = [&](int x) {
        const uint16_t *s = row + x;
        int32_t S0 = half0, S1 = half1;
#pragma GCC unroll 8
        for (int i = 0; i < N0; ++i) S0 += (int32_t)s[off0[i]] * weight0[i];
#pragma GCC unroll 8
        for (int i = 0; i < N1; ++i) S1 += (int32_t)s[off1[i]] * weight1[i];
        uint8_t *out = out_row + 6 * (size_t)x;
        be_put16(out + c0, (uint32_t)(((uint64_t)(uint32_t)S0 * r0) >> kReciprocalShift));
        be_put16(out + c1, (uint32_t)(((uint64_t)(uint32_t)S1 * r1) >> kReciprocalShift));
        be_put16(out + c2, *s);
    };
    // Two pixels per turn share the loads of the taps that do not fit in
    // registers.
    int x = pass.x;
    for (; x + period < end; x += 2 * period) {
        one(x);
        one(x + period);
    }
    if (x < end) one(x);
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

// Any list lengths, empty ones included (W = 0 gives 0).
static void fill_any(const Pass &pass, const Phase &ph, const Tap *taps) {
    const Tap *t0 = taps + ph.begin, *t1 = taps + ph.end[0], *t2 = taps + ph.end[1];
    for (int x = pass.x; x < pass.end; x += pass.period) {
        const uint16_t *s = pass.row + x;
        int32_t S0 = ph.half[0], S1 = ph.half[1];
        for (const Tap *t = t0; t != t1; ++t) S0 += (int32_t)s[t->offset] * t->weight;
        for (const Tap *t = t1; t != t2; ++t) S1 += (int32_t)s[t->offset] * t->weight;
        uint8_t *out = pass.out + 6 * (size_t)x;
        be_put16(out + 2 * ph.colour[0],
                 (uint32_t)(((uint64_t)(uint32_t)S0 * ph.reciprocal[0]) >> kReciprocalShift));
        be_put16(out + 2 * ph.colour[1],
                 (uint32_t)(((uint64_t)(uint32_t)S1 * ph.reciprocal[1]) >> kReciprocalShift));
        be_put16(out + 2 * ph.own, *s);
    }
}

// Columns are taken in blocks so that the ring rows and the output a block
// touches stay in the first-level cache across the phases.
enum { kBlockPixels = 1024 };

static void fill_interior(const DngPlan *plan, const DemosaicScratch *s, int y, int left,
                          int right, uint8_t *destination) {
    Phase phases[kMaxPhases];
    Tap taps[kMaxTaps];
    build_phases(plan, s, y, phases, taps);
    PixelKernel kernels[kMaxPhases];
    const int period = plan->cfa_cols;
    for (int p = 0; p < period; ++p)
        kernels[p] = pixel_kernel(phases[p].end[0] - phases[p].begin,
                                  phases[p].end[1] - phases[p].end[0]);
    const uint16_t *row = ring_row(s, y);
    for (int start = left; start < right; start += kBlockPixels) {
        int stop = right - start > kBlockPixels ? start + kBlockPixels : right;
        for (int p = 0; p < period; ++p) {
            int first = start + wrap(p - start, period);
            Pass pass = {row, destination, first, stop, period};
            if (kernels[p])
                kernels[p](pass, phases[p], taps + phases[p].begin);
            else
                fill_any(pass, phases[p], taps);
        }
    }
}

void demosaic_row(const LibRaw *processor, const DngPlan *plan, DemosaicScratch *scratch, int y,
                  uint8_t *destination) {
    const RawView view = raw_view_of(processor);
    const int width = plan->width, height = plan->height;
    if (!scratch || !scratch->samples || scratch->width < width || !plan_fits(plan)) {
        auto raw_level = [&](int yy, int xx) -> uint32_t {
            int32_t d = (int32_t)raw_sample(view, yy, xx) - (int32_t)plan_black(plan, yy, xx);
            return d < 0 ? 0 : (uint32_t)d;
        };
        for (int x = 0; x < width; ++x)
            bounded_pixel(plan, y, x, destination + 6 * (size_t)x, raw_level);
        return;
    }
    sync_ring(scratch, view, plan, y);
    auto ring_level = [&](int yy, int xx) -> uint32_t { return ring_row(scratch, yy)[xx]; };

    int left = width < 2 ? width : 2;
    int right = width - 2 > left ? width - 2 : left;
    bool interior = y >= 2 && y < height - 2 && right > left;
    if (!interior) {
        for (int x = 0; x < width; ++x)
            bounded_pixel(plan, y, x, destination + 6 * (size_t)x, ring_level);
        return;
    }
    for (int x = 0; x < left; ++x)
        bounded_pixel(plan, y, x, destination + 6 * (size_t)x, ring_level);
    fill_interior(plan, scratch, y, left, right, destination);
    for (int x = right; x < width; ++x)
        bounded_pixel(plan, y, x, destination + 6 * (size_t)x, ring_level);
}
