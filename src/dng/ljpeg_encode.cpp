// Two passes over a tile: the differences to the predictor with the counts
// of their categories per component, then the tables and the codes.
#include "dng/ljpeg_encode.h"

#include <cstdlib>
#include <cstring>

#include "dng/huffman_table.h"

namespace {

enum { kMaxComponents = 3 };

// Category of a difference held as 16 bits: the bits of its magnitude, 16
// only for -32768 (T.81 H.1.2.2).
inline int category(uint16_t stored) {
    int32_t d = (int16_t)stored;
    uint32_t a = (uint32_t)(d < 0 ? -d : d);
    return a ? 32 - __builtin_clz(a) : 0;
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

bool reserve(LjpegScratch *s, size_t samples) {
    if (s->capacity >= samples) return true;
    void *p = realloc(s->differences, samples * sizeof(uint16_t));
    if (!p) return false;
    s->differences = static_cast<uint16_t *>(p);
    s->capacity = samples;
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
    const uint16_t *last = src + valid - spp;
    for (int i = valid; i < f.row_samples; i += spp)
        for (int k = 0; k < spp; k++) row[i + k] = last[k];
}

// Pass 1: every difference to its predictor, stored row by row, and the
// counts of the categories per component. The first samples of the first
// row are predicted from 2^(P - 1) and P is known only at the end, so they
// are left to the caller (neither stored nor counted). Returns the largest
// sample.
template <int C>
uint32_t differences(const LjpegSource *s, const Frame &f, uint16_t *out, uint16_t *row,
                     uint16_t first[C], uint32_t counts[C][HUFF_CATEGORIES]) {
    const int n = f.row_samples;
    uint16_t above[C] = {};
    uint32_t largest = 0;
    for (int r = 0; r < f.rows; r++, out += n) {
        tile_row(s, f, r, row);
        uint16_t top = 0;
        for (int i = 0; i < n; i++) top = row[i] > top ? row[i] : top;
        largest = top > largest ? top : largest;
        for (int k = 0; k < C; k++) {
            if (r == 0) {
                first[k] = row[k];
            } else {
                out[k] = (uint16_t)(row[k] - above[k]);
                counts[k][category(out[k])]++;
            }
            above[k] = row[k];
        }
        for (int i = C; i < n; i++) out[i] = (uint16_t)(row[i] - row[i - C]);
        for (int i = C; i < n; i += C)
            for (int k = 0; k < C; k++) counts[k][category(out[i + k])]++;
    }
    return largest;
}

// Codes of one component's table with the extra bits of each category:
// category s is followed by s bits of the difference, none for 16.
struct Codes {
    uint32_t code[HUFF_CATEGORIES];   // already shifted left by the extra bits
    uint8_t bits[HUFF_CATEGORIES];    // code length plus extra bits
    uint8_t extra[HUFF_CATEGORIES];
};

void codes_of(const HuffTable &t, Codes *c) {
    for (int s = 0; s < HUFF_CATEGORIES; s++) {
        int extra = s == 16 ? 0 : s;
        c->extra[s] = (uint8_t)extra;
        c->code[s] = (uint32_t)t.code[s] << extra;
        c->bits[s] = (uint8_t)(t.length[s] + extra);
    }
}

// Entropy-coded bytes with a 0 after every 0xFF (T.81 F.1.2.3).
struct BitWriter {
    uint8_t *p;
    uint8_t *end;   // room for 8 more bytes is checked before every store
    uint64_t acc = 0;
    int fill = 0;   // bits in acc not yet stored
    bool overflow = false;

    void store_word(uint32_t w) {
        if (end - p < 8) {
            overflow = true;
            return;
        }
        // No 0xFF among the four bytes: store them at once.
        uint32_t inverted = ~w;
        if (((inverted - 0x01010101u) & ~inverted & 0x80808080u) == 0) {
            p[0] = (uint8_t)(w >> 24);
            p[1] = (uint8_t)(w >> 16);
            p[2] = (uint8_t)(w >> 8);
            p[3] = (uint8_t)w;
            p += 4;
            return;
        }
        for (int shift = 24; shift >= 0; shift -= 8) {
            uint8_t b = (uint8_t)(w >> shift);
            *p++ = b;
            if (b == 0xFF) *p++ = 0;
        }
    }
    inline void put(uint32_t bits, int n) {
        acc = (acc << n) | bits;
        fill += n;
        if (fill >= 32) {
            fill -= 32;
            store_word((uint32_t)(acc >> fill));
        }
    }
    // Pads the last byte with 1-bits and stores what is left.
    void finish() {
        int pad = (8 - fill % 8) % 8;
        put((1u << pad) - 1, pad);
        while (fill > 0 && !overflow) {
            if (end - p < 2) {
                overflow = true;
                return;
            }
            fill -= 8;
            uint8_t b = (uint8_t)(acc >> fill);
            *p++ = b;
            if (b == 0xFF) *p++ = 0;
        }
    }
};

template <int C>
void emit(const uint16_t *d, size_t samples, const Codes codes[C], BitWriter &w) {
    for (size_t i = 0; i < samples; i += C) {
        for (int k = 0; k < C; k++) {
            int32_t v = (int16_t)d[i + k];
            int s = category(d[i + k]);
            const Codes &c = codes[k];
            uint32_t extra = (uint32_t)(v < 0 ? v - 1 : v) & ((1u << c.extra[s]) - 1);
            w.put(c.code[s] | extra, c.bits[s]);
        }
    }
}

uint8_t *put16(uint8_t *p, unsigned v) {
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
    return p + 2;
}

template <int C>
int encode(const LjpegSource *s, const LjpegShape *t, const Frame &f, LjpegScratch *scratch,
           LjpegBuffer *out) {
    const size_t samples = (size_t)f.row_samples * (size_t)f.rows;
    if (!reserve(scratch, samples + (size_t)f.row_samples)) return -1;
    uint16_t *d = scratch->differences;
    uint16_t first[C] = {};
    uint32_t counts[C][HUFF_CATEGORIES] = {};
    uint32_t largest = differences<C>(s, f, d, d + samples, first, counts);

    int precision = ljpeg_precision_for(largest);
    if (precision < t->min_precision) precision = t->min_precision;
    for (int k = 0; k < C; k++) {
        d[k] = (uint16_t)(first[k] - (1u << (precision - 1)));
        counts[k][category(d[k])]++;
    }

    HuffTable tables[C];
    Codes codes[C];
    uint64_t bits = 0;
    int table_bytes = 0;
    for (int k = 0; k < C; k++) {
        huff_build(counts[k], &tables[k]);
        codes_of(tables[k], &codes[k]);
        table_bytes += huff_table_size(&tables[k]);
        for (int c = 0; c < HUFF_CATEGORIES; c++) bits += (uint64_t)counts[k][c] * codes[k].bits[c];
    }
    const size_t header = 2 + (4 + (size_t)table_bytes) + (10 + 3 * C) + (8 + 2 * C);
    // Stuffing can at most double the coded bytes.
    const size_t room = header + 2 * (size_t)((bits + 7) / 8) + 16;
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

    BitWriter w;
    w.p = p;
    w.end = out->data + out->capacity;
    emit<C>(d, samples, codes, w);
    w.finish();
    if (w.overflow || w.end - w.p < 2) {
        out->size = 0;
        return -1;
    }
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

void ljpeg_scratch_free(LjpegScratch *scratch) {
    free(scratch->differences);
    scratch->differences = nullptr;
    scratch->capacity = 0;
}

void ljpeg_buffer_free(LjpegBuffer *buffer) {
    free(buffer->data);
    buffer->data = nullptr;
    buffer->size = 0;
    buffer->capacity = 0;
}
