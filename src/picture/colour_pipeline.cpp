#include "picture/colour_pipeline.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "core/plan.h"

namespace {

// V of colour c from its sum over the tile's cells of that colour: the mean,
// divided by the range, times the multiplier, each step rounded in single
// precision; at most 1 (a NaN from a broken multiplier stays one).
inline float colour_value(const ColourPipeline *pc, int c, uint32_t sum) {
    if (pc->count[c] == 0.0f) return 0.0f;
    // Sums of at most 64 samples of 16 bits are exact in single precision.
    float mean = (float)sum / pc->count[c];
    float scaled = mean / pc->range;
    float v = scaled * pc->mul[c];
    return v > 1.0f ? 1.0f : v;
}

// The table's byte for primary k of V: three fused multiply-adds from 0,
// then the index as one more.
inline uint8_t encode_primary(const ColourPipeline *pc, int k, const float v[3]) {
    float o = std::fmaf(pc->rgb_cam[k][0], v[0], 0.0f);
    o = std::fmaf(pc->rgb_cam[k][1], v[1], o);
    o = std::fmaf(pc->rgb_cam[k][2], v[2], o);
    // A NaN from a broken matrix lands on 0 like a negative value.
    int index = 0;
    if (o >= 0.0f) index = (int)std::fmaf(o < 1.0f ? o : 1.0f, 4095.0f, 0.5f);
    return pc->table[index];
}

// Tiles first .. last - 1 of planes `stride` apart, one at a time. Without
// an FMA instruction std::fmaf is the C library's, which rounds once too.
void encode_sums_from(const ColourPipeline *pc, const uint32_t *sums, uint32_t stride,
                      uint32_t first, uint32_t last, uint8_t *rgb) {
    for (uint32_t i = first; i < last; ++i) {
        float v[3];
        for (int c = 0; c < 3; ++c) v[c] = colour_value(pc, c, sums[(size_t)c * stride + i]);
        for (int k = 0; k < 3; ++k) rgb[3 * (size_t)i + k] = encode_primary(pc, k, v);
    }
}

void encode_sums_scalar(const ColourPipeline *pc, const uint32_t *sums, uint32_t n, uint8_t *rgb) {
    encode_sums_from(pc, sums, n, 0, n, rgb);
}

#if defined(__x86_64__) && defined(__GNUC__)
// Eight tiles a turn, step for step the scalar arithmetic: divisions,
// multiplications and fused multiply-adds are each rounded once in either,
// and min(1, x) is x > 1 ? 1 : x, NaN included. The index of a primary not
// at or above 0 (NaN included) is masked to 0. The last few tiles go
// through the same steps from a copy padded with zeros.
__attribute__((target("avx2,fma"))) void encode_sums_avx2(const ColourPipeline *pc,
                                                          const uint32_t *sums, uint32_t n,
                                                          uint8_t *rgb) {
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    const __m256 range = _mm256_set1_ps(pc->range);
    const __m256 scale = _mm256_set1_ps(4095.0f), half = _mm256_set1_ps(0.5f);
    __m256 count[3], reciprocal[3], mul[3], m[3][3];
    bool power_of_two[3];
    for (int c = 0; c < 3; ++c) {
        int exponent;
        power_of_two[c] = std::frexp(pc->count[c], &exponent) == 0.5f;
        count[c] = _mm256_set1_ps(pc->count[c]);
        reciprocal[c] = _mm256_set1_ps(1.0f / pc->count[c]);
        mul[c] = _mm256_set1_ps(pc->mul[c]);
        for (int k = 0; k < 3; ++k) m[k][c] = _mm256_set1_ps(pc->rgb_cam[k][c]);
    }
    alignas(32) uint32_t rest[3][8];
    alignas(32) int32_t index[3][8];
    for (uint32_t i = 0; i < n; i += 8) {
        const uint32_t *s = sums + i;
        size_t stride = n;
        uint32_t tiles = n - i < 8 ? n - i : 8;
        if (tiles < 8) {
            memset(rest, 0, sizeof rest);
            for (int c = 0; c < 3; ++c)
                memcpy(rest[c], sums + (size_t)c * n + i, sizeof(uint32_t) * tiles);
            s = rest[0];
            stride = 8;
        }
        __m256 v[3];
        for (int c = 0; c < 3; ++c) {
            if (pc->count[c] == 0.0f) {
                v[c] = zero;
                continue;
            }
            const __m256i *at = reinterpret_cast<const __m256i *>(s + (size_t)c * stride);
            __m256 sum = _mm256_cvtepi32_ps(_mm256_loadu_si256(at));
            // A power of two's reciprocal is exact, and so is the product:
            // the same bits as the division.
            __m256 mean = power_of_two[c] ? _mm256_mul_ps(sum, reciprocal[c])
                                          : _mm256_div_ps(sum, count[c]);
            __m256 scaled = _mm256_div_ps(mean, range);
            v[c] = _mm256_min_ps(one, _mm256_mul_ps(scaled, mul[c]));
        }
        for (int k = 0; k < 3; ++k) {
            __m256 o = _mm256_fmadd_ps(m[k][0], v[0], zero);
            o = _mm256_fmadd_ps(m[k][1], v[1], o);
            o = _mm256_fmadd_ps(m[k][2], v[2], o);
            __m256 at_least_zero = _mm256_cmp_ps(o, zero, _CMP_GE_OQ);
            __m256i q = _mm256_cvttps_epi32(_mm256_fmadd_ps(_mm256_min_ps(o, one), scale, half));
            q = _mm256_and_si256(q, _mm256_castps_si256(at_least_zero));
            _mm256_store_si256(reinterpret_cast<__m256i *>(index[k]), q);
        }
        uint8_t *p = rgb + 3 * (size_t)i;
        for (uint32_t j = 0; j < tiles; ++j, p += 3) {
            p[0] = pc->table[index[0][j]];
            p[1] = pc->table[index[1][j]];
            p[2] = pc->table[index[2][j]];
        }
    }
}

bool have_avx2_fma() {
    static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return yes;
}
#endif

}  // namespace

