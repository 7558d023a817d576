#include "dng/strip_layout.h"

#include "core/plan.h"
#include "core/progress.h"

namespace {
const uint64_t kStripTarget = 131072;
}

int strip_sizes(const DngPlan *plan, StripSizes *out) {
    if (plan->width <= 0 || plan->height <= 0) return -1;
    uint64_t row = 2 * (plan->mode == 1 ? 3 : 1) * (uint64_t)plan->width;
    uint64_t height = (uint64_t)plan->height;
    if (row * height > STRIP_LAYOUT_LIMIT) return -1;
    uint64_t rows = row > kStripTarget ? 1 : kStripTarget / row;
    if (rows > height) rows = height;
    uint64_t count = (height + rows - 1) / rows;
    out->row_bytes = (uint32_t)row;
    out->rows_per_strip = (uint32_t)rows;
    out->strip_count = (uint32_t)count;
    out->last_strip_bytes = (uint32_t)(height * row - (count - 1) * rows * row);
    return 0;
}

int file_layout(const int32_t dir_size[3], uint64_t preview_bytes, const StripSizes *strips,
                FileLayout *out, uint32_t *strip_offsets) {
    uint64_t position = 8;
    for (int i = 0; i < 3; i++) {
        if (dir_size[i] < 0) return -1;
        out->dir_offset[i] = (uint32_t)position;
        position += (uint64_t)dir_size[i];
    }
    uint64_t padded = preview_bytes + (preview_bytes & 1);
    if (position + padded > STRIP_LAYOUT_LIMIT) return -1;
    out->preview_offset = (uint32_t)position;
    out->preview_padded = (uint32_t)padded;
    position += padded;
    for (uint32_t i = 0; i < strips->strip_count; i++) {
        strip_offsets[i] = (uint32_t)position;
        position += strip_bytes(strips, i);
        if (position > STRIP_LAYOUT_LIMIT) return -1;
    }
    out->file_size = (uint32_t)position;
    return 0;
}

int strip_progress_value(int phase_start, uint32_t k, uint32_t n) {
    if (n == 0) return 1000;
    int64_t span = 1000 - (int64_t)phase_start;
    return (int)(phase_start + span * (int64_t)k / (int64_t)n);
}

void strip_report_progress(uint32_t k, uint32_t n) {
    report_progress(strip_progress_value(preview_end, k, n), 1000);
}
