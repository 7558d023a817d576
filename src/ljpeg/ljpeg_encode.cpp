// Two passes over a tile: the differences to the predictor with the counts
// of their categories per component, then the tables and the codes.
#include "ljpeg/ljpeg_encode.h"

#include <cstdlib>
#include <cstring>

#include "ljpeg/huffman_table.h"
#include "core/byte_order.h"

namespace {

enum { kMaxComponents = 3 };

// Category of a difference held as 16 bits: the bits of its magnitude, 16
// only for -32768 (T.81 H.1.2.2). 2|d| + 1 makes 0 land on 0 without a branch.
inline int category(uint16_t stored) {
    int32_t d = (int16_t)stored;
    uint32_t a = (uint32_t)(d < 0 ? -d : d);
    return 31 - __builtin_clz(2 * a + 1);
}

struct Frame {
    int components;
    int columns;       // frame columns
    int row_samples;   // columns * components = tile width * samples per pixel
    int rows;
};

bool frame_of(const LjpegSource *s, const LjpegShape *t, Frame *f) {
    if (!s || !t || !s->origin || t->width < 1 || t->length < 1 || t->length > 65535) return false;
    if (s->samples_per_pixel != 1 && s->samples_per_pixel != 3) return false;
    if (s->valid_width < 1 || s->valid_width > t->width) return false;
    if (s->valid_height < 1 || s->valid_height > t->length) return false;
    if (t->min_precision < 2 || t->min_precision > 16) return false;
    if (s->samples_per_pixel == 1) {
        if (t->width % 2) return false;
        f->components = 2;
        f->columns = t->width / 2;
    } else {
        f->components = 3;
        f->columns = t->width;
    }
    if (f->columns > 65535) return false;
    f->row_samples = f->columns * f->components;
    f->rows = t->length;
    return true;
}

bool reserve(LjpegScratch *s, size_t bytes) {
    if (s->bytes >= bytes) return true;
    void *p = realloc(s->memory, bytes);
    if (!p) return false;
    s->memory = p;
    s->bytes = bytes;
    return true;
}

bool reserve(LjpegBuffer *b, size_t bytes) {
    if (b->capacity >= bytes) return true;
    void *p = realloc(b->data, bytes);
    if (!p) return false;
    b->data = static_cast<uint8_t *>(p);
    b->capacity = bytes;
    return true;
}

// Row r of the tile with the padding filled in: row_samples samples.
void tile_row(const LjpegSource *s, const Frame &f, int r, uint16_t *row) {
    int y = r < s->valid_height ? r : s->valid_height - 1;
    const uint16_t *src = s->origin + (ptrdiff_t)y * s->row_step;
    const int spp = s->samples_per_pixel;
    const int valid = s->valid_width * spp;
    memcpy(row, src, (size_t)valid * sizeof(uint16_t));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    const bool swap = !s->big_endian;
#else
    const bool swap = s->big_endian;
#endif
    if (swap)
        for (int i = 0; i < valid; i++) row[i] = __builtin_bswap16(row[i]);
    const uint16_t *last = row + valid - spp;
    for (int i = valid; i < f.row_samples; i += spp)
        for (int k = 0; k < spp; k++) row[i + k] = last[k];
}

typedef uint16_t Lanes16 __attribute__((vector_size(16)));

// The largest of n samples, eight at a time.
uint16_t largest_of(const uint16_t *v, int n) {
    Lanes16 top = {};
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        Lanes16 x;
        memcpy(&x, v + i, sizeof x);
        top = top ^ ((top ^ x) & (Lanes16)(x > top));
    }
    uint16_t m = 0;
    for (int k = 0; k < 8; k++) m = top[k] > m ? top[k] : m;
    for (; i < n; i++) m = v[i] > m ? v[i] : m;
    return m;
}

