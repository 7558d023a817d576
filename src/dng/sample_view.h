// 16-bit samples in memory, read in place: any image whose pixels lie at a
// fixed step within rows at a fixed step (LibRaw's raw_image, its three- or
// four-sample images, a band of demosaiced rows in file byte order).
#ifndef KALVENOR_SAMPLE_VIEW_H
#define KALVENOR_SAMPLE_VIEW_H

#include <cstddef>
#include <cstdint>

struct SampleView {
    const uint16_t *origin;  // sample 0 of pixel (0, 0)
    ptrdiff_t row_step;      // samples from a pixel to the one below it
    int pixel_step;          // samples from a pixel to the one right of it
    int big_endian;          // 0: samples in host byte order; 1: high byte first
};

// A stored sample as a value.
inline uint16_t view_value(const SampleView &v, uint16_t stored) {
    if (!v.big_endian) return stored;
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&stored);
    return (uint16_t)(b[0] << 8 | b[1]);
}

// Sample `plane` of pixel (y, x).
inline uint16_t view_sample(const SampleView &v, int y, int x, int plane) {
    return view_value(v, v.origin[(ptrdiff_t)y * v.row_step + (ptrdiff_t)x * v.pixel_step + plane]);
}

// The view of the pixels from (y, x) on.
inline SampleView view_at(const SampleView &v, int y, int x) {
    return SampleView{v.origin + (ptrdiff_t)y * v.row_step + (ptrdiff_t)x * v.pixel_step,
                      v.row_step, v.pixel_step, v.big_endian};
}

#endif
