// Two passes over a tile, each making its rows again from the source (still
// in the cache): the differences to the predictor with the counts of their
// categories per component, then the tables and the codes. Differences and
// categories are made eight at a time; the codes of small differences are
// looked up by the difference itself and written four at a time, without a
// branch per code, and a row's bytes are stuffed as they are copied out.
#include "ljpeg/ljpeg_encode.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#define LJPEG_X86_DISPATCH 1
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
// apart from them their length, each loaded as it is used; larger ones are
// classified one by one. A reach of at most 10 keeps the tables of three
// components in 30 KiB, of which the entries near 0 are the ones in use.
enum { kReachMost = 10, kDirectEntries = 2 << kReachMost };

// Per-row working memory: the padded row, its differences, their pairs of
// categories and their indices into the direct tables (rounded up to whole
// vectors), the row's bits before stuffing (at most 31 a sample, and a
// store's overrun), and the components' direct tables.
struct Work {
    uint16_t *row;
    uint16_t *diff;
    uint16_t *pairs;
    uint16_t *at;
    uint8_t *raw;
    uint32_t *direct;  // kMaxComponents of: kDirectEntries values, then as many lengths
};

const size_t kTableBytes = (size_t)kMaxComponents * kDirectEntries * (sizeof(uint32_t) + 1);

size_t rounded(size_t n) { return (n + kLanes - 1) / kLanes * kLanes; }

size_t work_bytes(const Frame &f) {
    const size_t n = rounded((size_t)f.row_samples);
    return kTableBytes + 4 * n * sizeof(uint16_t) + 4 * n + 16;
}

Work work_in(void *memory, const Frame &f) {
    const size_t n = rounded((size_t)f.row_samples);
    uint32_t *direct = static_cast<uint32_t *>(memory);
    uint16_t *p = reinterpret_cast<uint16_t *>(static_cast<uint8_t *>(memory) + kTableBytes);
    Work w = {p, p + n, p + 2 * n, p + 3 * n, reinterpret_cast<uint8_t *>(p + 4 * n), direct};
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

// Entropy-coded bits of one row without stuffing, stored 64 at a time
// without a branch; the 0 after every 0xFF (T.81 F.1.2.3) is added as the
// row's whole bytes are copied out. The bits above the pending ones in acc
// are stale, and whatever the last store wrote from p on is rewritten.
struct RawBits {
    uint8_t *start;
    uint8_t *p;
    uint64_t acc = 0;  // the pending bits are its low `fill` bits
    uint32_t fill = 0; // below 8 after a flush

    // n from 1 to 32; at most 57 bits may be added between flushes.
    inline void add(uint32_t bits, uint32_t n) {
        acc = acc << n | bits;
        fill += n;
    }
    inline void flush() {
        uint64_t be = to_big64(acc << ((64 - fill) & 63));
        memcpy(p, &be, 8);
        p += fill >> 3;
        fill &= 7;
    }
    static inline uint64_t to_big64(uint64_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        return v;
#else
        return __builtin_bswap64(v);
#endif
    }
};

// The n bytes at from, stuffed, to `to`; returns the end. Sixteen bytes
// without an 0xFF among them, by far the most, are copied at once.
uint8_t *stuff_bytes(const uint8_t *from, size_t n, uint8_t *to) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i ones = _mm_set1_epi8(-1);
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + i));
        if (__builtin_expect(_mm_movemask_epi8(_mm_cmpeq_epi8(v, ones)) == 0, 1)) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(to), v);
            to += 16;
            continue;
        }
        for (int k = 0; k < 16; k++) {
            uint8_t b = from[i + k];
            *to++ = b;
            if (b == 0xFF) *to++ = 0;
        }
    }
#endif
    for (; i < n; i++) {
        uint8_t b = from[i];
        *to++ = b;
        if (b == 0xFF) *to++ = 0;
    }
    return to;
}

// The direct tables of the components for differences below 2^reach; the
// lengths follow the values at a fixed distance, so that one register
// addresses both.
struct Direct {
    const uint32_t *value[kMaxComponents];  // value[k][d + half]: code and extra bits
    int32_t half;                           // 2^reach
    const Code (*codes)[HUFF_CATEGORIES];   // for the differences beyond
};

