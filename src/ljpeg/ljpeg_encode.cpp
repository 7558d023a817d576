// Two passes over a tile, each making its rows again from the source (still
// in the cache): the differences to the predictor with the counts of their
// categories per component, then the tables and the codes. Differences and
// categories are made eight at a time; the codes of small differences are
// looked up by the difference itself.
#include "ljpeg/ljpeg_encode.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/byte_order.h"
#include "ljpeg/huffman_table.h"

namespace {

enum { kMaxComponents = 3 };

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

// The category of one difference (T.81 H.1.2.2: the bits of |d|, 16 only
// for -32768; 2|d| + 1 makes 0 land on 0 without a branch), and the extra
// bits that follow its code: the low bits of d, of d - 1 when negative, none
// for 16.
inline int category_of(uint16_t stored) {
    int32_t d = (int16_t)stored;
    uint32_t a = (uint32_t)(d < 0 ? -d : d);
    return 31 - __builtin_clz(2 * a + 1);
}

inline uint32_t extra_of(uint16_t stored, int category) {
    int32_t d = (int16_t)stored;
    return (uint32_t)(d + (d >> 31)) & ((1u << (category & 15)) - 1);
}

// The categories of eight differences, from the exponent of |d| as a float,
// as four pairs:
// each pair's first category plus 17 times its second.
enum { kPairs = HUFF_CATEGORIES * HUFF_CATEGORIES };

#if defined(__SSE2__)
inline void pairs8(const uint16_t *diff, uint16_t *pair) {
    const __m128i zero = _mm_setzero_si128();
    __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(diff));
    __m128i negative = _mm_srai_epi16(d, 15);
    __m128i a = _mm_sub_epi16(_mm_xor_si128(d, negative), negative);
    // 0 has exponent bits 0, 1 has 127: max(exponent - 126, 0).
    __m128i low = _mm_castps_si128(_mm_cvtepi32_ps(_mm_unpacklo_epi16(a, zero)));
    __m128i high = _mm_castps_si128(_mm_cvtepi32_ps(_mm_unpackhi_epi16(a, zero)));
    __m128i e = _mm_packs_epi32(_mm_srli_epi32(low, 23), _mm_srli_epi32(high, 23));
    __m128i c = _mm_max_epi16(_mm_sub_epi16(e, _mm_set1_epi16(126)), zero);
    __m128i p = _mm_madd_epi16(c, _mm_set1_epi32(HUFF_CATEGORIES << 16 | 1));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(pair), _mm_packs_epi32(p, p));
}
#else
inline void pairs8(const uint16_t *diff, uint16_t *pair) {
    for (int k = 0; k < kLanes / 2; k++)
        pair[k] = (uint16_t)(category_of(diff[2 * k]) + HUFF_CATEGORIES * category_of(diff[2 * k + 1]));
}
#endif

// Codes of the small differences looked up by the difference itself: for
// |d| < 2^reach, the code of d's category followed by its extra bits, and
// their length, in one entry (bits << 32 | length); larger ones are
// classified one by one. A reach of at most 10 keeps the tables of three
// components in 48 KiB, of which the entries near 0 are the ones in use.
enum { kReachMost = 10, kDirectEntries = 2 << kReachMost };

// Per-row working memory: the padded row, its differences, their categories
// (rounded up to whole vectors), and the components' direct tables.
// Per-row working memory: the padded row, its differences and their pairs
// of categories (rounded up to whole vectors), and the components' direct
// tables.
struct Work {
    uint16_t *row;
    uint16_t *diff;
    uint16_t *pairs;
    uint64_t *direct;  // kMaxComponents of kDirectEntries
};

const size_t kTableBytes = (size_t)kMaxComponents * kDirectEntries * sizeof(uint64_t);

size_t rounded(size_t n) { return (n + kLanes - 1) / kLanes * kLanes; }

size_t work_bytes(const Frame &f) {
    const size_t n = rounded((size_t)f.row_samples);
    return kTableBytes + 3 * n * sizeof(uint16_t);
}

Work work_in(void *memory, const Frame &f) {
    const size_t n = rounded((size_t)f.row_samples);
    uint64_t *direct = static_cast<uint64_t *>(memory);
    uint16_t *p = reinterpret_cast<uint16_t *>(static_cast<uint8_t *>(memory) + kTableBytes);
    Work w = {p, p + n, p + 2 * n, direct};
    return w;
}

// Row r padded and differenced into the work's arrays; above holds the
// first samples of the row above and becomes this row's.
template <int C>
void difference_row(const LjpegSource *s, const Frame &f, int r, const Work &w, uint16_t above[C],
                    int precision) {
    tile_row(s, f, r, w.row);
    uint16_t pred[C];
    for (int k = 0; k < C; k++) pred[k] = r ? above[k] : (uint16_t)(1u << (precision - 1));
    differences<C>(w.row, f.row_samples, pred, w.diff);
    for (int k = 0; k < C; k++) above[k] = w.row[k];
}

