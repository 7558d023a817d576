/*
 * Resamples the colour values of repeat tiles to the output size, one row per call.
 * scaled_render_begin works out the filter taps for both axes and allocates the buffers; each
 * scaled_render_row then combines a window of tile rows into one, filters that across and encodes
 * it. Tile rows are computed on demand and kept in a ring as long as the vertical window, so
 * neighbouring output rows share them. The calls must run begin, row, end, and end also serves
 * after a failed begin.
 */
#include "picture/scaled_render.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/plan.h"

namespace {

const uint32_t kJpegLimit = 65500;

// Zeroing afterwards makes a second call free only null pointers.
void free_taps(ScaledTaps *t) {
    free(t->first);
    free(t->weight);
    memset(t, 0, sizeof *t);
}

// The tiles of positive weight around a centre: lo .. hi, clamped later.
void tent_span(double centre, double radius, int *lo, int *hi) {
    *lo = (int)std::ceil(centre - radius);
    *hi = (int)std::floor(centre + radius);
    // A tile exactly one radius away weighs nothing and would only lengthen the window: centre 3
    // with radius 1 gives 2 .. 4, trimmed to 3 .. 3.
    if (1 - std::fabs(*lo - centre) / radius <= 0) ++*lo;
    if (1 - std::fabs(*hi - centre) / radius <= 0) --*hi;
    if (*hi < *lo) *hi = *lo;
}

// Taps mapping `out` output pixels over `image` pixels onto `tiles` tiles of
// `tile` pixels each: the output pixel's centre in tile units, and a tent of
// radius max(1, tiles per output pixel) around it, clamped at the edges.
// Every output gets the same number of taps, unused ones of weight 0, so
// that the loops over them run a fixed course.
bool make_taps(ScaledTaps *t, uint32_t out, int image, int tiles, int tile) {
    // Tiles per output pixel: 6000 image pixels onto 1000 outputs with tiles of 2 give a step of
    // 3, so a radius of 3. Output 1 then has its centre at 4 and takes tiles 2 .. 6, five taps.
    double step = (double)image / out / tile;
    double radius = step > 1 ? step : 1;
    int32_t stride = 1;
    // A first pass only to find the widest clamped window, which sizes the weight table.
    for (uint32_t o = 0; o < out; o++) {
        int lo, hi;
        tent_span((o + 0.5) * step - 0.5, radius, &lo, &hi);
        int first = lo < 0 ? 0 : lo > tiles - 1 ? tiles - 1 : lo;
        int last = hi > tiles - 1 ? tiles - 1 : hi < first ? first : hi;
        if (last - first + 1 > stride) stride = last - first + 1;
    }
    t->stride = stride;
    t->first = static_cast<int32_t *>(malloc(sizeof(int32_t) * out));
    t->weight = static_cast<float *>(calloc((size_t)out * stride, sizeof(float)));
    // Whatever was allocated stays in t, for scaled_render_end to release.
    if (!t->first || !t->weight) return false;
    for (uint32_t o = 0; o < out; o++) {
        double centre = (o + 0.5) * step - 0.5;
        int lo, hi;
        tent_span(centre, radius, &lo, &hi);
        int first = lo < 0 ? 0 : lo > tiles - 1 ? tiles - 1 : lo;
        // With 10 tiles and a stride of 5, a window starting at 8 moves back to 5 and its weights
        // land in slots 3 and 4. The stride never exceeds the tile count, so first stays at 0 or
        // above.
        if (first > tiles - stride) first = tiles - stride;  // keeps every tap inside
        float *w = t->weight + (size_t)o * stride;
        double sum[64] = {0};
        // Up to 64 taps are summed in double; wider windows gather straight into the float
        // weights.
        double *acc = stride <= 64 ? sum : nullptr;
        double total = 0;
        for (int k = lo; k <= hi; k++) {
            double weight = 1 - std::fabs(k - centre) / radius;
            if (weight <= 0) continue;
            // Tiles past an edge give their weight to the edge tile, as if it were repeated
            // outwards. With the step of 3 above, output 0 has its centre at 1 and tile -1 adds
            // its 1/3 to tile 0's 2/3.
            int at = k < 0 ? 0 : k > tiles - 1 ? tiles - 1 : k;
            if (acc) acc[at - first] += weight;
            else w[at - first] += (float)weight;
            total += weight;
        }
        if (total <= 0) {  // a centre beyond the tiles: the nearest one
            int at = lo < 0 ? 0 : lo > tiles - 1 ? tiles - 1 : lo;
            if (acc) acc[at - first] = 1;
            else w[at - first] = 1;
            total = 1;
        }
        // Dividing by the total makes the weights sum to 1, so a flat area keeps its value at any
        // scale.
        for (int32_t k = 0; k < stride; k++) w[k] = (float)((acc ? acc[k] : w[k]) / total);
        t->first[o] = first;
    }
    return true;
}

// The tile values of tile row ty (three planes), from its ring slot.
const float *tile_values(ScaledRender *r, int32_t ty) {
    // Any v.stride consecutive tile rows fall into different slots: with a stride of 4, rows 6 to
    // 9 use slots 2, 3, 0 and 1. A returned pointer therefore stays good for the whole window,
    // until a later row takes its slot.
    int32_t slot = ty % r->v.stride;
    float *values = r->ring + (size_t)slot * 3 * r->tiles_x;
    if (r->ring_row[slot] != ty) {
        colour_tile_row(&r->colour, r->view, r->plan, ty, r->tiles_x, r->sums, values);
        r->ring_row[slot] = ty;
    }
    return values;
}

}  // namespace

