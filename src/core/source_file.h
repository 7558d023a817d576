// The source file as a conversion reads it: the descriptor its decoder reads
// through and what the file system said of it before the first byte was
// read, so that a later reader of the same descriptor (the embedded original)
// can tell whether the file changed in between.
#ifndef KALVENOR_SOURCE_FILE_H
#define KALVENOR_SOURCE_FILE_H

#include <cstddef>
#include <cstdint>

struct SourceFile {
    int fd;               // open for reading; stays its opener's
    uint64_t size;        // bytes
    int64_t modified_ns;  // st_mtim
    int64_t changed_ns;   // st_ctim: no one can set it back
};

// How a reader below the entry points reads the source, so that every read
// of it is judged where the conversion judges its reads: read exactly n
// bytes at offset into data, or false (an error, or the end of the file
// first).
struct SourceReader {
    bool (*read)(void *context, uint64_t offset, void *data, size_t n);
    void *context;
};

// Describes fd as it is now. 0, or -1 (with file->fd -1) when fstat fails.
int source_file_take(int fd, SourceFile *file);

// True when the file behind file->fd still has the size, modification and
// change times it had when taken: no write has reached it since (on file
// systems that keep fine-grained times, as Linux's do).
bool source_file_unchanged(const SourceFile *file);

#endif
