/*
 * Divides the image into strips of whole rows, and maps finished strips or tiles onto the write
 * phase's share of the progress range.
 */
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
    if (row * height > OUT_FILE_LIMIT) return -1;
    // A row longer than the target would divide to 0, so it gets a strip to itself.
    uint64_t rows = row > kStripTarget ? 1 : kStripTarget / row;
    if (rows > height) rows = height;
    uint64_t count = (height + rows - 1) / rows;
    out->row_bytes = (uint32_t)row;
    out->rows_per_strip = (uint32_t)rows;
    out->strip_count = (uint32_t)count;
    // 4005 rows of 12000 bytes, 10 per strip, make 401 strips; the last holds 5 rows, 60000 bytes.
    out->last_strip_bytes = (uint32_t)(height * row - (count - 1) * rows * row);
    return 0;
}

int strip_progress_value(int phase_start, int phase_end, uint32_t k, uint32_t n) {
    // Nothing to write counts as finished, which also keeps the division below from dividing by
    // zero.
    if (n == 0) return phase_end;
    int64_t span = (int64_t)phase_end - phase_start;
    return (int)(phase_start + span * (int64_t)k / (int64_t)n);
}

void strip_report_progress(Progress *p, uint32_t k, uint32_t n) {
    if (!p) return;
    report_progress(p, strip_progress_value(p->preview_end, p->write_end, k, n), p->write_end);
}
