// T.81 Annex K.2: code sizes by repeatedly merging the two least frequent
// entries (Figure K.1), counted per length (K.2), pushed down to 16 bits
// (K.3) and listed by size (K.4); then the codes of Annex C.
#include "ljpeg/huffman_table.h"

#include <cstring>

namespace {

// The categories and one reserved entry of count 1, which takes the longest
// code and is dropped at the end, so that no real code is all 1-bits.
enum { kEntries = HUFF_CATEGORIES + 1, kReserved = HUFF_CATEGORIES, kMaxSize = 32 };

// The entry with the smallest non-zero frequency other than `skip`; ties go
// to the larger entry number, which keeps the reserved entry deepest.
int least(const uint64_t freq[kEntries], int skip) {
    int best = -1;
    for (int i = 0; i < kEntries; i++) {
        if (i == skip || freq[i] == 0) continue;
        if (best < 0 || freq[i] <= freq[best]) best = i;
    }
    return best;
}

}  // namespace

void huff_build(const uint32_t counts[HUFF_CATEGORIES], HuffTable *out) {
    memset(out, 0, sizeof *out);
    uint64_t freq[kEntries];
    int size[kEntries], others[kEntries];
    for (int i = 0; i < HUFF_CATEGORIES; i++) freq[i] = counts[i];
    freq[kReserved] = 1;
    for (int i = 0; i < kEntries; i++) {
        size[i] = 0;
        others[i] = -1;
    }
    for (;;) {
        int v1 = least(freq, -1);
        int v2 = least(freq, v1);
        if (v2 < 0) break;
        freq[v1] += freq[v2];
        freq[v2] = 0;
        size[v1]++;
        while (others[v1] >= 0) {
            v1 = others[v1];
            size[v1]++;
        }
        others[v1] = v2;
        size[v2]++;
        while (others[v2] >= 0) {
            v2 = others[v2];
            size[v2]++;
        }
    }
    // 18 entries give trees at most 17 deep, within kMaxSize.
    int bits[kMaxSize + 1] = {};
    for (int i = 0; i < kEntries; i++)
        if (size[i] > 0) bits[size[i]]++;
    for (int i = kMaxSize; i > 16; i--) {
        while (bits[i] > 0) {
            int j = i - 2;
            while (bits[j] == 0) j--;
            bits[i] -= 2;
            bits[i - 1]++;
            bits[j + 1] += 2;
            bits[j]--;
        }
    }
    int longest = 16;
    while (longest > 0 && bits[longest] == 0) longest--;
    if (longest > 0) bits[longest]--;  // the reserved entry's code
    for (int l = 1; l <= 16; l++) out->bits[l] = (uint8_t)bits[l];

    // HUFFVAL: by original size, then by category; the reserved entry, last
    // of the deepest, is never listed.
    int n = 0;
    for (int s = 1; s <= kMaxSize; s++)
        for (int c = 0; c < HUFF_CATEGORIES; c++)
            if (size[c] == s) out->values[n++] = (uint8_t)c;
    out->value_count = n;

    // Codes in order of length, each length's first code following the last
    // of the shorter ones shifted left (Annex C).
    unsigned code = 0;
    int k = 0;
    for (int l = 1; l <= 16; l++) {
        for (int i = 0; i < out->bits[l] && k < n; i++, k++) {
            out->code[out->values[k]] = (uint16_t)code++;
            out->length[out->values[k]] = (uint8_t)l;
        }
        code <<= 1;
    }
}

int huff_table_bytes(const HuffTable *t, int table_id, uint8_t *out) {
    out[0] = (uint8_t)(table_id & 3);  // class 0 (DC, used by lossless)
    memcpy(out + 1, t->bits + 1, 16);
    memcpy(out + 17, t->values, (size_t)t->value_count);
    return 17 + t->value_count;
}
