// MD5 of up to eight messages of the same length side by side, one in each
// lane of the processor's vector registers: several times the throughput of
// one message at a time, for digests made of many equal pieces (the tiles
// of a raw-image digest). Each lane's digest equals md5_of's of its message.
#ifndef KALVENOR_MD5_LANES_H
#define KALVENOR_MD5_LANES_H

#include <cstdint>

enum { MD5_LANES = 8 };

struct Md5Lanes {
    uint32_t state[4][MD5_LANES];  // a, b, c, d of each lane
    uint64_t length;               // bytes each lane has taken
    int lanes;                     // 1 to MD5_LANES in use
};

// Starts `lanes` messages (1 to MD5_LANES).
void md5_lanes_init(Md5Lanes *m, int lanes);

// Takes the next 64-byte block of every lane's message: block[i] for lane i
// (lanes not in use are not read).
void md5_lanes_block(Md5Lanes *m, const uint8_t *const block[MD5_LANES]);

// Writes each lane's digest; every lane has taken m->length bytes in whole
// blocks. The record must be initialised again before reuse.
void md5_lanes_final(Md5Lanes *m, uint8_t digest[][16]);

#endif
