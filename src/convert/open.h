// Opening a RAW file through LibRaw, and mapping LibRaw's error codes to the
// library's result codes and messages.
#ifndef KALVENOR_OPEN_H
#define KALVENOR_OPEN_H

#include "core/libraw_compat.h"

class ProgressStream;
struct LookSource;
struct MetaRecord;

// Creates a processor and a ProgressStream on path, resets look and installs
// the maker-note capture and, when meta is not null, the metadata capture
// into meta (which the caller initialised), and lets LibRaw identify the
// file, every read of it judged by the stream (with record_reads, for the
// read-back's second reading of the source, recorded as well).
// A failed read fails the open, whatever LibRaw says. On success returns
// the processor, *stream_out holds the stream and *result_out 0; the caller
// destroys the processor first, then the stream. On failure returns null with
// *stream_out null, *result_out the result code, the message written, and
// nothing left allocated.
LibRaw *open_raw_file(const char *path, ProgressStream **stream_out, LookSource *look,
                      MetaRecord *meta, int *result_out, char *message, int size,
                      int record_reads = 0);

// Result code (3) and message for a source whose reads failed
// (progress_stream_failed).
int read_incomplete(char *message, int size);

// Result code and message for a non-zero LibRaw error code.
int map_open_error(int code, char *message, int size);

#endif