void scaled_render_size(int width, int height, double pixel_aspect, uint32_t long_side,
                         uint32_t *out_width, uint32_t *out_height) {
    double w = width > 0 ? width : 1, h = height > 0 ? height : 1;
    // The image only ever grows here: an aspect of 2 doubles the width, 0.5 doubles the height.
    // Values outside the accepted range leave the size alone.
    if (pixel_aspect > 1 && pixel_aspect < 100) w *= pixel_aspect;
    if (pixel_aspect > 0.01 && pixel_aspect < 1) h /= pixel_aspect;
    double longest = w > h ? w : h;
    double target = long_side ? long_side : longest;
    if (target > longest) target = longest;
    if (target > kJpegLimit) target = kJpegLimit;
    // 6000 x 4000 with a long side of 1024 gives a scale of about 0.1707, so 1024 x 683 (682.67
    // rounded).
    double scale = target / longest;
    double ow = std::floor(w * scale + 0.5), oh = std::floor(h * scale + 0.5);
    *out_width = ow < 1 ? 1 : ow > kJpegLimit ? kJpegLimit : (uint32_t)ow;
    *out_height = oh < 1 ? 1 : oh > kJpegLimit ? kJpegLimit : (uint32_t)oh;
}

int scaled_render_begin(ScaledRender *r, const LibRaw *processor, const DngPlan *plan,
                         uint32_t width, uint32_t height) {
    // Comes before every return, so that scaled_render_end finds null pointers whatever happens
    // next.
    memset(r, 0, sizeof *r);
    r->plan = plan;
    r->width = width;
    r->height = height;
    if (plan->cfa_rows <= 0 || plan->cfa_cols <= 0 || width == 0 || height == 0) return -1;
    // Whole tiles only: 4001 pixels in tiles of 2 count as 2000. The taps are still spread over
    // the full image size, and their clamping covers the leftover strip.
    r->tiles_x = plan->width / plan->cfa_cols;
    r->tiles_y = plan->height / plan->cfa_rows;
    if (r->tiles_x <= 0 || r->tiles_y <= 0 || !processor->imgdata.rawdata.raw_image) return -1;
    if (colour_pipeline_init(&r->colour, processor, plan) != 0) return -1;
    r->view = raw_view_of(processor);
    // If the first call fails the second is skipped, and r->v stays zeroed and can be freed as it
    // is.
    bool ok = make_taps(&r->h, width, plan->width, r->tiles_x, plan->cfa_cols) &&
              make_taps(&r->v, height, plan->height, r->tiles_y, plan->cfa_rows);
    if (ok) {
        const size_t tiles = 3 * (size_t)r->tiles_x;
        r->sums = static_cast<uint32_t *>(malloc(sizeof(uint32_t) * tiles));
        r->column = static_cast<float *>(malloc(sizeof(float) * tiles));
        // Needs v.stride, so the taps must be made before the ring.
        r->ring = static_cast<float *>(malloc(sizeof(float) * tiles * r->v.stride));
        r->ring_row = static_cast<int32_t *>(malloc(sizeof(int32_t) * r->v.stride));
        r->acc = static_cast<float *>(malloc(sizeof(float) * 3 * (size_t)width));
        r->index = static_cast<int32_t *>(malloc(sizeof(int32_t) * 3 * (size_t)width));
        ok = r->sums && r->column && r->ring && r->ring_row && r->acc && r->index;
    }
    if (!ok) {
        scaled_render_end(r);
        return -1;
    }
    // 0 is a real tile row, so an empty slot needs a value no row has; otherwise unset ring memory
    // would pass for row 0.
    for (int32_t i = 0; i < r->v.stride; i++) r->ring_row[i] = -1;
    return 0;
}