enum { kComponentTable = kDirectEntries * (sizeof(uint32_t) + 1) };

// Their length, at most 27.
inline uint32_t length_at(const uint32_t *value, uint32_t at) {
    return reinterpret_cast<const uint8_t *>(value + kDirectEntries)[at];
}

Direct direct_tables(const Code codes[][HUFF_CATEGORIES], int components, int reach, uint32_t *memory) {
    Direct t = {};
    t.half = 1 << reach;
    t.codes = codes;
    for (int k = 0; k < components; k++) {
        uint32_t *block = reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(memory) + k * kComponentTable);
        uint32_t *v = block + t.half;
        uint8_t *n = reinterpret_cast<uint8_t *>(block + kDirectEntries) + t.half;
        t.value[k] = block;
        v[0] = codes[k][0].code;
        n[0] = (uint8_t)codes[k][0].bits;
        for (int c = 1; c <= reach; c++) {
            const uint32_t code = codes[k][c].code, bits = codes[k][c].bits, mask = (1u << c) - 1;
            for (int32_t a = 1 << (c - 1); a <= (int32_t)mask; a++) {
                v[a] = code | (uint32_t)a;
                v[-a] = code | (mask - (uint32_t)a);
                n[a] = n[-a] = (uint8_t)bits;
            }
        }
        // -2^reach is in the table's range, of the next category.
        const uint16_t low = (uint16_t)-t.half;
        const int c = reach + 1;
        v[-t.half] = codes[k][c].code | extra_of(low, c);
        n[-t.half] = (uint8_t)codes[k][c].bits;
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
        *value = t.value[k][at];
        *length = length_at(t.value[k], at);
        return;
    }
    int c = category_of(stored);
    *value = codes[c].code | extra_of(stored, c);
    *length = codes[c].bits;
}

// The differences moved by 2^reach into the direct tables' index, at[];
// whether every one of them is inside the tables (the reach is a power of
// two, so one OR of them all tells).
bool direct_indices(const uint16_t *diff, int n, const Direct &t, uint16_t *at) {
    const uint16_t half = (uint16_t)t.half;
    U16x8 any = {};
    const U16x8 h = {half, half, half, half, half, half, half, half};
    int i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        U16x8 v = load8(diff + i) + h;
        store8(at + i, v);
        any |= v;
    }
    uint16_t all = 0;
    for (int k = 0; k < kLanes; k++) all |= any[k];
    for (; i < n; i++) {
        at[i] = (uint16_t)(diff[i] + half);
        all |= at[i];
    }
    return all < 2 * (uint32_t)t.half;
}

// Four samples whose differences are in the direct tables, their first
// sample of component `first`: one flush when their codes fit the
// accumulator, as they nearly always do, else one for each pair (two
// entries of at most 27 bits fit).
template <int C, int first>
__attribute__((always_inline)) inline void put_quad(const uint32_t *const value[], const uint16_t *at,
                                                    RawBits &w) {
    enum { k0 = first % C, k1 = (first + 1) % C, k2 = (first + 2) % C, k3 = (first + 3) % C };
    const uint32_t v0 = value[k0][at[0]], v1 = value[k1][at[1]];
    const uint32_t v2 = value[k2][at[2]], v3 = value[k3][at[3]];
    const uint32_t n0 = length_at(value[k0], at[0]), n1 = length_at(value[k1], at[1]);
    const uint32_t n2 = length_at(value[k2], at[2]), n3 = length_at(value[k3], at[3]);
    const uint32_t n = n0 + n1 + n2 + n3;
    if (__builtin_expect(w.fill + n <= 64, 1)) {
        w.acc = (((w.acc << n0 | v0) << n1 | v1) << n2 | v2) << n3 | v3;
        w.fill += n;
        w.flush();
        return;
    }
    w.add(v0, n0);
    w.add(v1, n1);
    w.flush();
    w.add(v2, n2);
    w.add(v3, n3);
    w.flush();
}

