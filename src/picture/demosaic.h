// Linear demosaic for the six-by-six CFA: neighbour tables built once per
// conversion, applied row by row while the strips are written.
#ifndef KALVENOR_DEMOSAIC_H
#define KALVENOR_DEMOSAIC_H

#include <cstddef>
#include <cstdint>

#include "core/libraw_compat.h"

struct DngPlan;

// Fills plan->neighbours for the cfa_rows x cfa_cols positions from cfa:
// per position and colour, the neighbours in the 3x3 window (weight 4 direct,
// 2 diagonal), or, when there are none, those of the 5x5 window (weight 1);
// top row first, left to right; empty for the own colour. Cannot fail.
void build_neighbour_tables(DngPlan *plan);

// Black-subtracted samples of the five rows that one output row draws on,
// carried from one row to the next so that each sample is prepared once.
// Owned by the caller; the fields are the demosaic's own.
struct DemosaicScratch {
    uint16_t *samples;        // 5 ring rows and one black line, `stride` entries each
    size_t stride;
    int width;                // widest image the scratch serves
    const uint16_t *origin;   // the samples the ring was prepared from
    size_t pitch;
    const DngPlan *plan;
    int center;               // row served last, -1 before the first
    int black_row;            // black-pattern row in the black line, -1 none
};

// Readies a scratch for images up to width pixels wide: 0, or -1 when the
// memory cannot be had (the scratch is then empty; freeing it is harmless).
int demosaic_scratch_init(DemosaicScratch *scratch, int width);

// Releases the scratch's memory; harmless on an empty scratch and when repeated.
void demosaic_scratch_free(DemosaicScratch *scratch);

// Writes row y (0 <= y < height) of the linear image: colours 0, 1, 2 of each
// pixel as big-endian 16-bit values, exactly 6 * width bytes. Every sample is
// black-subtracted with the level of its own position, negatives count as 0;
// a missing colour is the rounded weighted mean of the listed neighbours that
// lie inside the image. The bytes depend only on the samples, the plan and y,
// whatever the order of the calls: asking for y right after y - 1 with the
// same scratch reuses its prepared rows (one new row of samples is read), any
// other order prepares all five again. The samples and the plan must not
// change between calls that share a scratch. A null scratch, or one narrower
// than the image, gives the same bytes more slowly. Allocates nothing and
// cannot fail.
void demosaic_row(const LibRaw *processor, const DngPlan *plan, DemosaicScratch *scratch, int y,
                  uint8_t *destination);

#endif
