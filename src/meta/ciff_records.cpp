/*
 * Pulls two records, the model text and the exposure compensation, out of a tree of nested heaps.
 * ciff_read checks the 14-byte header and hands the rest of the file to heap, which reads a table
 * of entries and calls itself for the heaps found there. One Walk is shared by the whole recursion
 * and carries the byte order, the file size, the count of visits and the result. Malformed
 * structure ends or skips a branch quietly, while a failed read of a table stops the walk.
 */
#include "meta/ciff_records.h"

#include <cstdlib>
#include <cstring>

#include "core/byte_order.h"

namespace {

// Record identifiers (the low 14 bits of an entry's tag).
const uint16_t kMakeModel = 0x080A;
const uint16_t kShotInfo = 0x102A;

const int kMaxDepth = 8;
const uint32_t kMaxEntries = 1024;     // in one heap
const uint32_t kMaxVisits = 8192;      // over the whole file
const int kCompensationIndex = 6;      // of ShotInfo's shorts

bool read_at(const SourceReader *in, uint64_t offset, void *data, size_t n) {
    return in->read(in->context, offset, data, n);
}

struct Walk {
    const SourceReader *fd;
    uint64_t size;
    bool big;
    uint32_t visits;
    CiffRecords *out;

    uint32_t get16(const uint8_t *p) const { return order_get16(p, big ? ORDER_MM : ORDER_II); }
    uint32_t get32(const uint8_t *p) const { return order_get32(p, big ? ORDER_MM : ORDER_II); }
};

void make_model(Walk &w, uint64_t at, uint32_t length) {
    char text[128];
    uint32_t n = length < sizeof text ? length : (uint32_t)sizeof text;
    // The first well-formed record wins; a rejected one leaves has_model false, so a later one can
    // still fill it.
    if (w.out->has_model || n == 0 || !read_at(w.fd, at, text, n)) return;
    // "Make\0Model\0": the model is the second string.
    const char *zero = static_cast<const char *>(memchr(text, 0, n));
    if (!zero) return;
    size_t from = (size_t)(zero - text) + 1, end = from;
    while (end < n && text[end]) end++;
    size_t len = end - from;
    // The second string must end within the bytes read, and a length of at most 63 leaves room for
    // the zero.
    if (end >= n || len == 0 || len >= sizeof w.out->model) return;
    for (size_t i = from; i < end; i++)
        if ((unsigned char)text[i] < 0x20 || (unsigned char)text[i] > 0x7E) return;
    memcpy(w.out->model, text + from, len);
    w.out->model[len] = 0;
    w.out->has_model = true;
}

void shot_info(Walk &w, uint64_t at, uint32_t length) {
    uint8_t v[2];
    // Short 6 starts at byte 12, so the record must hold at least 14 bytes.
    uint64_t where = at + 2 * kCompensationIndex;
    if (w.out->has_compensation || length < 2 * (kCompensationIndex + 1) ||
        !read_at(w.fd, where, v, 2))
        return;
    ciff_canon_ev((int16_t)w.get16(v), w.out->compensation);
    w.out->has_compensation = true;
}

// The heap of `length` bytes at `start`: its table's offset in its last 4
// bytes, then a count and 10-byte entries (tag, size, offset from start).
bool heap(Walk &w, uint64_t start, uint64_t length, int depth) {
    if (depth > kMaxDepth || length < 6 || start > w.size || length > w.size - start) return true;
    uint8_t b[4];
    if (!read_at(w.fd, start + length - 4, b, 4)) return false;
    uint64_t table = w.get32(b);
    // The values are unsigned: the first test keeps the subtraction in the second from wrapping.
    if (table > length - 4 || length - 4 - table < 2) return true;
    if (!read_at(w.fd, start + table, b, 2)) return false;
    uint32_t count = w.get16(b);
    if (count > kMaxEntries || (length - 4 - table - 2) / 10 < count) return true;
    for (uint32_t i = 0; i < count; i++) {
        // The budget is shared by all depths; once it is spent, the calling heaps stop at their
        // next entry too.
        if (++w.visits > kMaxVisits) return true;
        uint8_t e[10];
        if (!read_at(w.fd, start + table + 2 + 10ull * i, e, 10)) return false;
        uint32_t tag = w.get16(e), bytes = w.get32(e + 2), offset = w.get32(e + 6);
        if (tag >> 14 != 0) continue;  // a value inside the entry: none we read
        // Values lie before the table, so a nested heap is always shorter than the one that holds
        // it.
        if (offset > table || bytes > table - offset) continue;
        uint32_t kind = tag & 0x3800;
        if (kind == 0x2800 || kind == 0x3000) {
            if (!heap(w, start + offset, bytes, depth + 1)) return false;
        } else if ((tag & 0x3FFF) == kMakeModel) {
            make_model(w, start + offset, bytes);
        } else if ((tag & 0x3FFF) == kShotInfo) {
            shot_info(w, start + offset, bytes);
        }
    }
    return true;
}

int32_t gcd(int32_t a, int32_t b) {
    while (b) {
        int32_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

}  // namespace

void ciff_canon_ev(int16_t code, int32_t out[2]) {
    // Widened before the negation, so -32768 has a positive counterpart. For -52, v is 52, frac 20
    // and whole 1: five thirds, so -5/3. For 40, frac is 8 and 40/32 reduces to 5/4.
    int32_t v = code < 0 ? -(int32_t)code : code, frac = v & 0x1F, whole = (v - frac) / 32;
    int32_t num, den;
    if (frac == 0x0C || frac == 0x14) {
        num = whole * 3 + (frac == 0x0C ? 1 : 2);
        den = 3;
    } else {
        num = v;
        den = 32;
    }
    // A code of 0 divides by den and comes out as 0/1.
    int32_t g = num ? gcd(num, den) : den;
    out[0] = (code < 0 ? -num : num) / g;
    out[1] = den / g;
}

bool ciff_read(const SourceReader *fd, uint64_t file_size, CiffRecords *out) {
    memset(out, 0, sizeof *out);
    uint8_t h[14];
    if (file_size < sizeof h || !read_at(fd, 0, h, sizeof h)) return false;
    bool big = h[0] == 'M' && h[1] == 'M';
    if (!(big || (h[0] == 'I' && h[1] == 'I')) || memcmp(h + 6, "HEAPCCDR", 8) != 0) return false;
    Walk w{fd, file_size, big, 0, out};
    uint64_t start = w.get32(h + 2);
    if (start > file_size) return false;
    return heap(w, start, file_size - start, 0);
}
