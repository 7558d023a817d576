// Two passes over a tile: the differences to the predictor with the counts
// of their categories per component, then the tables and the codes.
#include "ljpeg/ljpeg_encode.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

typedef uint16_t U16x8 __attribute__((vector_size(16)));

enum { kLanes = 8 };

inline U16x8 load8(const uint16_t *p) {
    U16x8 v;
    memcpy(&v, p, sizeof v);
    return v;
}

inline void store8(uint16_t *p, U16x8 v) { memcpy(p, &v, sizeof v); }

// Row r of the tile with the padding filled in, row_samples samples. Padding
// costs the fewest bits when every difference in it is 0: columns beyond the
// image repeat their component's last sample, rows below it repeat the
// first pixel of the last row inside (the first column's predictor is the
// row above).
void tile_row(const LjpegSource *s, const Frame &f, int r, uint16_t *row) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    const bool swap = !s->big_endian;
#else
    const bool swap = s->big_endian;
#endif
    const int C = f.components;
    const bool below = r >= s->valid_height;
    const uint16_t *src = s->origin + (ptrdiff_t)(below ? s->valid_height - 1 : r) * s->row_step;
    const int inside = s->valid_width * s->samples_per_pixel;
    const int valid = below && inside > C ? C : inside;
    if (!swap) {
        memcpy(row, src, (size_t)valid * sizeof(uint16_t));
    } else {
        int i = 0;
        for (; i + kLanes <= valid; i += kLanes) {
            U16x8 v = load8(src + i);
            store8(row + i, (U16x8)((v << 8) | (v >> 8)));
        }
        for (; i < valid; i++) row[i] = __builtin_bswap16(src[i]);
    }
    // A CFA row of one pixel has one sample for two components.
    for (int i = valid; i < C; i++) row[i] = row[i - 1];
    for (int i = valid > C ? valid : C; i < f.row_samples; i++) row[i] = row[i - C];
}

// The largest of n samples, eight at a time.
uint16_t largest_of(const uint16_t *v, int n) {
    U16x8 top = {};
    int i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        U16x8 x = load8(v + i);
        top = x > top ? x : top;
    }
    uint16_t m = 0;
    for (int k = 0; k < kLanes; k++) m = top[k] > m ? top[k] : m;
    for (; i < n; i++) m = v[i] > m ? v[i] : m;
    return m;
}

// The differences to the predictors: pred[] for the first C samples (the
// row above, or 2^(precision - 1) in row 0), the sample C before for the
// others. Modulo 2^16, as T.81 H.1.2.1 has them.
template <int C>
void differences(const uint16_t *row, int n, const uint16_t pred[C], uint16_t *d) {
    for (int k = 0; k < C; k++) d[k] = (uint16_t)(row[k] - pred[k]);
    int i = C;
    for (; i + kLanes <= n; i += kLanes) store8(d + i, load8(row + i) - load8(row + i - C));
    for (; i < n; i++) d[i] = (uint16_t)(row[i] - row[i - C]);
}

// For eight differences: the categories (T.81 H.1.2.2: the bits of |d|, 16
// only for -32768), from the exponent of |d| as a float; and, when asked
// for, the extra bits that follow the category's code: the low bits of d, of
// d - 1 when negative, none for 16. The mask of those bits is |d| with every
// bit below its top bit set.
#if defined(__SSE2__)
template <bool Extra>
inline void classify8(const uint16_t *diff, uint8_t *category, uint16_t *extra) {
    const __m128i zero = _mm_setzero_si128();
    __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(diff));
    __m128i negative = _mm_srai_epi16(d, 15);
    __m128i a = _mm_sub_epi16(_mm_xor_si128(d, negative), negative);
    // 0 has exponent bits 0, 1 has 127: max(exponent - 126, 0).
    __m128i low = _mm_castps_si128(_mm_cvtepi32_ps(_mm_unpacklo_epi16(a, zero)));
    __m128i high = _mm_castps_si128(_mm_cvtepi32_ps(_mm_unpackhi_epi16(a, zero)));
    __m128i e = _mm_packs_epi32(_mm_srli_epi32(low, 23), _mm_srli_epi32(high, 23));
    __m128i s = _mm_max_epi16(_mm_sub_epi16(e, _mm_set1_epi16(126)), zero);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(category), _mm_packus_epi16(s, s));
    if (Extra) {
        __m128i m = _mm_or_si128(a, _mm_srli_epi16(a, 1));
        m = _mm_or_si128(m, _mm_srli_epi16(m, 2));
        m = _mm_or_si128(m, _mm_srli_epi16(m, 4));
        m = _mm_or_si128(m, _mm_srli_epi16(m, 8));
        m = _mm_andnot_si128(_mm_srai_epi16(a, 15), m);
        __m128i x = _mm_and_si128(_mm_add_epi16(d, negative), m);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(extra), x);
    }
}
#else
template <bool Extra>
inline void classify8(const uint16_t *diff, uint8_t *category, uint16_t *extra) {
    for (int k = 0; k < kLanes; k++) {
        int32_t d = (int16_t)diff[k];
        uint32_t a = (uint32_t)(d < 0 ? -d : d);
        int s = a ? 32 - __builtin_clz(a) : 0;
        category[k] = (uint8_t)s;
        if (Extra) extra[k] = (uint16_t)((uint32_t)(d + (d >> 31)) & ((1u << (s & 15)) - 1));
    }
}
#endif