// One difference of component k, looked up or classified.
inline void put_one(const Direct &t, int k, uint16_t stored, RawBits &w) {
    uint32_t v, n;
    code_of(t, t.codes[k], k, stored, &v, &n);
    w.add(v, n);
    w.flush();
}

// A row of differences and their indices into the direct tables, in turns
// of whole quads in which every sample's component is a constant. Unless
// `inside` (every index in the tables), a quad with an index outside them is
// coded sample by sample.
template <int C, bool inside>
__attribute__((always_inline)) inline void emit_row_of(const uint16_t *at, const uint16_t *diff,
                                                       int samples, const Direct &t, RawBits &out) {
    // In registers: the stores through w.p could otherwise alias w.
    RawBits w = out;
    const uint32_t *const value[3] = {t.value[0], t.value[1], t.value[C - 1]};
    const uint32_t outside = ~(2 * (uint32_t)t.half - 1);
    enum { kTurn = C == 2 ? 4 : 12 };
    int i = 0;
    for (; i + kTurn <= samples; i += kTurn) {
#pragma GCC unroll 3
        for (int q = 0; q < kTurn; q += 4) {
            const uint16_t *a = at + i + q;
            if (!inside && __builtin_expect(((a[0] | a[1] | a[2] | a[3]) & outside) != 0, 0)) {
                for (int j = 0; j < 4; j++) put_one(t, (q + j) % C, diff[i + q + j], w);
                continue;
            }
            if (q == 0) put_quad<C, 0>(value, a, w);
            else if (q == 4) put_quad<C, 4>(value, a, w);
            else put_quad<C, 8>(value, a, w);
        }
    }
    for (; i < samples; i++) put_one(t, i % C, diff[i], w);
    out = w;
}

typedef void RowEmitter(const uint16_t *at, const uint16_t *diff, int samples, const Direct &t,
                        RawBits &w);

template <int C, bool inside>
void emit_row(const uint16_t *at, const uint16_t *diff, int samples, const Direct &t, RawBits &w) {
    emit_row_of<C, inside>(at, diff, samples, t, w);
}

bool use_best = true;

// The rows compiled once more for processors with variable shifts that
// leave the flags alone and a byte-swapping store (BMI2, MOVBE), chosen at
// run time; the bits are the same.
#if LJPEG_X86_DISPATCH
template <int C, bool inside>
__attribute__((target("bmi2,movbe"))) void emit_row_bmi2(const uint16_t *at, const uint16_t *diff,
                                                         int samples, const Direct &t, RawBits &w) {
    emit_row_of<C, inside>(at, diff, samples, t, w);
}

bool has_bmi2_movbe() {
    static const bool yes = __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("movbe");
    return yes;
}
#endif

template <int C>
RowEmitter *row_emitter(bool inside) {
#if LJPEG_X86_DISPATCH
    if (use_best && has_bmi2_movbe()) return inside ? emit_row_bmi2<C, true> : emit_row_bmi2<C, false>;
#endif
    return inside ? emit_row<C, true> : emit_row<C, false>;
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
    RawBits w;
    w.start = w.p = work.raw;
    const uint8_t *end = out->data + out->capacity;
    const size_t row_room = 8 * (size_t)f.row_samples + 16;
    uint16_t above[C] = {};
    for (int r = 0; r < f.rows; r++) {
        if ((size_t)(end - p) < row_room) {
            out->size = 0;
            return -1;
        }
        difference_row<C>(s, f, r, work, above, precision);
        const bool inside = direct_indices(work.diff, f.row_samples, direct, work.at);
        row_emitter<C>(inside)(work.at, work.diff, f.row_samples, direct, w);
        p = stuff_bytes(w.start, (size_t)(w.p - w.start), p);
        w.p = w.start;
    }
    if ((size_t)(end - p) < 16) {
        out->size = 0;
        return -1;
    }
    // The last byte padded with 1-bits.
    const uint32_t pad = (8 - w.fill % 8) % 8;
    w.add((1u << pad) - 1, pad);
    w.flush();
    p = stuff_bytes(w.start, (size_t)(w.p - w.start), p);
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

void ljpeg_use_processor_extensions(int use) { use_best = use != 0; }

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
