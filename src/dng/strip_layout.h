// Strips of an uncompressed raw image, as pure functions of the plan, and
// the progress reported as the strips or tiles of the image go out.
#ifndef KALVENOR_STRIP_LAYOUT_H
#define KALVENOR_STRIP_LAYOUT_H

#include <cstdint>

#include "tiff/out_file.h"

struct DngPlan;
struct Progress;

// Strips of about 131072 bytes, whole rows each.
struct StripSizes {
    uint32_t row_bytes;         // 2 bytes per sample, 1 (mode 0) or 3 (mode 1) samples per pixel
    uint32_t rows_per_strip;
    uint32_t strip_count;
    uint32_t last_strip_bytes;  // the last strip may hold fewer rows
};

// Sizes the strips of the plan's image. -1 when the image is empty or its
// samples alone could not fit a file below OUT_FILE_LIMIT.
int strip_sizes(const DngPlan *plan, StripSizes *out);

// Byte count of strip i.
inline uint32_t strip_bytes(const StripSizes *s, uint32_t i) {
    return i + 1 < s->strip_count ? s->rows_per_strip * s->row_bytes : s->last_strip_bytes;
}

// Progress after strip (or tile) k (1-based) of n: from phase_start to
// phase_end in proportion, integer arithmetic with the division last.
int strip_progress_value(int phase_start, int phase_end, uint32_t k, uint32_t n);

// Reports strip_progress_value(preview_end, write_end, k, n) into p (null:
// nowhere), with the phase ending at write_end, through the throttle.
void strip_report_progress(Progress *p, uint32_t k, uint32_t n);

#endif
