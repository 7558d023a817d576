// ProgressStream: LibRaw's file datastream, counting the bytes that decoders
// read while unpacking so that reading can be reported as progress, and
// noting what they ask for beyond the end of the file, which LibRaw's
// decoders would otherwise fill with zeros without a word. Every read LibRaw
// can make through it (read, get_char, gets, scanf_one, and stdio's own
// reads behind seeks) goes through its SourceReads, which records a failed
// one: the stream says so itself, whatever LibRaw makes of it.
#ifndef KALVENOR_PROGRESS_STREAM_H
#define KALVENOR_PROGRESS_STREAM_H

#include <cstdint>

#include "core/libraw_compat.h"
#include "convert/source_reads.h"
#include "core/progress.h"
#include "core/source_file.h"

class ProgressStream : public LibRaw_bigfile_datastream {
public:
    // Opens path without blocking and keeps it only when the opened object is
    // a regular file (valid() is false otherwise, and not_regular tells why).
    explicit ProgressStream(const char *path);
    ~ProgressStream() override;
    int read(void *buffer, size_t size, size_t count) override;
    int get_char() override;
    int seek(INT64 offset, int whence) override;

    int enabled;        // counting only while non-zero (during unpack)
    int64_t start;      // position of the first counted access; -1 until known
    int64_t counted;    // bytes delivered since start
    int countdown;      // bytes left until the next evaluation
    int64_t overrun;    // bytes asked for beyond the end (or lost to read errors) since armed
    int reached_end;    // some access since armed came up short at the end of the file
    int not_regular;    // the path names a folder, FIFO, device or socket
    int open_error;     // errno of an open that failed, else 0
    SourceFile opened;  // the file as it was before LibRaw read a byte (fd -1: not open)
    SourceReads reads;  // every read of opened.fd
    int report_from;    // reading reports run from this value when start is reached ...
    int report_to;      // ... to this one at the end of the file,
    int report_end;     // ... in a phase ending here
    Progress *progress = nullptr;  // the call's reports; null: none

private:
    void evaluate();
    void note_short_read(int64_t wanted, int64_t delivered);
};

// Arms counting (start -1, enabled 1, counted 0, countdown 0, overrun 0,
// reached_end 0) /
// disarms it. Reading reports from 20 to stream_end in a phase ending at
// unpack_end, as unpacking a source does.
void progress_stream_arm(ProgressStream *stream);

// Arms counting as above, reading reporting from `from` to `to` in a phase
// ending at `end`.
void progress_stream_arm_range(ProgressStream *stream, int from, int to, int end);
void progress_stream_disarm(ProgressStream *stream);

// True when what unpacking asked for beyond the end of the file is more than
// a decoder's read-ahead at the end of complete data.
bool progress_stream_overran(const ProgressStream *stream);

// True when a read of the file failed or found it shorter than when opened.
bool progress_stream_failed(const ProgressStream *stream);

#endif