// Where the curve reaches each byte value 1 to 255: entry v - 1 is the first
// i with e(i / 4095) * 255 + 0.5 >= v, e the sRGB encoding (12.92 v up to
// 0.0031308, else 1.055 v^(1/2.4) - 0.055) in double precision. Written
// out rather than evaluated 4096 times per file; the tests hold it to the
// formula entry by entry.
const uint16_t kSrgbSteps[255] = {
    1, 2, 4, 5, 6, 7, 9, 10, 11, 12, 14, 15, 16, 18, 19,
    21, 23, 24, 26, 28, 30, 32, 34, 37, 39, 42, 44, 47, 49, 52,
    55, 58, 61, 64, 68, 71, 74, 78, 82, 85, 89, 93, 97, 102, 106,
    110, 115, 119, 124, 129, 134, 139, 144, 149, 154, 160, 165, 171, 177, 183,
    189, 195, 201, 207, 214, 220, 227, 234, 241, 248, 255, 262, 270, 277, 285,
    293, 300, 308, 317, 325, 333, 342, 350, 359, 368, 377, 386, 395, 405, 414,
    424, 434, 444, 454, 464, 474, 485, 495, 506, 517, 528, 539, 550, 562, 573,
    585, 597, 609, 621, 633, 645, 658, 670, 683, 696, 709, 722, 736, 749, 763,
    777, 790, 805, 819, 833, 848, 862, 877, 892, 907, 922, 938, 953, 969, 985,
    1001, 1017, 1033, 1049, 1066, 1083, 1100, 1117, 1134, 1151, 1169, 1186, 1204, 1222, 1240,
    1259, 1277, 1296, 1314, 1333, 1352, 1372, 1391, 1410, 1430, 1450, 1470, 1490, 1510, 1531,
    1552, 1572, 1593, 1615, 1636, 1657, 1679, 1701, 1723, 1745, 1767, 1790, 1812, 1835, 1858,
    1881, 1904, 1928, 1951, 1975, 1999, 2023, 2048, 2072, 2097, 2122, 2146, 2172, 2197, 2222,
    2248, 2274, 2300, 2326, 2352, 2379, 2406, 2433, 2460, 2487, 2514, 2542, 2570, 2597, 2626,
    2654, 2682, 2711, 2740, 2769, 2798, 2827, 2857, 2886, 2916, 2946, 2977, 3007, 3038, 3068,
    3099, 3130, 3162, 3193, 3225, 3257, 3289, 3321, 3354, 3386, 3419, 3452, 3485, 3518, 3552,
    3586, 3620, 3654, 3688, 3722, 3757, 3792, 3827, 3862, 3897, 3933, 3969, 4005, 4041, 4077,
};