void scaled_render_row(ScaledRender *r, uint8_t *rgb) {
    if (r->next >= r->height) return;
    uint32_t y = r->next++;
    // Down the tile rows first, at the tiles' resolution: the window's rows
    // fit the ring, so each is made once.
    const int32_t first = r->v.first[y], taps = r->v.stride;
    const float *wv = r->v.weight + (size_t)y * taps;
    const size_t n = 3 * (size_t)r->tiles_x;
    float *col = r->column;
    // Enlarging keeps the radius at 1, which spans at most 2 tiles; reducing to exactly one output
    // per 2 tiles spans 4. Other strides, including the single tap of a 1:1 step, take the general
    // loop.
    if (taps == 2 || taps == 4) {
        // The common windows in one pass each.
        const float *r0 = tile_values(r, first), *r1 = tile_values(r, first + 1);
        const float w0 = wv[0], w1 = wv[1];
        if (taps == 2) {
            for (size_t i = 0; i < n; i++) col[i] = w0 * r0[i] + w1 * r1[i];
        } else {
            // All four pointers are in use at once, which the ring allows because four consecutive
            // rows never share a slot.
            const float *r2 = tile_values(r, first + 2), *r3 = tile_values(r, first + 3);
            const float w2 = wv[2], w3 = wv[3];
            for (size_t i = 0; i < n; i++) col[i] = w0 * r0[i] + w1 * r1[i] + w2 * r2[i] + w3 * r3[i];
        }
    } else {
        for (int32_t k = 0; k < taps; k++) {
            const float *row = tile_values(r, first + k);
            const float w = wv[k];
            // The first tap assigns instead of adding, because column still holds the previous
            // output row.
            if (k == 0) {
                for (size_t i = 0; i < n; i++) col[i] = w * row[i];
            } else {
                for (size_t i = 0; i < n; i++) col[i] += w * row[i];
            }
        }
    }
    // Then across, into the output's pixels (three planes).
    const size_t plane = (size_t)r->tiles_x, width = r->width;
    const int32_t htaps = r->h.stride;
    float *a0 = r->acc, *a1 = r->acc + width, *a2 = r->acc + 2 * width;
    if (htaps == 4) {
        for (size_t x = 0; x < width; x++) {
            const float *w = r->h.weight + 4 * x;
            // The same tile in the three colour planes lies tiles_x values apart. make_taps keeps
            // first + stride within tiles_x, so the taps of one plane never read into the next.
            const float *t0 = col + r->h.first[x], *t1 = t0 + plane, *t2 = t1 + plane;
            a0[x] = w[0] * t0[0] + w[1] * t0[1] + w[2] * t0[2] + w[3] * t0[3];
            a1[x] = w[0] * t1[0] + w[1] * t1[1] + w[2] * t1[2] + w[3] * t1[3];
            a2[x] = w[0] * t2[0] + w[1] * t2[1] + w[2] * t2[2] + w[3] * t2[3];
        }
    } else if (htaps == 2) {
        for (size_t x = 0; x < width; x++) {
            const float *w = r->h.weight + 2 * x;
            const float *t0 = col + r->h.first[x], *t1 = t0 + plane, *t2 = t1 + plane;
            a0[x] = w[0] * t0[0] + w[1] * t0[1];
            a1[x] = w[0] * t1[0] + w[1] * t1[1];
            a2[x] = w[0] * t2[0] + w[1] * t2[1];
        }
    } else {
        for (size_t x = 0; x < width; x++) {
            const float *w = r->h.weight + (size_t)x * htaps;
            const float *t0 = col + r->h.first[x], *t1 = t0 + plane, *t2 = t1 + plane;
            float s0 = 0, s1 = 0, s2 = 0;
            // Taps of weight 0 are multiplied like the others: they point at real tiles, so they
            // add nothing and need no test.
            for (int32_t k = 0; k < htaps; k++) {
                s0 += w[k] * t0[k];
                s1 += w[k] * t1[k];
                s2 += w[k] * t2[k];
            }
            a0[x] = s0;
            a1[x] = s1;
            a2[x] = s2;
        }
    }
    colour_encode_row(&r->colour, r->acc, r->width, r->index, rgb);
}

// Nulling the pointers lets this run twice, as free ignores null. It must not be given a struct
// that scaled_render_begin never saw, whose pointers would be indeterminate.
void scaled_render_end(ScaledRender *r) {
    free_taps(&r->h);
    free_taps(&r->v);
    free(r->sums);
    free(r->column);
    free(r->ring);
    free(r->ring_row);
    free(r->acc);
    free(r->index);
    r->acc = nullptr;
    r->index = nullptr;
    r->sums = nullptr;
    r->column = nullptr;
    r->ring = nullptr;
    r->ring_row = nullptr;
}