// Differences to the sample C before, from index C on, eight at a time.
template <int C>
void left_differences(const uint16_t *row, int n, uint16_t *out) {
    int i = C;
    for (; i + 8 <= n; i += 8) {
        Lanes16 a, b;
        memcpy(&a, row + i, sizeof a);
        memcpy(&b, row + i - C, sizeof b);
        a -= b;
        memcpy(out + i, &a, sizeof a);
    }
    for (; i < n; i++) out[i] = (uint16_t)(row[i] - row[i - C]);
}

// What the second pass needs of one difference: its category, and the extra
// bits that follow the category's code (the low bits of the difference, of
// the difference minus 1 when negative; none for 16).
// Returns the category.
inline int classify(uint16_t stored, uint8_t *category_out, uint16_t *extra_out) {
    int32_t v = (int16_t)stored;
    int s = category(stored);
    *category_out = (uint8_t)s;
    *extra_out = (uint16_t)((uint32_t)(v + (v >> 31)) & ((1u << (s & 15)) - 1));
    return s;
}

typedef int16_t S16 __attribute__((vector_size(16)));
typedef int16_t S16h __attribute__((vector_size(8)));
typedef int32_t S32 __attribute__((vector_size(16)));
typedef float F32 __attribute__((vector_size(16)));

// classify for four differences widened to 32 bits: the category is the
// exponent of 2|d| + 1 as a float (exact below 2^24), the mask of the extra
// bits 2^category - 1 made the same way, none for category 16.
inline void classify4(S32 v, S32 *category_out, S32 *extra_out) {
    S32 a = (v ^ (v >> 31)) - (v >> 31);
    F32 f = __builtin_convertvector(2 * a + 1, F32);
    S32 bits;
    memcpy(&bits, &f, sizeof bits);
    S32 s = (bits >> 23) - 127;
    S32 power_bits = (s + 127) << 23;
    F32 power;
    memcpy(&power, &power_bits, sizeof power);
    S32 mask = (__builtin_convertvector(power, S32) - 1) & ~(S32)(s == 16);
    *category_out = s;
    *extra_out = (v + (v >> 31)) & mask;
}

// classify for eight differences at once; returns nothing, the categories
// go to eight bytes and the extra bits to eight 16-bit values.
inline void classify8(const uint16_t *diff, uint8_t *category_out, uint16_t *extra_out) {
    S16 v;
    memcpy(&v, diff, sizeof v);
    S16h low = __builtin_shufflevector(v, v, 0, 1, 2, 3), high = __builtin_shufflevector(v, v, 4, 5, 6, 7);
    S32 c0, c1, e0, e1;
    classify4(__builtin_convertvector(low, S32), &c0, &e0);
    classify4(__builtin_convertvector(high, S32), &c1, &e1);
    for (int k = 0; k < 4; k++) {
        category_out[k] = (uint8_t)c0[k];
        category_out[4 + k] = (uint8_t)c1[k];
        extra_out[k] = (uint16_t)e0[k];
        extra_out[4 + k] = (uint16_t)e1[k];
    }
}

// Working memory of one tile: a padded row, its differences, and per sample
// the category and the extra bits. Tiles of up to kStoredSamples keep those
// of every row between the two passes; larger ones (linear tiles, three
// samples per pixel) make each row again in the second pass rather than
// hold a whole tile per thread.
const size_t kStoredSamples = 131072;

struct Work {
    uint16_t *row;
    uint16_t *diff;
    uint16_t *extra;     // the tile's (kept) or one row's
    uint8_t *category;
    bool kept;
};

size_t work_bytes(const Frame &f) {
    const size_t n = (size_t)f.row_samples, samples = n * (size_t)f.rows;
    const size_t classified = samples <= kStoredSamples ? samples : n;
    return 2 * n * sizeof(uint16_t) + classified * (sizeof(uint16_t) + 1);
}

Work work_in(void *memory, const Frame &f) {
    const size_t n = (size_t)f.row_samples, samples = n * (size_t)f.rows;
    const bool kept = samples <= kStoredSamples;
    uint16_t *p = static_cast<uint16_t *>(memory);
    Work w = {p, p + n, p + 2 * n, nullptr, kept};
    w.category = reinterpret_cast<uint8_t *>(w.extra + (kept ? samples : n));
    return w;
}