void colour_srgb_table(uint8_t table[4096]) {
    int i = 0;
    for (int v = 0; v < 255; ++v)
        for (; i < kSrgbSteps[v]; ++i) table[i] = (uint8_t)v;
    for (; i < 4096; ++i) table[i] = 255;
}

int colour_pipeline_init(ColourPipeline *pc, const LibRaw *processor, const DngPlan *plan) {
    // A black level at or above white would give an empty or wrapped range.
    if (plan->white <= plan->black[0]) return -1;
    pc->range = (float)(plan->white - plan->black[0]);
    for (int c = 0; c < 3; ++c) pc->mul[c] = plan->preview_mul[c];
    pc->count[0] = pc->count[1] = pc->count[2] = 0.0f;
    for (int r = 0; r < plan->cfa_rows; ++r)
        for (int c = 0; c < plan->cfa_cols; ++c) pc->count[plan->cfa[r][c]] += 1.0f;
    for (int k = 0; k < 3; ++k)
        for (int c = 0; c < 3; ++c) pc->rgb_cam[k][c] = processor->imgdata.color.rgb_cam[k][c];
    colour_srgb_table(pc->table);
    return 0;
}

void colour_tile_value(const ColourPipeline *pc, const RawView &view, const DngPlan *plan,
                        int y0, int x0, float v[3]) {
    uint32_t sum[3] = {0, 0, 0};
    for (int y = y0; y < y0 + plan->cfa_rows; ++y) {
        for (int x = x0; x < x0 + plan->cfa_cols; ++x) {
            int32_t d = (int32_t)raw_sample(view, y, x) - (int32_t)plan_black(plan, y, x);
            if (d > 0) sum[plan_colour(plan, y, x)] += (uint32_t)d;
        }
    }
    for (int c = 0; c < 3; ++c) v[c] = colour_value(pc, c, sum[c]);
}

namespace {

// Adds max(Sample - black, 0) of one cell of every tile of a row to its
// colour's plane.
void add_cells(const uint16_t *row, int cols, int tiles, int32_t black, uint32_t *plane) {
    for (int tx = 0; tx < tiles; ++tx) {
        int32_t d = (int32_t)row[(size_t)tx * cols] - black;
        plane[tx] += (uint32_t)(d > 0 ? d : 0);
    }
}

// A row of a two-column pattern: both cells at once, eight samples a turn.
void add_pairs(const uint16_t *row, int tiles, uint32_t black0, uint32_t black1, uint32_t *plane0,
               uint32_t *plane1) {
    int tx = 0;
#if defined(__SSE2__)
    const uint16_t b0 = (uint16_t)(black0 < 65535 ? black0 : 65535);
    const uint16_t b1 = (uint16_t)(black1 < 65535 ? black1 : 65535);
    const __m128i black = _mm_set_epi16((short)b1, (short)b0, (short)b1, (short)b0, (short)b1,
                                        (short)b0, (short)b1, (short)b0);
    const __m128i low = _mm_set1_epi32(0xFFFF);
    for (; tx + 4 <= tiles; tx += 4) {
        // Unsigned saturation is max(s - black, 0).
        __m128i d = _mm_subs_epu16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(row + 2 * tx)), black);
        __m128i *p0 = reinterpret_cast<__m128i *>(plane0 + tx);
        _mm_storeu_si128(p0, _mm_add_epi32(_mm_loadu_si128(p0), _mm_and_si128(d, low)));
        __m128i *p1 = reinterpret_cast<__m128i *>(plane1 + tx);
        _mm_storeu_si128(p1, _mm_add_epi32(_mm_loadu_si128(p1), _mm_srli_epi32(d, 16)));
    }
#endif
    add_cells(row + 2 * tx, 2, tiles - tx, (int32_t)black0, plane0 + tx);
    add_cells(row + 2 * tx + 1, 2, tiles - tx, (int32_t)black1, plane1 + tx);
}

}  // namespace

