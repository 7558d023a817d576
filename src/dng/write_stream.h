// The forward pass over an open output stream: header, directories, preview
// and strips, for a file already laid out.
#ifndef KALVENOR_WRITE_STREAM_H
#define KALVENOR_WRITE_STREAM_H

#include <cstdint>
#include <cstdio>

#include "core/libraw_compat.h"
#include "dng/preview.h"
#include "dng/strip_layout.h"
#include "dng/tiffw.h"

struct DngPlan;
struct DemosaicScratch;

// Writes the 8-byte header, dirs[0..2] (each at its offset, next offset 0),
// the preview with its pad byte and every strip, produced one at a time into
// strip_buffer (rows_per_strip * row_bytes bytes) from the raw samples in
// mode 0 or demosaic_row with the scratch in mode 1 (the scratch may be null
// in mode 0); reports progress after each strip.
// 0, or -1 at the first short write. Neither flushes nor closes the stream.
int dng_write_stream(FILE *out, const LibRaw *processor, const DngPlan *plan, TiffDir dirs[3],
                     const Preview *preview, const StripSizes *strips, uint8_t *strip_buffer,
                     DemosaicScratch *scratch);

#endif
