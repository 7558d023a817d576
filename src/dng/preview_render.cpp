/*
 * Renders a preview of a chosen size, row by row, from the tile values of the raw image.
 * preview_render_begin works out which tiles each output column and row draws on, with what
 * weights, and allocates the buffers; each preview_render_row call then yields the next row from
 * the top, blending tiles vertically, then horizontally, then encoding to sRGB. Tile rows are
 * computed on demand and kept in a ring as deep as the tallest vertical window. preview_render_end
 * releases it all.
 */
#include "dng/preview_render.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/plan.h"

namespace {

const uint32_t kJpegLimit = 65500;

void free_taps(PreviewTaps *t) {
    free(t->first);
    free(t->count);
    free(t->weight);
    memset(t, 0, sizeof *t);
}

// Taps mapping `out` output pixels over `image` pixels onto `tiles` tiles of
// `tile` pixels each: the output pixel's centre in tile units, and a tent of
// radius max(1, tiles per output pixel) around it, clamped at the edges.
bool make_taps(PreviewTaps *t, uint32_t out, int image, int tiles, int tile) {
    // Tiles per output pixel: 6000 pixels shown as 1000 with tiles of 2 give a step of 3, a radius
    // of 3 and a stride of 8.
    double step = (double)image / out / tile;
    double radius = step > 1 ? step : 1;
    int32_t stride = 2 * (int32_t)std::ceil(radius) + 2;
    if (stride > tiles) stride = tiles;
    t->stride = stride;
    t->first = static_cast<int32_t *>(malloc(sizeof(int32_t) * out));
    t->count = static_cast<int32_t *>(malloc(sizeof(int32_t) * out));
    // Zeroed because the weights are accumulated with +=, several possibly landing on one tile.
    t->weight = static_cast<float *>(calloc((size_t)out * stride, sizeof(float)));
    // Arrays already allocated stay in t; preview_render_begin frees them through
    // preview_render_end.
    if (!t->first || !t->count || !t->weight) return false;
    for (uint32_t o = 0; o < out; o++) {
        double centre = (o + 0.5) * step - 0.5;
        int lo = (int)std::ceil(centre - radius), hi = (int)std::floor(centre + radius);
        int first = lo < 0 ? 0 : lo, last = hi >= tiles ? tiles - 1 : hi;
        // Pixels that fill no whole tile can push a centre past the last one. Eleven pixels with
        // tiles of 6 make a single tile, yet the last of eleven output pixels is centred at 1.25,
        // so first goes back from 1 to 0.
        if (first > tiles - 1) first = tiles - 1;
        if (last < first) last = first;
        if (last - first + 1 > stride) last = first + stride - 1;
        float *w = t->weight + (size_t)o * stride;
        double total = 0;
        for (int k = lo; k <= hi; k++) {
            double weight = 1 - std::fabs(k - centre) / radius;
            if (weight <= 0) continue;
            // Weight falling outside the image goes to the edge tile. With a step of 3, output 0
            // is centred at 1, and tile -1 adds its 1/3 to the 2/3 of tile 0.
            int at = k < first ? first : k > last ? last : k;
            w[at - first] += (float)weight;
            total += weight;
        }
        if (total <= 0) {  // a centre beyond the tiles: the nearest one
            w[0] = 1;
            total = 1;
        }
        // Dividing by the total makes the weights sum to 1, so an even area keeps its brightness.
        for (int k = 0; k <= last - first; k++) w[k] = (float)(w[k] / total);
        t->first[o] = first;
        t->count[o] = last - first + 1;
    }
    return true;
}

// The tile values of tile row ty (three planes), from its ring slot.
const float *tile_values(PreviewRender *r, int32_t ty) {
    // Consecutive tile rows take consecutive slots, so a window of at most stride rows never
    // overwrites itself. With a stride of 8, rows 3 and 11 share slot 3, and ring_row tells which
    // one is there.
    int32_t slot = ty % r->v.stride;
    float *values = r->ring + (size_t)slot * 3 * r->tiles_x;
    if (r->ring_row[slot] != ty) {
        preview_tile_row(&r->colour, r->view, r->plan, ty, r->tiles_x, r->sums, values);
        r->ring_row[slot] = ty;
    }
    return values;
}

}  // namespace

