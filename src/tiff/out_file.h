// The output file as the writer fills it: a stream that counts its position,
// refuses to grow past the largest size a TIFF file may have, and lets bytes
// written earlier be patched in place once their values are known. Every
// byte, patches included, may also go into a digest of the whole file.
#ifndef KALVENOR_OUT_FILE_H
#define KALVENOR_OUT_FILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct FileDigest;

// The last byte a file may end at: 16 less than 2^32.
#define OUT_FILE_LIMIT 4294967280u

// Why writing stopped; the first failure sticks.
enum OutStatus { OUT_OK = 0, OUT_IO_ERROR, OUT_TOO_LARGE, OUT_NO_MEMORY };

struct OutFile {
    FILE *stream;
    uint64_t position;  // bytes written so far: the offset of the next one
    int status;         // an OutStatus
    FileDigest *digest; // takes every byte written and patched, or null
};

// Starts at offset 0 of a stream opened for writing (and seeking, for patches),
// without a digest.
void out_init(OutFile *out, FILE *stream);

// Appends n bytes: 0, or -1 (with the status set) after an earlier failure,
// at a short write, or when the file would end beyond OUT_FILE_LIMIT.
int out_put(OutFile *out, const void *bytes, size_t n);

// Appends one zero byte when the position is odd, so that the next part
// starts at an even offset: 0 or -1 as out_put.
int out_pad_even(OutFile *out);

// Overwrites n bytes at an offset already written (offset + n <= position)
// and leaves the stream at its end again: 0, or -1 with the status set (also
// when the digest cannot take the patch there).
int out_patch(OutFile *out, uint64_t offset, const void *bytes, size_t n);

// Records a failure (the first one sticks) and returns -1.
int out_fail(OutFile *out, int status);

#endif