// Row r classified into the work's arrays (at the row's place when the tile
// is kept): the differences to the predictors (the row above for the first
// column, the sample to the left otherwise) with their categories and extra
// bits. above holds the first samples of the row above and becomes this
// row's. In row 0 the first column is predicted from 2^(precision - 1); a
// precision of 0 leaves it to the caller. Returns the row's largest sample.
template <int C>
uint32_t classify_row(const LjpegSource *s, const Frame &f, int r, const Work &w, uint16_t above[C],
                      int precision) {
    const int n = f.row_samples;
    const size_t at = w.kept ? (size_t)r * n : 0;
    uint16_t *extra = w.extra + at;
    uint8_t *cat = w.category + at;
    tile_row(s, f, r, w.row);
    uint32_t top = largest_of(w.row, n);
    for (int k = 0; k < C; k++) {
        uint16_t pred = r ? above[k] : precision ? (uint16_t)(1u << (precision - 1)) : w.row[k];
        w.diff[k] = (uint16_t)(w.row[k] - pred);
        above[k] = w.row[k];
    }
    left_differences<C>(w.row, n, w.diff);
    int i = 0;
    for (; i + 8 <= n; i += 8) classify8(w.diff + i, cat + i, extra + i);
    for (; i < n; i++) classify(w.diff[i], &cat[i], &extra[i]);
    return top;
}

// Pass 1: the counts of the categories per component, and the largest
// sample. The first samples of the first row are left out, to be counted by
// the caller once the precision is known.
template <int C>
uint32_t count_categories(const LjpegSource *s, const Frame &f, const Work &w, uint16_t first[C],
                          uint32_t counts[C][HUFF_CATEGORIES]) {
    const int n = f.row_samples;
    uint16_t above[C] = {};
    uint32_t largest = 0;
    // Two sets of counts, for even and odd columns: consecutive increments
    // of one category then do not wait for each other.
    uint32_t split[2][C][HUFF_CATEGORIES] = {};
    for (int r = 0; r < f.rows; r++) {
        uint32_t top = classify_row<C>(s, f, r, w, above, 0);
        largest = top > largest ? top : largest;
        int j = 0;
        if (r == 0) {
            for (int k = 0; k < C; k++) first[k] = w.row[k];
            j = C;
        }
        const uint8_t *cat = w.category + (w.kept ? (size_t)r * n : 0);
        for (; j + 2 * C <= n; j += 2 * C)
            for (int k = 0; k < C; k++) {
                split[0][k][cat[j + k]]++;
                split[1][k][cat[j + C + k]]++;
            }
        for (; j < n; j++) split[0][j % C][cat[j]]++;
    }
    for (int k = 0; k < C; k++)
        for (int c = 0; c < HUFF_CATEGORIES; c++) counts[k][c] += split[0][k][c] + split[1][k][c];
    return largest;
}

// One component's code for each category with the extra bits that follow
// it: category s is followed by the low s bits of the difference (of the
// difference minus 1 when negative), none for 16.
struct Code {
    uint32_t code;   // already shifted left by the extra bits
    uint32_t bits;   // code length plus extra bits, 1 to 31
};

void codes_of(const HuffTable &t, Code code[HUFF_CATEGORIES]) {
    for (int s = 0; s < HUFF_CATEGORIES; s++) {
        int extra = s == 16 ? 0 : s;
        code[s].code = (uint32_t)t.code[s] << extra;
        code[s].bits = (uint32_t)(t.length[s] + extra);
    }
}

// Entropy-coded bytes with a 0 after every 0xFF (T.81 F.1.2.3), stored 32
// bits at a time; room for them is checked row by row by the caller.
struct BitWriter {
    uint8_t *p;
    uint64_t acc = 0;  // the bits not yet stored are its low `fill` bits
    int fill = 0;      // below 32 between codes

