#include "picture/rgb_image.h"

#include <cstdlib>
#include <cstring>
#include <vector>

int rgb_alloc(RgbImage *out, uint32_t width, uint32_t height) {
    out->width = out->height = 0;
    out->pixels = nullptr;
    if (width < 1 || height < 1 || width > 65535 || height > 65535) return -1;
    out->pixels = static_cast<uint8_t *>(malloc((size_t)width * height * 3));
    if (!out->pixels) return -1;
    out->width = width;
    out->height = height;
    return 0;
}

void rgb_free(RgbImage *image) {
    if (!image) return;
    free(image->pixels);
    image->pixels = nullptr;
    image->width = image->height = 0;
}

void rgb_fit_size(uint32_t width, uint32_t height, uint32_t long_side, uint32_t *out_width,
                  uint32_t *out_height) {
    uint32_t longer = width > height ? width : height;
    if (long_side == 0 || longer <= long_side) {
        *out_width = width;
        *out_height = height;
        return;
    }
    uint32_t shorter = width > height ? height : width;
    uint32_t fitted = (uint32_t)(((uint64_t)shorter * long_side * 2 + longer) / (2 * (uint64_t)longer));
    if (fitted < 1) fitted = 1;
    *out_width = width >= height ? long_side : fitted;
    *out_height = width >= height ? fitted : long_side;
}

namespace {

// How input pixels cover output pixels along one axis of n inputs onto m
// outputs (m <= n), in units of 1/m of an input pixel: input i spans
// [i*m, (i+1)*m), output o spans [o*n, (o+1)*n). Each input touches one
// output or two; first[i] is the first, share[i] its part of the input's m.
struct Cover {
    std::vector<uint32_t> first, share;
};

Cover cover(uint32_t n, uint32_t m) {
    Cover c;
    c.first.resize(n);
    c.share.resize(n);
    for (uint32_t i = 0; i < n; i++) {
        uint64_t lo = (uint64_t)i * m, hi = lo + m;
        uint32_t o = (uint32_t)(lo / n);
        uint64_t end = (uint64_t)(o + 1) * n;
        c.first[i] = o;
        c.share[i] = (uint32_t)((hi < end ? hi : end) - lo);
    }
    return c;
}

}  // namespace

int rgb_fit(const RgbImage *in, uint32_t long_side, RgbImage *out) {
    uint32_t w = 0, h = 0;
    rgb_fit_size(in->width, in->height, long_side, &w, &h);
    if (rgb_alloc(out, w, h) != 0) return -1;
    if (w == in->width && h == in->height) {
        memcpy(out->pixels, in->pixels, (size_t)w * h * 3);
        return 0;
    }
    try {
        Cover cx = cover(in->width, w), cy = cover(in->height, h);
        // Sums of value x coverage: at most 255 * width * height of the input.
        std::vector<uint64_t> acc((size_t)w * h * 3, 0);
        std::vector<uint64_t> row((size_t)w * 3);
        for (uint32_t y = 0; y < in->height; y++) {
            std::fill(row.begin(), row.end(), 0);
            const uint8_t *p = in->pixels + (size_t)y * in->width * 3;
            for (uint32_t x = 0; x < in->width; x++, p += 3) {
                uint64_t *a = &row[(size_t)cx.first[x] * 3];
                uint32_t s = cx.share[x], rest = w - s;
                for (int k = 0; k < 3; k++) a[k] += (uint64_t)p[k] * s;
                if (rest)
                    for (int k = 0; k < 3; k++) a[3 + k] += (uint64_t)p[k] * rest;
            }
            uint64_t *a = &acc[(size_t)cy.first[y] * w * 3];
            uint32_t s = cy.share[y], rest = h - s;
            for (size_t k = 0; k < (size_t)w * 3; k++) a[k] += row[k] * s;
            if (rest)
                for (size_t k = 0; k < (size_t)w * 3; k++) a[(size_t)w * 3 + k] += row[k] * rest;
        }
        // Every output pixel is covered by in->width * in->height units.
        uint64_t total = (uint64_t)in->width * in->height;
        for (size_t k = 0; k < acc.size(); k++)
            out->pixels[k] = (uint8_t)((acc[k] + total / 2) / total);
    } catch (...) {
        rgb_free(out);
        return -1;
    }
    return 0;
}

int rgb_orient(const RgbImage *in, int flip, RgbImage *out) {
    if (flip < 0 || flip > 7) flip = 0;
    bool swap = flip & 4;
    uint32_t w = swap ? in->height : in->width, h = swap ? in->width : in->height;
    if (rgb_alloc(out, w, h) != 0) return -1;
    uint8_t *q = out->pixels;
    for (uint32_t r = 0; r < h; r++) {
        for (uint32_t c = 0; c < w; c++, q += 3) {
            // As LibRaw maps an output position to the image's: swapped,
            // then turned upside down, then mirrored.
            uint32_t y = swap ? c : r, x = swap ? r : c;
            if (flip & 2) y = in->height - 1 - y;
            if (flip & 1) x = in->width - 1 - x;
            memcpy(q, in->pixels + ((size_t)y * in->width + x) * 3, 3);
        }
    }
    return 0;
}
