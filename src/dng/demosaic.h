// Linear demosaic for the six-by-six CFA: neighbour tables built once per
// conversion, applied row by row while the strips are written.
#ifndef KALVENOR_DEMOSAIC_H
#define KALVENOR_DEMOSAIC_H

#include <cstdint>

#include "convert/libraw_compat.h"

struct DngPlan;

// Fills plan->neighbours for the cfa_rows x cfa_cols positions from cfa:
// per position and colour, the neighbours in the 3x3 window (weight 4 direct,
// 2 diagonal), or, when there are none, those of the 5x5 window (weight 1);
// top row first, left to right; empty for the own colour. Cannot fail.
void build_neighbour_tables(DngPlan *plan);

// Writes row y (0 <= y < height) of the linear image: colours 0, 1, 2 of each
// pixel as big-endian 16-bit values, exactly 6 * width bytes. Every sample is
// black-subtracted with the level of its own position, negatives count as 0;
// a missing colour is the rounded weighted mean of the listed neighbours that
// lie inside the image. Reads the plan's tables and rows y - 2 to y + 2 of the
// processor's raw samples; allocates nothing on the heap and cannot fail.
void demosaic_row(const LibRaw *processor, const DngPlan *plan, int y, uint8_t *destination);

#endif
