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

// The inputs that cover each output along an axis of n inputs onto m
// outputs, in the units of Cover: the first and the last, with their
// shares (one input alone covering the output: first == last, share n).
struct Span {
    uint32_t first, last, first_share, last_share;
};

std::vector<Span> spans(uint32_t n, uint32_t m) {
    std::vector<Span> g(m);
    for (uint32_t o = 0; o < m; o++) {
        uint64_t lo = (uint64_t)o * n, hi = lo + n;
        uint32_t first = (uint32_t)(lo / m), last = (uint32_t)((hi - 1) / m);
        if (first == last) {
            g[o] = Span{first, last, n, 0};
        } else {
            g[o] = Span{first, last, (uint32_t)((uint64_t)(first + 1) * m - lo),
                        (uint32_t)(hi - (uint64_t)last * m)};
        }
    }
    return g;
}

}  // namespace

namespace {

// The area average of in into out (sized already), its sums gathered in
// Sum: 32 bits where they cannot overflow them, so that the two rows of
// sums a row of input feeds take half the memory traffic.
template <typename Sum>
void fit_into(const RgbImage *in, RgbImage *out) {
    const uint32_t w = out->width, h = out->height;
    Cover cy = cover(in->height, h);
    std::vector<Span> gx = spans(in->width, w);
    // Sums of value x coverage: at most 255 * width * height of the input.
    // Only two output rows gather at a time (an input row reaches at most
    // two): the one being finished and the next.
    const size_t n = (size_t)w * 3;
    std::vector<Sum> cur(n, 0), next(n, 0);
    uint32_t done = 0;  // output rows written
    uint64_t total = (uint64_t)in->width * in->height;
    // The quotient through a reciprocal, then put right by one step where it
    // rounded across an integer: a division per byte would cost more than
    // all the rest.
    const double inverse = 1.0 / (double)total;
    auto emit = [&](const std::vector<Sum> &sums) {
        uint8_t *q = out->pixels + (size_t)done * n;
        // Signed conversions are single instructions; the sums stay far
        // below 2^63.
        const int64_t t = (int64_t)total;
        for (size_t k = 0; k < n; k++) {
            int64_t v = (int64_t)((uint64_t)sums[k] + total / 2), d = (int64_t)((double)v * inverse);
            if (d * t > v) d--;
            else if ((d + 1) * t <= v) d++;
            q[k] = (uint8_t)d;
        }
        done++;
    };
    // A row's sums reach at most 255 * in->width (below 2^24).
    std::vector<uint32_t> row(n + 3);
    for (uint32_t y = 0; y < in->height; y++) {
        const uint8_t *p = in->pixels + (size_t)y * in->width * 3;
        // Gathered per output pixel: its first and last inputs by their
        // shares, those between whole.
        for (uint32_t o = 0; o < w; o++) {
            const Span &g = gx[o];
            const uint8_t *first = p + (size_t)g.first * 3, *last = p + (size_t)g.last * 3;
            uint32_t *r = &row[(size_t)o * 3];
            if (g.last == g.first) {
                for (int k = 0; k < 3; k++) r[k] = first[k] * g.first_share;
            } else if (g.last == g.first + 1) {
                for (int k = 0; k < 3; k++)
                    r[k] = first[k] * g.first_share + last[k] * g.last_share;
            } else {
                for (int k = 0; k < 3; k++) {
                    uint32_t inner = 0;
                    for (const uint8_t *q = first + 3 + k; q < last; q += 3) inner += *q;
                    r[k] = first[k] * g.first_share + inner * w + last[k] * g.last_share;
                }
            }
        }
        if (cy.first[y] > done) {
            // Row `done` has all its inputs.
            emit(cur);
            cur.swap(next);
            std::fill(next.begin(), next.end(), 0);
        }
        const Sum s = (Sum)cy.share[y], rest = (Sum)(h - cy.share[y]);
        Sum *__restrict c = cur.data(), *__restrict x = next.data();
        const uint32_t *__restrict v = row.data();
        for (size_t k = 0; k < n; k++) c[k] += (Sum)v[k] * s;
        if (rest)
            for (size_t k = 0; k < n; k++) x[k] += (Sum)v[k] * rest;
    }
    // Every output pixel is covered by in->width * in->height units.
    while (done < h) {
        emit(cur);
        cur.swap(next);
        std::fill(next.begin(), next.end(), 0);
    }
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
        // The sums of one output pixel reach 255 * width * height of the input.
        if (255 * (uint64_t)in->width * in->height < ((uint64_t)1 << 32))
            fit_into<uint32_t>(in, out);
        else
            fit_into<uint64_t>(in, out);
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
