/*
 * Turns raw samples into sRGB bytes. Each CFA repeat tile gives one value per colour: the mean of
 * its samples above black, divided by the white range, multiplied by the plan's factor and capped
 * at 1; the camera matrix and a 4096-entry table then make the bytes. One pair of functions
 * handles a single tile or pixel, the other a whole row held as three colour planes, with SSE2
 * where available. preview_colour_init must succeed before any of them runs; afterwards the
 * PreviewColour is only read, and the row functions work in buffers the caller supplies.
 */
#include "dng/preview_colour.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include "core/plan.h"

namespace {

// The cells of each colour in one repeat tile.
void colour_counts(const DngPlan *plan, float n[3]) {
    n[0] = n[1] = n[2] = 0.0f;
    // The pattern's entries index n directly, so they must be 0, 1 or 2. A 2 x 2 tile of 0 1 / 1 2
    // counts 1, 2 and 1.
    for (int r = 0; r < plan->cfa_rows; ++r)
        for (int c = 0; c < plan->cfa_cols; ++c) n[plan->cfa[r][c]] += 1.0f;
}

void finish(const PreviewColour *pc, const uint32_t sum[3], const float n[3], float v[3]) {
    for (int c = 0; c < 3; ++c) {
        // A colour absent from the tile has no mean; 0 avoids dividing by zero.
        if (n[c] == 0.0f) {
            v[c] = 0.0f;
            continue;
        }
        // Sums of at most 64 samples of 16 bits are exact in single precision.
        float mean = (float)sum[c] / n[c];
        float scaled = mean / pc->range;
        // With a range of 959, a sum of 1918 over two cells has a mean of 959 and scales to 1; a
        // factor of 1.5 would make it 1.5, which the cap brings back to 1.
        v[c] = scaled * pc->mul[c];
        if (v[c] > 1.0f) v[c] = 1.0f;
    }
}

}  // namespace

// Entry i encodes the linear value i / 4095, and adding 0.5 before the cast rounds to nearest.
// Entry 12, the last on the straight segment, gives 9.65 and so 10; entry 4095 gives 255.
void preview_srgb_table(uint8_t table[4096]) {
    for (int i = 0; i < 4096; ++i) {
        double v = i / 4095.0;
        double e = v <= 0.0031308 ? 12.92 * v : 1.055 * pow(v, 1.0 / 2.4) - 0.055;
        table[i] = (uint8_t)(int)(e * 255.0 + 0.5);
    }
}

int preview_colour_init(PreviewColour *pc, const LibRaw *processor, const DngPlan *plan) {
    // A black level at or above white would give an empty or wrapped range.
    if (plan->white <= plan->black[0]) return -1;
    // The range uses the first black level alone, while each sample loses the level of its own
    // cell. A cell with a lower level can therefore pass 1 and relies on the later cap.
    pc->range = (float)(plan->white - plan->black[0]);
    for (int c = 0; c < 3; ++c) pc->mul[c] = plan->preview_mul[c];
    for (int k = 0; k < 3; ++k)
        for (int c = 0; c < 3; ++c) pc->rgb_cam[k][c] = processor->imgdata.color.rgb_cam[k][c];
    preview_srgb_table(pc->table);
    return 0;
}

void preview_tile_value(const PreviewColour *pc, const RawView &view, const DngPlan *plan,
                        int y0, int x0, float v[3]) {
    uint32_t sum[3] = {0, 0, 0};
    float n[3];
    colour_counts(plan, n);
    for (int y = y0; y < y0 + plan->cfa_rows; ++y) {
        for (int x = x0; x < x0 + plan->cfa_cols; ++x) {
            // The difference is signed, so a sample of 60 over a black of 64 gives -4 and is left
            // out instead of wrapping to a huge sum.
            int32_t d = (int32_t)raw_sample(view, y, x) - (int32_t)plan_black(plan, y, x);
            if (d > 0) sum[plan_colour(plan, y, x)] += (uint32_t)d;
        }
    }
    finish(pc, sum, n, v);
}

