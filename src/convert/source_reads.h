// The reads of a conversion's source, judged where they happen. LibRaw's
// decoders take whatever a read gives and fill the rest with zeros, so a
// failing card reader or network share would otherwise end in a DNG of
// another image. Every read of the source goes through here: an
// interruption (EINTR) or a short count is retried; an error, or the file
// ending before the size it had when opened, is recorded as the source's
// first failure, which stays, and every later read fails without touching
// the file. Recording the ranges also keeps a digest of every byte handed
// out and the file ranges they came from, in order, so that a second read
// of the same ranges can prove that the bytes decoded were the file's, even
// where the decoder read parts twice.
#ifndef KALVENOR_SOURCE_READS_H
#define KALVENOR_SOURCE_READS_H

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/md5_lanes.h"

enum SourceReadFailure {
    SOURCE_READ_OK = 0,
    SOURCE_READ_ERROR,  // a read failed (failed_errno says how)
    SOURCE_READ_ENDED,  // the file ended before the size it had when opened
};

struct SourceRange {
    uint64_t offset, length;
};

// A digest of a byte sequence, only ever compared with another made the
// same way: its 64-byte blocks dealt in turn to the sixteen lanes of an
// Md5Lanes (several times MD5's speed), what is left of the last 1 KiB to
// plain MD5.
struct SourceDigest {
    Md5Lanes lanes;
    uint64_t groups;        // 1 KiB groups taken by the lanes
    uint8_t carry[1024];    // the start of the next group
    size_t carried;
};

// What the stream keeps of the file: stdio forgets its buffer at every seek
// of a stream of its own making, and header parsers seek back and forth
// within a few kilobytes, so its refills are served from the last windows
// read, each read from the file (and digested) once.
const int SOURCE_WINDOWS = 4;
const size_t SOURCE_WINDOW_BYTES = 65536;

struct SourceWindow {
    uint64_t offset;  // a multiple of SOURCE_WINDOW_BYTES
    size_t length;    // bytes held (0: empty)
    uint64_t used;    // when it last served, for the choice of the next to refill
    uint8_t *bytes;   // null: no window (the first holds the allocation of all)
};

struct SourceReads {
    int fd;                 // positioned reads only: the descriptor's offset is left alone
    uint64_t size;          // bytes when opened
    uint64_t position;      // the stream's position
    int failure;            // SourceReadFailure of the first failed read
    int failed_errno;       // its errno (SOURCE_READ_ERROR)
    uint64_t failed_at;     // the offset it failed at
    bool recording;         // digest and ranges kept
    SourceDigest digest;    // of every byte read since recording began
    std::vector<SourceRange> ranges;  // where they came from, adjacent ones joined
    SourceWindow windows[SOURCE_WINDOWS];  // the stream's
    uint64_t uses;
};

// Reads of fd, a file of size bytes, from position 0; not recording.
void source_reads_init(SourceReads *r, int fd, uint64_t size);

// Releases the windows (the descriptor is the stream's to close).
void source_reads_free(SourceReads *r);

// Starts the digest and the ranges (afresh).
void source_reads_record(SourceReads *r);

// Reads up to n bytes at offset: the count, short only at the end of the
// file, or -1 after a failure (this one or an earlier one: errno EIO then).
// The bytes join the digest when recording.
ssize_t source_reads_at(SourceReads *r, uint64_t offset, void *data, size_t n);

bool source_reads_failed(const SourceReads *r);

// A read-only stdio stream of the source whose every buffer fill, seek
// included, goes through source_reads_at at its own position, served from
// the windows, which are allocated here (without them, each fill is a read).
// Closing it closes fd; source_reads_free releases the windows. Null when
// stdio cannot make one.
FILE *source_reads_open_stream(SourceReads *r);

enum SourceConfirm {
    SOURCE_SAME = 0,
    SOURCE_DIFFERENT,    // the second read gave other bytes, or fewer
    SOURCE_UNREADABLE,   // the second read failed
    SOURCE_NO_MEMORY,
};

// Reads the recorded ranges again, in order, after asking the kernel to drop
// its cached pages of the file (so that they come from the device again
// where it can), and compares the digest with the first one's.
int source_reads_confirm(const SourceReads *r);

#endif
