// DngPlan: everything the DNG writer needs to know about one conversion,
// filled in stages by classification, matrix choice, preparation after
// unpacking and, in linear mode, the demosaic neighbour tables.
#ifndef KALVENOR_PLAN_H
#define KALVENOR_PLAN_H

#include <cstdint>

// Neighbours that fill one colour at one pattern position (5x5 window).
struct NeighbourList {
    int32_t count;       // 0..24; 0 for the position's own colour
    int8_t dy[24];       // -2..2
    int8_t dx[24];       // -2..2
    int8_t weight[24];   // 4, 2 or 1
};

struct DngPlan {
    int mode;                    // 0: CFA as recorded; 1: linear, demosaiced
    int width;
    int height;
    int cfa_rows;                // 2, 4 or 8 (Bayer); 6 (six-by-six, mode 0 or 1)
    int cfa_cols;                // 2 (Bayer); 6 (six-by-six)
    uint8_t cfa[8][8];           // 0 red, 1 green, 2 blue
    int black_rows;              // 1..24
    int black_cols;              // 1..24
    uint32_t black[576];         // cell (r, c) at r * black_cols + c
    uint32_t white;
    int matrix_count;            // 0..2
    double matrix[2][9];         // XYZ to camera, row-major
    int illuminant[2];           // EXIF light source of each matrix
    int has_neutral;             // the as-shot white balance was known
    double neutral[3];           // reciprocals of preview_mul
    float preview_mul[3];        // multipliers normalised to green
    NeighbourList neighbours[8][8][3];  // [row][col][colour], mode 1 only
};

#endif
