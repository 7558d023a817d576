// The OriginalRawFileData value of a DNG, in both directions. The value is
// the source file's data fork, then an empty resource fork, and nothing after
// (readers take the missing trailing forks as defaults); big-endian throughout.
// The data fork is its length (4 bytes), the offsets of its blocks counted
// from the start of the fork (blocks + 1 of them, the last one the end of the
// last block), then the blocks: each 64 KiB piece of the file (the last one
// shorter) deflated on its own in zlib format.
//
// Writing keeps the compressed blocks in memory (about the compressed size of
// the original, in 1 MiB chunks) so that the index can precede them, and
// compresses up to eight blocks at once; reading streams through the value
// and holds only a block and the index.
#ifndef KALVENOR_ORIGINAL_CONTAINER_H
#define KALVENOR_ORIGINAL_CONTAINER_H

#include <cstddef>
#include <cstdint>

struct ThreadPool;

#define ORIG_BLOCK_BYTES 65536u
#define ORIG_CHUNK_BYTES (1u << 20)

// Outcomes of the calls below.
enum OrigStatus {
    ORIG_OK = 0,
    ORIG_SOURCE_UNREADABLE,  // the source cannot be opened or is no regular file
    ORIG_SOURCE_CHANGED,     // the source's size is not the one expected, or changed while read
    ORIG_NOT_STORABLE,       // the source is empty or too large for the format's 4-byte lengths
    ORIG_NO_MEMORY,
    ORIG_SINK_FAILED,        // the sink did not take every byte
    ORIG_EMPTY,              // reading: the data fork is empty (no original)
    ORIG_DAMAGED,            // reading: bad index, inflate error, wrong inflated length, short value
    ORIG_DIGEST_MISMATCH,    // reading: the value's MD5 differs from the digest given
    ORIG_READ_FAILED,        // a read of the open source failed; reading: the reader failed
};

// Takes exactly n bytes: 0, or -1 when it cannot.
typedef int (*OrigSink)(void *context, const void *data, size_t n);

// Reads exactly the next n bytes of the value into data: 0, or -1 when it cannot.
typedef int (*OrigReader)(void *context, void *data, size_t n);

// A value prepared in memory: its length and digest are known before a byte of
// it is written.
struct OrigContainer {
    uint32_t fork_length;  // bytes of the original
    uint32_t blocks;
    uint8_t *head;         // the fork length and the index, as stored
    uint32_t head_bytes;
    uint8_t **chunks;      // the compressed blocks back to back, ORIG_CHUNK_BYTES each
    uint32_t chunk_count;
    uint32_t chunk_room;   // entries allocated in chunks
    uint64_t stored;       // bytes of compressed blocks
    uint32_t length;       // bytes of the whole value
    uint8_t digest[16];    // MD5 of the whole value (OriginalRawFileDigest)
};

// An empty container; orig_free on it is safe.
void orig_init(OrigContainer *c);

// Releases everything the container holds and empties it. Safe to call again.
void orig_free(OrigContainer *c);

// The largest value a source of source_bytes bytes can give, known before the
// source is read; 0 when such a source cannot be stored (empty, or a value
// that would not fit 32 bits).
uint64_t orig_bound(uint64_t source_bytes);

// Reads the file at path block by block and compresses it into c, which must
// be empty (orig_init). ORIG_OK with every field set; otherwise c is empty
// again. The file must keep its size while it is read.
int orig_prepare(const char *path, OrigContainer *c);

// orig_prepare from an open descriptor, read by offset from its start (its
// position stays where it was); fd stays open. Blocks are compressed on the
// pool's threads (null: the caller's alone), the same bytes whatever their
// number.
int orig_prepare_fd(int fd, ThreadPool *pool, OrigContainer *c);

// Writes the prepared value through the sink, in order: c->length bytes
// whose MD5 is c->digest. ORIG_OK or ORIG_SINK_FAILED.
int orig_emit(const OrigContainer *c, OrigSink sink, void *context);

// orig_prepare, orig_emit and orig_free in one call, for a writer that places
// the value last and patches its count and digest afterwards: the source must
// still have expected_bytes bytes (the size orig_bound was asked about), else
// ORIG_SOURCE_CHANGED and nothing is written. On ORIG_OK, *length (at most
// orig_bound(expected_bytes)) and digest describe what the sink took.
int orig_write(const char *path, uint64_t expected_bytes, OrigSink sink, void *context,
               uint32_t *length, uint8_t digest[16]);

// A sink for a stdio stream: context is the FILE *.
int orig_file_sink(void *context, const void *data, size_t n);

// Reads a value of length bytes in order through read and gives the data
// fork's bytes to the sink, block by block as each is inflated. Checks that
// the index fits the value and rises, that every block inflates to exactly its
// share of the fork length and ends where the next begins, and, when digest is
// not null, that the MD5 of the whole value (trailing forks included) equals
// it. ORIG_OK with *fork_length set, or ORIG_EMPTY before anything reaches the
// sink; after any other status the sink may hold part of the data, to be
// discarded by the caller.
int orig_extract(uint64_t length, OrigReader read, void *read_context, const uint8_t *digest,
                 OrigSink sink, void *sink_context, uint32_t *fork_length);

#endif
