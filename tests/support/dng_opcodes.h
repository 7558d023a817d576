// DNG opcodes and opcode lists for synthetic sources and for the rewriter's
// tests, built by code of their own: always big-endian, whatever the file's
// byte order. Rectangles are top, left, bottom, right.
#ifndef KALVENOR_DNG_OPCODES_H
#define KALVENOR_DNG_OPCODES_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

void put_be32(std::string &s, uint32_t v);
void put_be_double(std::string &s, double d);

// An opcode: ID, DNG version 1.3, flags (0: a reader must apply it; 1: optional),
// its parameters.
std::string opcode(uint32_t id, const std::string &params, uint32_t flags = 0);
std::string opcode_list(const std::vector<std::string> &ops);

// The area of the area-bearing opcodes: a rectangle, plane 0 of 1, pitches.
struct OpArea {
    uint32_t top, left, bottom, right;
    uint32_t row_pitch = 1, col_pitch = 1;
};

// FixBadPixelsConstant: samples equal to `constant` are bad.
std::string op_bad_constant(uint32_t constant, uint32_t phase);
// FixBadPixelsList: points (row, column) and rectangles.
std::string op_bad_list(uint32_t phase, const std::vector<std::pair<uint32_t, uint32_t>> &points,
                        const std::vector<std::vector<uint32_t>> &rects);
std::string op_trim(uint32_t top, uint32_t left, uint32_t bottom, uint32_t right);
// GainMap of 2 x 2 points, one plane: spacing and origin (vertical,
// horizontal) relative to the image.
std::string op_gain_map(const OpArea &a, double spacing_v, double spacing_h, double origin_v,
                        double origin_h);
// DeltaPerRow (10), DeltaPerColumn (11), ScalePerRow (12), ScalePerColumn (13).
std::string op_per_line(uint32_t id, const OpArea &a, const std::vector<float> &values);
std::string op_polynomial(const OpArea &a, const std::vector<double> &coefficients);
// FixVignetteRadial: k0..k4 and the optical centre (horizontal, vertical).
std::string op_vignette(const std::vector<double> &k, double cx, double cy);
// WarpRectilinear of one plane, no distortion.
std::string op_warp(uint32_t flags);

#endif