    void store_word(uint32_t w) {
        // No 0xFF among the four bytes: store them at once.
        uint32_t inverted = ~w;
        if (__builtin_expect(((inverted - 0x01010101u) & ~inverted & 0x80808080u) == 0, 1)) {
            uint32_t be = __builtin_bswap32(w);
            memcpy(p, &be, 4);
            p += 4;
            return;
        }
        for (int shift = 24; shift >= 0; shift -= 8) {
            uint8_t b = (uint8_t)(w >> shift);
            *p++ = b;
            if (b == 0xFF) *p++ = 0;
        }
    }
    // n up to 32 bits.
    inline void put64(uint64_t bits, uint32_t n) {
        acc = (acc << n) | bits;
        fill += (int)n;
        if (fill >= 32) {
            fill -= 32;
            store_word((uint32_t)(acc >> fill));
        }
    }
    inline void put(uint32_t bits, uint32_t n) {
        acc = (acc << n) | bits;
        fill += (int)n;
        if (fill >= 32) {
            fill -= 32;
            store_word((uint32_t)(acc >> fill));
        }
    }
    // Pads the last byte with 1-bits and stores what is left.
    void finish() {
        int pad = (8 - fill % 8) % 8;
        if (pad) put((1u << pad) - 1, (uint32_t)pad);
        while (fill > 0) {
            fill -= 8;
            uint8_t b = (uint8_t)(acc >> fill);
            *p++ = b;
            if (b == 0xFF) *p++ = 0;
        }
    }
};

template <int C>
void emit_row(const uint8_t *cat, const uint16_t *extra, int samples,
              const Code codes[C][HUFF_CATEGORIES], BitWriter &w) {
    int i = 0;
    // Two codes at once when they fit 32 bits together, as they mostly do.
    for (; i + 2 <= samples; i += 2) {
        const Code &c0 = codes[i % C][cat[i]], &c1 = codes[(i + 1) % C][cat[i + 1]];
        uint32_t b0 = c0.code | extra[i], b1 = c1.code | extra[i + 1];
        uint32_t n = c0.bits + c1.bits;
        if (__builtin_expect(n <= 32, 1)) {
            w.put64(((uint64_t)b0 << c1.bits) | b1, n);
        } else {
            w.put(b0, c0.bits);
            w.put(b1, c1.bits);
        }
    }
    for (; i < samples; i++) {
        const Code &c = codes[i % C][cat[i]];
        w.put(c.code | extra[i], c.bits);
    }
}

uint8_t *put16(uint8_t *p, unsigned v) {
    be_put16(p, v);
    return p + 2;
}

