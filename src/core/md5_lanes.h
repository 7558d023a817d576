// MD5 of up to sixteen messages side by side, one in each lane of the
// processor's vector registers: several times the throughput of one message
// at a time, for digests made of many pieces (the tiles of a raw-image
// digest). Each lane is a message of its own: lanes start, take blocks and
// end independently, so messages of different lengths can share the lanes.
// Each lane's digest equals md5_of's of its message, whichever way runs it.
#ifndef KALVENOR_MD5_LANES_H
#define KALVENOR_MD5_LANES_H

#include <cstddef>
#include <cstdint>

enum { MD5_LANES = 16 };

struct Md5Lanes {
    uint32_t state[4][MD5_LANES];  // a, b, c, d of each lane
};

// Starts a new message in `lane` (0 to MD5_LANES - 1); the other lanes keep
// their state.
void md5_lanes_start(Md5Lanes *m, int lane);

// Starts a new message in every lane.
void md5_lanes_init(Md5Lanes *m);

// Every lane takes its next 64-byte block, block[i] for lane i. Every
// pointer must be readable: a lane with no message of its own takes any
// block (its state is then of no use until it starts again).
void md5_lanes_block(Md5Lanes *m, const uint8_t *const block[MD5_LANES]);

// The same for lanes 0 to lanes - 1; the others may take their block or
// not (their state is then of no use until they start again). Cheaper than
// md5_lanes_block when few lanes are in use: it runs the narrowest way that
// holds them.
void md5_lanes_block_first(Md5Lanes *m, const uint8_t *const block[MD5_LANES], int lanes);

// The last one or two blocks of a message of `length` bytes whose final
// length % 64 bytes are `tail`: writes them into out and returns how many
// (1 or 2).
int md5_lanes_padding(uint64_t length, const uint8_t *tail, uint8_t out[128]);

// The digest of `lane`, once its message and its padding have been taken.
void md5_lanes_digest(const Md5Lanes *m, int lane, uint8_t digest[16]);

// One way of running the rounds, named for its instruction set: lanes 0 to
// lanes - 1 take their block, the others are left as they are.
struct Md5LanesWay {
    const char *name;
    int lanes;
    void (*block)(Md5Lanes *m, const uint8_t *const block[MD5_LANES]);
};

enum { MD5_LANES_WAYS = 6 };

// Every way this processor can run, the ones md5_lanes_block_first takes
// among them; returns how many (at least 1, at most MD5_LANES_WAYS).
int md5_lanes_ways(Md5LanesWay ways[MD5_LANES_WAYS]);

#endif
