// Huffman tables of lossless JPEG for the 17 difference categories (0 to 16):
// code lengths built from a tile's own counts by the procedure of ITU T.81
// Annex K.2 (limited to 16 bits, no code of all 1-bits), the canonical codes
// of Annex C, and the table as a DHT segment carries it.
#ifndef KALVENOR_HUFFMAN_TABLE_H
#define KALVENOR_HUFFMAN_TABLE_H

#include <cstdint>

enum { HUFF_CATEGORIES = 17 };

struct HuffTable {
    uint8_t bits[17];       // BITS: bits[l] codes of length l, for l = 1..16 (bits[0] is 0)
    uint8_t values[HUFF_CATEGORIES];  // HUFFVAL: the categories with a code, shortest code first
    int value_count;
    uint16_t code[HUFF_CATEGORIES];   // per category: its code, in the low `length` bits
    uint8_t length[HUFF_CATEGORIES];  // per category: 1..16, or 0 when it has no code
};

// Builds the table for counts[category]: every category with a non-zero count
// gets a code, the others none; no code is longer than 16 bits or made of 1
// bits only. The same counts always give the same table. Counts that are all
// zero give a table without codes.
void huff_build(const uint32_t counts[HUFF_CATEGORIES], HuffTable *out);

// Bytes of the table inside a DHT segment: the class and id byte, BITS, HUFFVAL.
inline int huff_table_size(const HuffTable *t) { return 17 + t->value_count; }

// Writes those bytes for a DC-class (lossless) table with the id (0 to 3);
// returns how many were written.
int huff_table_bytes(const HuffTable *t, int table_id, uint8_t *out);

#endif