void colour_tile_row(const ColourPipeline *pc, const RawView &view, const DngPlan *plan, int ty,
                      int tiles, uint32_t *sums, float *v) {
    const int rows = plan->cfa_rows, cols = plan->cfa_cols;
    memset(sums, 0, sizeof(uint32_t) * 3 * (size_t)tiles);
    // When the black pattern's columns divide the tile's, every cell of a
    // tile column has one black level.
    const bool fixed_black = cols % plan->black_cols == 0;
    for (int r = 0; r < rows; ++r) {
        const int y = ty * rows + r;
        const uint16_t *row = view.origin + (size_t)y * view.pitch;
        if (fixed_black && cols == 2) {
            add_pairs(row, tiles, plan_black(plan, y, 0), plan_black(plan, y, 1),
                      sums + (size_t)plan->cfa[r][0] * tiles, sums + (size_t)plan->cfa[r][1] * tiles);
            continue;
        }
        for (int c = 0; c < cols; ++c) {
            uint32_t *plane = sums + (size_t)plan->cfa[r][c] * tiles;
            if (fixed_black) {
                add_cells(row + c, cols, tiles, (int32_t)plan_black(plan, y, c), plane);
                continue;
            }
            for (int tx = 0; tx < tiles; ++tx) {
                int32_t d = (int32_t)row[(size_t)tx * cols + c] - (int32_t)plan_black(plan, y, tx * cols + c);
                plane[tx] += (uint32_t)(d > 0 ? d : 0);
            }
        }
    }
    for (int c = 0; c < 3; ++c) {
        const uint32_t *s = sums + (size_t)c * tiles;
        float *out = v + (size_t)c * tiles;
        const float n = pc->count[c];
        const float k = n == 0.0f ? 0.0f : pc->mul[c] / n / pc->range;
        for (int tx = 0; tx < tiles; ++tx) {
            float x = (float)s[tx] * k;
            out[tx] = x < 1.0f ? x : 1.0f;
        }
    }
}

void colour_encode_row(const ColourPipeline *pc, const float *v, uint32_t n, int32_t *index,
                        uint8_t *rgb) {
    const float(*m)[3] = pc->rgb_cam;
    const float *v0 = v, *v1 = v + n, *v2 = v + 2 * (size_t)n;
    // The arithmetic over the planes first, four pixels a turn; then the
    // table, pixel by pixel. A value not above 0, or not a number, gives 0.
    for (int k = 0; k < 3; ++k) {
        const float a = m[k][0], b = m[k][1], c = m[k][2];
        int32_t *out = index + (size_t)k * n;
        uint32_t i = 0;
#if defined(__SSE2__)
        const __m128 va = _mm_set1_ps(a), vb = _mm_set1_ps(b), vc = _mm_set1_ps(c);
        const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
        const __m128 scale = _mm_set1_ps(4095.0f), half = _mm_set1_ps(0.5f);
        for (; i + 4 <= n; i += 4) {
            __m128 o = _mm_add_ps(_mm_add_ps(_mm_mul_ps(va, _mm_loadu_ps(v0 + i)),
                                             _mm_mul_ps(vb, _mm_loadu_ps(v1 + i))),
                                  _mm_mul_ps(vc, _mm_loadu_ps(v2 + i)));
            o = _mm_min_ps(_mm_max_ps(o, zero), one);  // maxps gives 0 for NaN
            __m128i q = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(o, scale), half));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), q);
        }
#endif
        for (; i < n; ++i) {
            float o = a * v0[i] + b * v1[i] + c * v2[i];
            o = o > 0.0f ? o : 0.0f;
            o = o < 1.0f ? o : 1.0f;
            out[i] = (int32_t)(o * 4095.0f + 0.5f);
        }
    }
    for (uint32_t i = 0; i < n; ++i, rgb += 3) {
        rgb[0] = pc->table[index[i]];
        rgb[1] = pc->table[index[n + i]];
        rgb[2] = pc->table[index[2 * (size_t)n + i]];
    }
}

void colour_encode_sums(const ColourPipeline *pc, const uint32_t *sums, uint32_t n, uint8_t *rgb) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (have_avx2_fma()) return encode_sums_avx2(pc, sums, n, rgb);
#endif
    encode_sums_scalar(pc, sums, n, rgb);
}

int colour_encode_ways(ColourEncodeWay ways[2]) {
    int n = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    if (have_avx2_fma()) ways[n++] = ColourEncodeWay{"avx2+fma", encode_sums_avx2};
#endif
    ways[n++] = ColourEncodeWay{"scalar", encode_sums_scalar};
    return n;
}
