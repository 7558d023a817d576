// 16-bit samples as file bytes: high byte first, whatever the host's byte
// order. Every way of packing gives the same bytes; pack_be16 takes the
// fastest the processor offers.
#ifndef KALVENOR_PACK_BE16_H
#define KALVENOR_PACK_BE16_H

#include <cstddef>
#include <cstdint>

// Writes the n samples as 2 * n bytes, sample i at out[2 i] (high byte) and
// out[2 i + 1]. The two buffers must not overlap; neither needs alignment.
void pack_be16(const uint16_t *samples, size_t n, uint8_t *out);

// One way of packing, named for its instruction set.
struct PackWay {
    const char *name;
    void (*pack)(const uint16_t *samples, size_t n, uint8_t *out);
};

// The ways this processor can run, the one pack_be16 takes first; returns
// how many (at least 1, at most 4).
int pack_be16_ways(PackWay ways[4]);

#endif