namespace {

// Adds max(Sample - black, 0) of one cell of every tile of a row to its
// colour's plane.
void add_cells(const uint16_t *row, int cols, int tiles, int32_t black, uint32_t *plane) {
    // row already points at the cell's column in the first tile: with cols 2 the samples read are
    // row[0], row[2], row[4] and so on.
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
    // Capping a level to fit 16 bits changes nothing: no sample exceeds 65535, so the difference
    // is 0 either way.
    const uint16_t b0 = (uint16_t)(black0 < 65535 ? black0 : 65535);
    const uint16_t b1 = (uint16_t)(black1 < 65535 ? black1 : 65535);
    // The arguments run from the highest lane down, which puts b0 under the first column of each
    // pair.
    const __m128i black = _mm_set_epi16((short)b1, (short)b0, (short)b1, (short)b0, (short)b1,
                                        (short)b0, (short)b1, (short)b0);
    const __m128i low = _mm_set1_epi32(0xFFFF);
    // Each 32-bit lane holds one tile's pair, first column in the low half. Differences of 5 and 9
    // make 0x00090005: the mask yields 5 and the shift 9, both widened for the 32-bit sums.
    for (; tx + 4 <= tiles; tx += 4) {
        // Unsigned saturation is max(s - black, 0).
        __m128i d = _mm_subs_epu16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(row + 2 * tx)), black);
        __m128i *p0 = reinterpret_cast<__m128i *>(plane0 + tx);
        _mm_storeu_si128(p0, _mm_add_epi32(_mm_loadu_si128(p0), _mm_and_si128(d, low)));
        // Loaded only after p0 is stored: when both cells have the same colour the planes are one,
        // and an earlier load would lose the first cell's sum.
        __m128i *p1 = reinterpret_cast<__m128i *>(plane1 + tx);
        _mm_storeu_si128(p1, _mm_add_epi32(_mm_loadu_si128(p1), _mm_srli_epi32(d, 16)));
    }
#endif
    // Finishes the tiles left over from the vector loop, or the whole row without SSE2.
    add_cells(row + 2 * tx, 2, tiles - tx, (int32_t)black0, plane0 + tx);
    add_cells(row + 2 * tx + 1, 2, tiles - tx, (int32_t)black1, plane1 + tx);
}

}  // namespace

void preview_tile_row(const PreviewColour *pc, const RawView &view, const DngPlan *plan, int ty,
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
    float n[3];
    colour_counts(plan, n);
    for (int c = 0; c < 3; ++c) {
        const uint32_t *s = sums + (size_t)c * tiles;
        float *out = v + (size_t)c * tiles;
        // Folds mean, range and factor into one multiplication: a factor of 2, two cells and a
        // range of 1000 give 0.001, so a sum of 600 becomes 0.6.
        const float k = n[c] == 0.0f ? 0.0f : pc->mul[c] / n[c] / pc->range;
        for (int tx = 0; tx < tiles; ++tx) {
            float x = (float)s[tx] * k;
            out[tx] = x < 1.0f ? x : 1.0f;
        }
    }
}

void preview_encode_row(const PreviewColour *pc, const float *v, uint32_t n, int32_t *index,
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
            // Truncation after adding 0.5 rounds to nearest: 0.5 becomes 2048. The clamp to 0..1
            // just before keeps the index within 0..4095, the table's bounds.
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

void preview_encode(const PreviewColour *pc, const float v[3], uint8_t rgb[3]) {
    for (int k = 0; k < 3; ++k) {
        // fmaf rounds once per step where preview_encode_row rounds the product and the sum
        // separately, so the two can differ in the last bits.
        float o = std::fmaf(pc->rgb_cam[k][0], v[0], 0.0f);
        o = std::fmaf(pc->rgb_cam[k][1], v[1], o);
        o = std::fmaf(pc->rgb_cam[k][2], v[2], o);
        // A NaN from a broken matrix lands on 0 like a negative value.
        int index = 0;
        if (o >= 0.0f) index = (int)std::fmaf(o < 1.0f ? o : 1.0f, 4095.0f, 0.5f);
        rgb[k] = pc->table[index];
    }
}
