// Strip sizing and the placement of everything in a DNG file, as pure
// functions of the plan, the directory sizes and the preview size.
#ifndef KALVENOR_STRIP_LAYOUT_H
#define KALVENOR_STRIP_LAYOUT_H

#include <cstdint>

struct DngPlan;

// The last byte a file may end at: 16 less than 2^32.
#define STRIP_LAYOUT_LIMIT 4294967280u

// Strips of about 131072 bytes, whole rows each.
struct StripSizes {
    uint32_t row_bytes;         // 2 bytes per sample, 1 (mode 0) or 3 (mode 1) samples per pixel
    uint32_t rows_per_strip;
    uint32_t strip_count;
    uint32_t last_strip_bytes;  // the last strip may hold fewer rows
};

// Sizes the strips of the plan's image. -1 when the image is empty or its
// samples alone could not fit a file below the limit.
int strip_sizes(const DngPlan *plan, StripSizes *out);

// Byte count of strip i.
inline uint32_t strip_bytes(const StripSizes *s, uint32_t i) {
    return i + 1 < s->strip_count ? s->rows_per_strip * s->row_bytes : s->last_strip_bytes;
}

// Where the parts of the file stand.
struct FileLayout {
    uint32_t dir_offset[3];    // first, EXIF and raw directories
    uint32_t preview_offset;   // the preview pixels follow the directories
    uint32_t preview_padded;   // preview bytes rounded up to even
    uint32_t file_size;        // the end of the last strip
};

// Places the header, the three directories (their tiffw_size results), the
// preview (and its pad byte) and the strips back to back, filling
// strip_offsets (strip_count values). -1 when a size is negative or the file
// would end beyond STRIP_LAYOUT_LIMIT.
int file_layout(const int32_t dir_size[3], uint64_t preview_bytes, const StripSizes *strips,
                FileLayout *out, uint32_t *strip_offsets);

// Progress after strip k (1-based) of n: from phase_start to 1000 in
// proportion, integer arithmetic with the division last.
int strip_progress_value(int phase_start, uint32_t k, uint32_t n);

// Reports strip_progress_value(preview_end, k, n) through the throttle.
void strip_report_progress(uint32_t k, uint32_t n);

#endif