// Per-row working memory: the padded row, its differences, and per sample
// the category and the extra bits; rounded up to whole vectors.
struct Work {
    uint16_t *row;
    uint16_t *diff;
    uint16_t *extra;
    uint8_t *category;
};

size_t rounded(size_t n) { return (n + kLanes - 1) / kLanes * kLanes; }

size_t work_bytes(const Frame &f) {
    const size_t n = rounded((size_t)f.row_samples);
    return 3 * n * sizeof(uint16_t) + n;
}

Work work_in(void *memory, const Frame &f) {
    const size_t n = rounded((size_t)f.row_samples);
    uint16_t *p = static_cast<uint16_t *>(memory);
    Work w = {p, p + n, p + 2 * n, reinterpret_cast<uint8_t *>(p + 3 * n)};
    return w;
}

// Row r padded, differenced and classified into the work's arrays; above
// holds the first samples of the row above and becomes this row's.
template <int C, bool Extra>
void classify_row(const LjpegSource *s, const Frame &f, int r, const Work &w, uint16_t above[C],
                  int precision) {
    const int n = f.row_samples;
    tile_row(s, f, r, w.row);
    uint16_t pred[C];
    for (int k = 0; k < C; k++) pred[k] = r ? above[k] : (uint16_t)(1u << (precision - 1));
    differences<C>(w.row, n, pred, w.diff);
    for (int k = 0; k < C; k++) above[k] = w.row[k];
    // The vectors' tail classifies whatever follows the row: never read.
    for (int i = 0; i < n; i += kLanes) classify8<Extra>(w.diff + i, w.category + i, w.extra + i);
}

// Pass 1: the counts of the categories per component, and the largest
// sample. The first row is predicted from 2^15 here; its first samples are
// left out, to be counted by the caller once the precision is known.
template <int C>
uint32_t count_categories(const LjpegSource *s, const Frame &f, const Work &w, uint16_t first[C],
                          uint32_t counts[C][HUFF_CATEGORIES]) {
    const int n = f.row_samples;
    uint16_t above[C] = {};
    uint32_t largest = 0;
    // Two sets of counts, for even and odd pixels: consecutive increments of
    // one category then do not wait for each other.
    uint32_t split[2][C][HUFF_CATEGORIES] = {};
    for (int r = 0; r < f.rows; r++) {
        classify_row<C, false>(s, f, r, w, above, 16);
        uint32_t top = largest_of(w.row, n);
        largest = top > largest ? top : largest;
        int j = 0;
        if (r == 0) {
            for (int k = 0; k < C; k++) first[k] = w.row[k];
            j = C;
        }
        const uint8_t *cat = w.category;
        for (; j + 2 * C <= n; j += 2 * C)
#pragma GCC unroll 3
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
// it: category s is followed by s extra bits, none for 16.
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
    uint32_t fill = 0; // below 32 between codes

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
    inline void put(uint64_t bits, uint32_t n) {
        acc = (acc << n) | bits;
        fill += n;
        if (fill >= 32) {
            fill -= 32;
            store_word((uint32_t)(acc >> fill));
        }
    }
    // Pads the last byte with 1-bits and stores what is left.
    void finish() {
        uint32_t pad = (8 - fill % 8) % 8;
        if (pad) put((1u << pad) - 1, pad);
        while (fill > 0) {
            fill -= 8;
            uint8_t b = (uint8_t)(acc >> fill);
            *p++ = b;
            if (b == 0xFF) *p++ = 0;
        }
    }
};

// Two codes at once when they fit 32 bits together, as they mostly do.
inline void put_pair(const Code &c0, uint32_t e0, const Code &c1, uint32_t e1, BitWriter &w) {
    uint32_t n = c0.bits + c1.bits;
    if (__builtin_expect(n <= 32, 1)) {
        w.put(((uint64_t)(c0.code | e0) << c1.bits) | (c1.code | e1), n);
    } else {
        w.put(c0.code | e0, c0.bits);
        w.put(c1.code | e1, c1.bits);
    }
}

template <int C>
void emit_row(const uint8_t *cat, const uint16_t *extra, int samples,
              const Code codes[C][HUFF_CATEGORIES], BitWriter &w) {
    int i = 0;
    // 2C samples a turn, so that every sample's component is a constant.
    for (; i + 2 * C <= samples; i += 2 * C)
#pragma GCC unroll 3
        for (int u = 0; u < C; u++) {
            const int k0 = (2 * u) % C, k1 = (2 * u + 1) % C, at = i + 2 * u;
            put_pair(codes[k0][cat[at]], extra[at], codes[k1][cat[at + 1]], extra[at + 1], w);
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
    // The first samples, now that their predictor is known.
    for (int k = 0; k < C; k++) {
        uint16_t d[kLanes] = {(uint16_t)(first[k] - (1u << (precision - 1)))};
        uint8_t cat[kLanes];
        uint16_t extra[kLanes];
        classify8<false>(d, cat, extra);
        counts[k][cat[0]]++;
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
        classify_row<C, true>(s, f, r, work, above, precision);
        emit_row<C>(work.category, work.extra, f.row_samples, codes, w);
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
