// MD5 (RFC 1321), the digest the DNG format uses for its raw-image and
// original-file checks. Streaming: any number of updates, then the digest.
#ifndef KALVENOR_MD5_H
#define KALVENOR_MD5_H

#include <cstddef>
#include <cstdint>

struct Md5 {
    uint32_t state[4];
    uint64_t length;     // bytes taken so far
    uint8_t block[64];   // the partial block
};

void md5_init(Md5 *m);

// Takes n more bytes (any n, data may be null when n is 0).
void md5_update(Md5 *m, const void *data, size_t n);

// Writes the 16-byte digest; m must be initialised again before reuse.
void md5_final(Md5 *m, uint8_t digest[16]);

// The digest of one buffer.
void md5_of(const void *data, size_t n, uint8_t digest[16]);

#endif