void preview_render_size(int width, int height, double pixel_aspect, uint32_t long_side,
                         uint32_t *out_width, uint32_t *out_height) {
    double w = width > 0 ? width : 1, h = height > 0 ? height : 1;
    // Non-square pixels stretch one side and never shrink the other: an aspect of 2 doubles the
    // width, 0.5 doubles the height. Values outside the limits, 0 included, are ignored.
    if (pixel_aspect > 1 && pixel_aspect < 100) w *= pixel_aspect;
    if (pixel_aspect > 0.01 && pixel_aspect < 1) h /= pixel_aspect;
    double longest = w > h ? w : h;
    // A long_side of 0 asks for full size, and a larger one than the image has is cut to it. For
    // 6000 x 4000, a long_side of 1500 gives a scale of 0.25 and 1500 x 1000.
    double target = long_side ? long_side : longest;
    if (target > longest) target = longest;
    if (target > kJpegLimit) target = kJpegLimit;
    double scale = target / longest;
    double ow = std::floor(w * scale + 0.5), oh = std::floor(h * scale + 0.5);
    *out_width = ow < 1 ? 1 : ow > kJpegLimit ? kJpegLimit : (uint32_t)ow;
    *out_height = oh < 1 ? 1 : oh > kJpegLimit ? kJpegLimit : (uint32_t)oh;
}

int preview_render_begin(PreviewRender *r, const LibRaw *processor, const DngPlan *plan,
                         uint32_t width, uint32_t height) {
    // Clearing first leaves every pointer null, so preview_render_end can follow a failure at any
    // point below.
    memset(r, 0, sizeof *r);
    r->plan = plan;
    r->width = width;
    r->height = height;
    if (plan->cfa_rows <= 0 || plan->cfa_cols <= 0 || width == 0 || height == 0) return -1;
    // Whole tiles only: columns and rows left over at the right and bottom give no tile value.
    r->tiles_x = plan->width / plan->cfa_cols;
    r->tiles_y = plan->height / plan->cfa_rows;
    if (r->tiles_x <= 0 || r->tiles_y <= 0 || !processor->imgdata.rawdata.raw_image) return -1;
    if (preview_colour_init(&r->colour, processor, plan) != 0) return -1;
    r->view = raw_view_of(processor);
    bool ok = make_taps(&r->h, width, plan->width, r->tiles_x, plan->cfa_cols) &&
              make_taps(&r->v, height, plan->height, r->tiles_y, plan->cfa_rows);
    if (ok) {
        const size_t tiles = 3 * (size_t)r->tiles_x;
        r->sums = static_cast<uint32_t *>(malloc(sizeof(uint32_t) * tiles));
        r->column = static_cast<float *>(malloc(sizeof(float) * tiles));
        r->ring = static_cast<float *>(malloc(sizeof(float) * tiles * r->v.stride));
        r->ring_row = static_cast<int32_t *>(malloc(sizeof(int32_t) * r->v.stride));
        r->acc = static_cast<float *>(malloc(sizeof(float) * 3 * (size_t)width));
        r->index = static_cast<int32_t *>(malloc(sizeof(int32_t) * 3 * (size_t)width));
        ok = r->sums && r->column && r->ring && r->ring_row && r->acc && r->index;
    }
    if (!ok) {
        preview_render_end(r);
        return -1;
    }
    // No tile row is -1, so each slot is computed on its first use.
    for (int32_t i = 0; i < r->v.stride; i++) r->ring_row[i] = -1;
    return 0;
}

void preview_render_row(PreviewRender *r, uint8_t *rgb) {
    if (r->next >= r->height) return;
    uint32_t y = r->next++;
    // Down the tile rows first, at the tiles' resolution: the window's rows
    // fit the ring, so each is made once.
    const int32_t first = r->v.first[y], count = r->v.count[y];
    const float *wv = r->v.weight + (size_t)y * r->v.stride;
    const size_t n = 3 * (size_t)r->tiles_x;
    float *col = r->column;
    for (int32_t k = 0; k < count; k++) {
        const float *row = tile_values(r, first + k);
        const float w = wv[k];
        // The first row assigns instead of adding, so the column buffer needs no clearing;
        // make_taps gives every window at least one row.
        if (k == 0) {
            for (size_t i = 0; i < n; i++) col[i] = w * row[i];
        } else {
            for (size_t i = 0; i < n; i++) col[i] += w * row[i];
        }
    }
    // Then across, into the output's pixels (three planes).
    const size_t plane = (size_t)r->tiles_x, width = r->width;
    for (uint32_t x = 0; x < r->width; x++) {
        const float *wh = r->h.weight + (size_t)x * r->h.stride;
        // t points into the first colour plane; the other two lie tiles_x and 2 * tiles_x values
        // further on.
        const float *t = col + r->h.first[x];
        float a0 = 0, a1 = 0, a2 = 0;
        for (int32_t k = 0; k < r->h.count[x]; k++) {
            a0 += wh[k] * t[k];
            a1 += wh[k] * t[plane + k];
            a2 += wh[k] * t[2 * plane + k];
        }
        r->acc[x] = a0;
        r->acc[width + x] = a1;
        r->acc[2 * width + x] = a2;
    }
    preview_encode_row(&r->colour, r->acc, r->width, r->index, rgb);
}

// Pointers are nulled after freeing, so calling this again, or after a failed begin, does no harm.
void preview_render_end(PreviewRender *r) {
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