// Pass 1: the counts of the categories per component, and the largest
// sample. The first row is predicted from 2^15 here; its first samples are
// taken out again, to be counted by the caller once the precision is known.
// Samples are counted in pairs (one increment for two samples), in a table of
// pairs for each position of a pair among 2C samples: their components are
// those of the position, and consecutive increments do not wait for each
// other.
template <int C>
uint32_t count_categories(const LjpegSource *s, const Frame &f, const Work &w, uint16_t first[C],
                          uint32_t counts[C][HUFF_CATEGORIES]) {
    const int n = f.row_samples, whole = n / 2;
    uint16_t above[C] = {};
    uint32_t largest = 0;
    uint32_t pairs[C][kPairs] = {};
    for (int r = 0; r < f.rows; r++) {
        difference_row<C>(s, f, r, w, above, 16);
        // The vectors' tail classifies whatever follows the row: never read.
        for (int i = 0; i < n; i += kLanes) pairs8(w.diff + i, w.pairs + i / 2);
        uint32_t top = largest_of(w.row, n);
        largest = top > largest ? top : largest;
        if (r == 0)
            for (int k = 0; k < C; k++) {
                first[k] = w.row[k];
                counts[k][category_of(w.diff[k])]--;
            }
        const uint16_t *pair = w.pairs;
        int j = 0;
        for (; j + C <= whole; j += C)
#pragma GCC unroll 3
            for (int u = 0; u < C; u++) pairs[u][pair[j + u]]++;
        for (; j < whole; j++) pairs[j % C][pair[j]]++;
        if (n % 2) counts[(n - 1) % C][category_of(w.diff[n - 1])]++;
    }
    for (int u = 0; u < C; u++) {
        const int k0 = (2 * u) % C, k1 = (2 * u + 1) % C;
        for (int c0 = 0; c0 < HUFF_CATEGORIES; c0++)
            for (int c1 = 0; c1 < HUFF_CATEGORIES; c1++) {
                uint32_t v = pairs[u][c0 + HUFF_CATEGORIES * c1];
                counts[k0][c0] += v;
                counts[k1][c1] += v;
            }
    }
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

// The direct tables of the components for differences below 2^reach.
struct Direct {
    const uint64_t *entry[kMaxComponents];  // entry[k][d + half]
    int32_t half;                           // 2^reach
};

Direct direct_tables(const Code codes[][HUFF_CATEGORIES], int components, int reach, uint64_t *memory) {
    Direct t = {};
    t.half = 1 << reach;
    for (int k = 0; k < components; k++) {
        uint64_t *e = memory + (size_t)k * kDirectEntries + t.half;
        t.entry[k] = e - t.half;
        e[0] = (uint64_t)codes[k][0].code << 32 | codes[k][0].bits;
        for (int c = 1; c <= reach; c++) {
            const uint32_t code = codes[k][c].code, bits = codes[k][c].bits, mask = (1u << c) - 1;
            for (int32_t a = 1 << (c - 1); a <= (int32_t)mask; a++) {
                e[a] = (uint64_t)(code | (uint32_t)a) << 32 | bits;
                e[-a] = (uint64_t)(code | (mask - (uint32_t)a)) << 32 | bits;
            }
        }
        // -2^reach is in the table's range, of the next category.
        const uint16_t low = (uint16_t)-t.half;
        const int c = reach + 1;
        e[-t.half] = (uint64_t)(codes[k][c].code | extra_of(low, c)) << 32 | codes[k][c].bits;
    }
    return t;
}

// The reach of the direct tables: the largest category present, at most
// kReachMost.
int direct_reach(const uint32_t counts[][HUFF_CATEGORIES], int components) {
    int reach = 0;
    for (int k = 0; k < components; k++)
        for (int c = reach + 1; c <= kReachMost; c++)
            if (counts[k][c]) reach = c;
    return reach;
}

// One difference of component k: its code and extra bits, and their length.
inline void code_of(const Direct &t, const Code *codes, int k, uint16_t stored, uint32_t *value,
                    uint32_t *length) {
    uint32_t at = (uint32_t)((int16_t)stored + t.half);
    if (__builtin_expect(at < 2 * (uint32_t)t.half, 1)) {
        uint64_t e = t.entry[k][at];
        *value = (uint32_t)(e >> 32);
        *length = (uint32_t)e;
        return;
    }
    int c = category_of(stored);
    *value = codes[c].code | extra_of(stored, c);
    *length = codes[c].bits;
}

// Two codes at once when they fit 32 bits together, as they mostly do.
template <int C>
inline void put_pair(const Direct &t, const Code codes[C][HUFF_CATEGORIES], int k0, int k1,
                     const uint16_t *d, BitWriter &w) {
    uint32_t v0, n0, v1, n1;
    code_of(t, codes[k0], k0, d[0], &v0, &n0);
    code_of(t, codes[k1], k1, d[1], &v1, &n1);
    if (__builtin_expect(n0 + n1 <= 32, 1)) {
        w.put((uint64_t)v0 << n1 | v1, n0 + n1);
    } else {
        w.put(v0, n0);
        w.put(v1, n1);
    }
}

template <int C>
void emit_row(const uint16_t *diff, int samples, const Direct &t,
              const Code codes[C][HUFF_CATEGORIES], BitWriter &w) {
    int i = 0;
    // 2C samples a turn, so that every sample's component is a constant.
    for (; i + 2 * C <= samples; i += 2 * C)
#pragma GCC unroll 3
        for (int u = 0; u < C; u++) put_pair<C>(t, codes, (2 * u) % C, (2 * u + 1) % C, diff + i + 2 * u, w);
    for (; i < samples; i++) {
        uint32_t v, n;
        code_of(t, codes[i % C], i % C, diff[i], &v, &n);
        w.put(v, n);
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
        counts[k][category_of((uint16_t)(first[k] - (1u << (precision - 1))))]++;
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
    const Direct direct = direct_tables(codes, C, direct_reach(counts, C), work.direct);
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
        difference_row<C>(s, f, r, work, above, precision);
        emit_row<C>(work.diff, f.row_samples, direct, codes, w);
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
