/*
 * Writes a DNG front to back in one pass: header, three directories, preview, then the image strip
 * by strip. Nothing is patched afterwards, so the offsets in dirs must already match this order
 * and these sizes. Rows are produced into strip_buffer just before they are written, so it needs
 * room for just the largest strip.
 */
#include "dng/write_stream.h"

#include <cstring>

#include "core/plan.h"
#include "dng/demosaic.h"
#include "dng/raw_view.h"

namespace {

// Big-endian 16-bit samples of one row, whatever the host's byte order. On
// little-endian hosts four samples are swapped at once in a 64-bit word.
void pack_row(const uint16_t *samples, int width, uint8_t *out) {
    int x = 0;
#if !(defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__)
    const uint64_t low_bytes = 0x00FF00FF00FF00FFull;
    for (; x + 4 <= width; x += 4) {
        uint64_t w;
        memcpy(&w, samples + x, 8);
        // Swaps the two bytes inside each 16-bit lane without moving the lanes: 0x1234 becomes
        // 0x3412, which a little-endian host stores as 12 34.
        w = ((w & low_bytes) << 8) | ((w >> 8) & low_bytes);
        memcpy(out + 2 * x, &w, 8);
    }
#endif
    for (; x < width; x++) {
        out[2 * x] = (uint8_t)(samples[x] >> 8);
        out[2 * x + 1] = (uint8_t)samples[x];
    }
}

bool put(FILE *out, const void *p, size_t n) { return n == 0 || fwrite(p, 1, n, out) == n; }

}  // namespace

int dng_write_stream(FILE *out, const LibRaw *processor, const DngPlan *plan, TiffDir dirs[3],
                     const Preview *preview, const StripSizes *strips, uint8_t *strip_buffer,
                     DemosaicScratch *scratch) {
    uint8_t header[8] = {'M', 'M'};
    tiffw_put16(header + 2, 42);
    tiffw_put32(header + 4, dirs[0].offset);
    if (!put(out, header, 8)) return -1;
    for (int i = 0; i < 3; i++)
        if (tiffw_write(&dirs[i], out, 0) != 0) return -1;

    size_t preview_bytes = (size_t)preview->width * preview->height * 3;
    if (!put(out, preview->pixels, preview_bytes)) return -1;
    // This pad byte shifts the image data, so strip offsets computed by the caller have to include
    // it.
    if ((preview_bytes & 1) && fputc(0, out) == EOF) return -1;

    const RawView view = raw_view_of(processor);
    const uint32_t row_bytes = strips->row_bytes;
    // y runs on across strips while r restarts in each, so rows are made once, in ascending order.
    uint32_t y = 0;
    for (uint32_t i = 0; i < strips->strip_count; i++) {
        uint32_t bytes = strip_bytes(strips, i);
        uint32_t rows = bytes / row_bytes;
        for (uint32_t r = 0; r < rows; r++, y++) {
            uint8_t *row = strip_buffer + (size_t)r * row_bytes;
            if (plan->mode == 1)
                demosaic_row(processor, plan, scratch, (int)y, row);
            else
                pack_row(view.origin + (size_t)y * view.pitch, plan->width, row);
        }
        if (!put(out, strip_buffer, bytes)) return -1;
        strip_report_progress(i + 1, strips->strip_count);
    }
    return 0;
}