template <int C>
int encode(const LjpegSource *s, const LjpegShape *t, const Frame &f, LjpegScratch *scratch,
           LjpegBuffer *out) {
    if (!reserve(scratch, work_bytes(f))) return -1;
    const Work work = work_in(scratch->memory, f);
    uint16_t first[C] = {};
    uint32_t counts[C][HUFF_CATEGORIES] = {};
    uint32_t largest = count_categories<C>(s, f, work, first, counts);

    int precision = ljpeg_precision_for(largest);
    if (precision < t->min_precision) precision = t->min_precision;
    // The first samples, now that their predictor is known (classified in
    // place when the tile is kept).
    for (int k = 0; k < C; k++) {
        uint8_t cat;
        uint16_t extra;
        uint8_t *cat_at = work.kept ? &work.category[k] : &cat;
        uint16_t *extra_at = work.kept ? &work.extra[k] : &extra;
        counts[k][classify((uint16_t)(first[k] - (1u << (precision - 1))), cat_at, extra_at)]++;
    }

    HuffTable tables[C];
    Code codes[C][HUFF_CATEGORIES];
    uint64_t bits = 0;
    int table_bytes = 0;
    for (int k = 0; k < C; k++) {
        huff_build(counts[k], &tables[k]);
        codes_of(tables[k], codes[k]);
        table_bytes += huff_table_size(&tables[k]);
        for (int c = 0; c < HUFF_CATEGORIES; c++) bits += (uint64_t)counts[k][c] * codes[k][c].bits;
    }
    const size_t header = 2 + (4 + (size_t)table_bytes) + (10 + 3 * C) + (8 + 2 * C);
    // Stuffing can at most double the coded bytes; the row check below wants
    // a row's worst case left over.
    const size_t room = header + 2 * (size_t)((bits + 7) / 8) + 8 * (size_t)f.row_samples + 32;
    if (!reserve(out, room)) return -1;

    uint8_t *p = out->data;
    *p++ = 0xFF;
    *p++ = 0xD8;  // SOI
    *p++ = 0xFF;
    *p++ = 0xC4;  // DHT
    p = put16(p, 2 + (unsigned)table_bytes);
    for (int k = 0; k < C; k++) p += huff_table_bytes(&tables[k], k, p);
    *p++ = 0xFF;
    *p++ = 0xC3;  // SOF3
    p = put16(p, 8 + 3 * C);
    *p++ = (uint8_t)precision;
    p = put16(p, (unsigned)f.rows);
    p = put16(p, (unsigned)f.columns);
    *p++ = (uint8_t)C;
    for (int k = 0; k < C; k++) {
        *p++ = (uint8_t)k;  // component id
        *p++ = 0x11;        // sampling 1 x 1
        *p++ = 0;           // no quantisation table
    }
    *p++ = 0xFF;
    *p++ = 0xDA;  // SOS
    p = put16(p, 6 + 2 * C);
    *p++ = (uint8_t)C;
    for (int k = 0; k < C; k++) {
        *p++ = (uint8_t)k;
        *p++ = (uint8_t)(k << 4);  // table k
    }
    *p++ = 1;  // predictor 1
    *p++ = 0;
    *p++ = 0;  // point transform 0

    // Each row may at most double its samples' 31 bits by stuffing. The room
    // reserved above holds the stream; checking row by row keeps a miscount
    // from ever writing beyond it.
    BitWriter w;
    w.p = p;
    const uint8_t *end = out->data + out->capacity;
    const size_t row_room = 8 * (size_t)f.row_samples + 16;
    uint16_t above[C] = {};
    for (int r = 0; r < f.rows; r++) {
        if ((size_t)(end - w.p) < row_room) {
            out->size = 0;
            return -1;
        }
        size_t at = (size_t)r * f.row_samples;
        if (!work.kept) {
            classify_row<C>(s, f, r, work, above, precision);
            at = 0;
        }
        emit_row<C>(work.category + at, work.extra + at, f.row_samples, codes, w);
    }
    if ((size_t)(end - w.p) < 16) {
        out->size = 0;
        return -1;
    }
    w.finish();
    p = w.p;
    *p++ = 0xFF;
    *p++ = 0xD9;  // EOI
    out->size = (size_t)(p - out->data);
    return 0;
}

}  // namespace

int ljpeg_precision_for(uint32_t largest) {
    int bits = largest ? 32 - __builtin_clz(largest) : 0;
    if (bits < 2) return 2;
    return bits > 16 ? 16 : bits;
}

int ljpeg_encode_tile(const LjpegSource *source, const LjpegShape *shape, LjpegScratch *scratch,
                      LjpegBuffer *out) {
    out->size = 0;
    Frame f;
    if (!frame_of(source, shape, &f)) return -1;
    return f.components == 2 ? encode<2>(source, shape, f, scratch, out)
                             : encode<3>(source, shape, f, scratch, out);
}

int ljpeg_scratch_reserve(LjpegScratch *scratch, const LjpegShape *shape, int samples_per_pixel) {
    uint16_t sample = 0;
    LjpegSource probe = {&sample, 0, samples_per_pixel, 1, 1, 0};
    Frame f;
    if (!frame_of(&probe, shape, &f)) return -1;
    return reserve(scratch, work_bytes(f)) ? 0 : -1;
}

void ljpeg_scratch_free(LjpegScratch *scratch) {
    free(scratch->memory);
    scratch->memory = nullptr;
    scratch->bytes = 0;
}

void ljpeg_buffer_free(LjpegBuffer *buffer) {
    free(buffer->data);
    buffer->data = nullptr;
    buffer->size = 0;
    buffer->capacity = 0;
}
