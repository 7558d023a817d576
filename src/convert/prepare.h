// Unpacking the raw samples and completing the plan from the unpacked data.
#ifndef KALVENOR_PREPARE_H
#define KALVENOR_PREPARE_H

#include "core/libraw_compat.h"

class ProgressStream;
struct DngPlan;

// Unpacks with progress and fills size, CFA pattern, black pattern, white level
// and white balance of plan (mode and matrices already set). Returns 0, or the
// result code (2, 3, 5) with the message written; 3 also when unpacking asked
// for data beyond the end of the file or read next to nothing (LibRaw's
// decoders leave zeros there and report success).
int prepare_plan(LibRaw *processor, ProgressStream *stream, DngPlan *plan,
                 char *message, int size);

// The plan steps after the checks of the unpacked data, split out so that they
// can be exercised on a processor whose fields were set by hand. Returns 0 or
// a result code with the message written.
int prepare_fill_plan(LibRaw *processor, DngPlan *plan, char *message, int size);

#endif
