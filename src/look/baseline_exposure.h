// The exposure offset in EV that a DNG carries as its BaselineExposure.
#ifndef KALVENOR_BASELINE_EXPOSURE_H
#define KALVENOR_BASELINE_EXPOSURE_H

#include "core/libraw_compat.h"

// Source DNG's own offset (-10 < b < 10), minus Fujifilm's mid-point shift
// (-4 < s < 4), plus one stop for Canon highlight tone priority; 0 otherwise.
double look_baseline_exposure(LibRaw *processor);

#endif
