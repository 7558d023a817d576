// A digest of every byte of a file in file order, made by the writer as it
// writes and again from the disk by the read-back, so that a file changed in
// between (a directory, a tag value, a preview, the raw data, anything) is
// told apart from the file written.
//
// The file is cut into blocks of FILE_DIGEST_BLOCK bytes at fixed offsets
// (the last one shorter); the digest is the MD5 of the blocks' MD5s in file
// order. Sixteen blocks are hashed at once in the vector lanes, and a file's
// digest depends only on its bytes, never on how they were written or read.
//
// The writer appends, and may patch bytes it wrote earlier: the blocks that
// hold such bytes (the file's head, up to a bound given before writing) stay
// in memory until the end and are hashed as they finally are.
#ifndef KALVENOR_FILE_DIGEST_H
#define KALVENOR_FILE_DIGEST_H

#include <cstddef>
#include <cstdint>

enum { FILE_DIGEST_BLOCK = 65536, FILE_DIGEST_BATCH = 16 };

struct FileDigest {
    uint64_t position;     // bytes taken so far
    uint64_t held;         // bytes of the head kept for patches: whole blocks
    uint8_t *head;         // the held blocks' bytes
    uint8_t *batch;        // FILE_DIGEST_BATCH blocks waiting to be hashed
    uint8_t (*sums)[16];   // each block's MD5, once hashed (held ones at the end)
    uint64_t sums_room;    // blocks sums has room for
    int failed;            // memory ran out or a patch fell outside the head
};

// Starts an empty file whose bytes before patchable_end may be patched.
// 0, or -1 when memory runs out (the digest is then failed).
int file_digest_init(FileDigest *d, uint64_t patchable_end);

// Takes n more bytes at the end: 0, or -1 when memory runs out.
int file_digest_put(FileDigest *d, const void *bytes, size_t n);

// Overwrites n bytes already taken, all before the patchable end: 0, or -1.
int file_digest_patch(FileDigest *d, uint64_t offset, const void *bytes, size_t n);

// The digest of what was taken, patched: 0, or -1 after any failure.
int file_digest_final(FileDigest *d, uint8_t digest[16]);

void file_digest_free(FileDigest *d);

// The same digest of the file open on fd, `size` bytes read from offset 0
// with pread (the descriptor's offset is left alone): 0, -1 when a read
// fails or ends early (errno set), -2 when memory runs out.
int file_digest_of_fd(int fd, uint64_t size, uint8_t digest[16]);

#endif
