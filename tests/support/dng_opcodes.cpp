/*
 * Serialises DNG opcodes into byte strings by appending big-endian integers, floats and doubles.
 * Each builder assembles its parameter block in the order the opcode lays it out, then passes it
 * to one wrapper that prefixes the ID, version, flags and length. The list function joins finished
 * opcodes behind a count.
 */
#include "dng_opcodes.h"

#include <cstring>

// Shifting the value rather than copying memory gives the same bytes on any host: 0x01020304 is
// appended as 01 02 03 04.
void put_be32(std::string &s, uint32_t v) {
    for (int k = 3; k >= 0; k--) s += char((v >> (8 * k)) & 0xFF);
}

void put_be_double(std::string &s, double d) {
    uint64_t v;
    memcpy(&v, &d, 8);
    put_be32(s, (uint32_t)(v >> 32));
    put_be32(s, (uint32_t)v);
}

static void put_be_float(std::string &s, float f) {
    uint32_t bits;
    memcpy(&bits, &f, 4);
    put_be32(s, bits);
}

std::string opcode(uint32_t id, const std::string &params, uint32_t flags) {
    std::string s;
    put_be32(s, id);
    // The explicit length keeps the two zero bytes, at which a plain C string would end.
    s += std::string("\x01\x03\x00\x00", 4);
    put_be32(s, flags);
    // The length covers the parameters alone, not the 16 bytes of header before them.
    put_be32(s, (uint32_t)params.size());
    return s + params;
}

std::string opcode_list(const std::vector<std::string> &ops) {
    std::string s;
    put_be32(s, (uint32_t)ops.size());
    for (const std::string &op : ops) s += op;
    return s;
}

static std::string area(const OpArea &a) {
    std::string p;
    for (uint32_t v : {a.top, a.left, a.bottom, a.right, 0u, 1u, a.row_pitch, a.col_pitch}) put_be32(p, v);
    return p;
}

std::string op_bad_constant(uint32_t constant, uint32_t phase) {
    std::string p;
    put_be32(p, constant);
    put_be32(p, phase);
    return opcode(4, p);
}

std::string op_bad_list(uint32_t phase, const std::vector<std::pair<uint32_t, uint32_t>> &points,
                        const std::vector<std::vector<uint32_t>> &rects) {
    std::string p;
    put_be32(p, phase);
    put_be32(p, (uint32_t)points.size());
    put_be32(p, (uint32_t)rects.size());
    for (const auto &pt : points) put_be32(p, pt.first), put_be32(p, pt.second);
    // Each rectangle must hold four values, since only the number of rectangles is written ahead
    // of them.
    for (const auto &r : rects)
        for (uint32_t v : r) put_be32(p, v);
    return opcode(5, p);
}

std::string op_trim(uint32_t top, uint32_t left, uint32_t bottom, uint32_t right) {
    std::string p;
    for (uint32_t v : {top, left, bottom, right}) put_be32(p, v);
    return opcode(6, p);
}

std::string op_gain_map(const OpArea &a, double spacing_v, double spacing_h, double origin_v,
                        double origin_h) {
    std::string p = area(a);
    put_be32(p, 2);
    put_be32(p, 2);
    for (double d : {spacing_v, spacing_h, origin_v, origin_h}) put_be_double(p, d);
    put_be32(p, 1);
    // All four gains differ, so a reader that swaps rows and columns gets another map.
    for (float g : {1.0f, 1.25f, 1.5f, 1.125f}) put_be_float(p, g);
    return opcode(9, p);
}

std::string op_per_line(uint32_t id, const OpArea &a, const std::vector<float> &values) {
    std::string p = area(a);
    put_be32(p, (uint32_t)values.size());
    for (float v : values) put_be_float(p, v);
    return opcode(id, p);
}

std::string op_polynomial(const OpArea &a, const std::vector<double> &coefficients) {
    std::string p = area(a);
    // The degree is stored, not the count: three coefficients write 2. At least one coefficient is
    // needed.
    put_be32(p, (uint32_t)coefficients.size() - 1);
    for (double c : coefficients) put_be_double(p, c);
    return opcode(8, p);
}

std::string op_vignette(const std::vector<double> &k, double cx, double cy) {
    std::string p;
    for (double d : k) put_be_double(p, d);
    put_be_double(p, cx);
    put_be_double(p, cy);
    return opcode(3, p);
}

std::string op_warp(uint32_t flags) {
    std::string p;
    put_be32(p, 1);
    for (double d : {1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.5, 0.5}) put_be_double(p, d);
    return opcode(1, p, flags);
}
