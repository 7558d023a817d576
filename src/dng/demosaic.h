// Linear demosaic for the six-by-six CFA: neighbour tables built once per
// conversion, applied row by row while the strips are written.
#ifndef KALVENOR_DEMOSAIC_H
#define KALVENOR_DEMOSAIC_H

#include <cstdint>

#include "convert/libraw_compat.h"

struct DngPlan;

// Fills plan->neighbours for the cfa_rows x cfa_cols positions; cannot fail.
void build_neighbour_tables(DngPlan *plan);

// Row y of the linear image: 3 big-endian 16-bit values per pixel, 6 * width
// bytes, black-subtracted per position.
void demosaic_row(const LibRaw *processor, const DngPlan *plan, int y, uint8_t *destination);

#endif
