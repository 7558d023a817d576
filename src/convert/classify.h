// Deciding whether and how a file can be converted, and which colour
// matrices its DNG carries. Both only read the processor.
#ifndef KALVENOR_CLASSIFY_H
#define KALVENOR_CLASSIFY_H

#include "core/libraw_compat.h"

struct DngPlan;

// "(make model)" of the camera last classified.
extern char camera_suffix[160];

// 0: CFA stored as is; 1: linear (six-by-six CFA, unless six_by_six_cfa
// keeps its mosaic); -1: refused, with the reason followed by camera_suffix
// written into message.
int classify_raw(LibRaw *processor, char *message, int size, int six_by_six_cfa = 0);

// Stores one or two matrices with their illuminants in the plan; returns 1,
// or 0 when no usable matrix is known (matrix_count stays 0).
int pick_color_matrices(LibRaw *processor, DngPlan *plan);

#endif
