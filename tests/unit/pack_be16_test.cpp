#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "dng/pack_be16.h"

namespace {

// Every way, and pack_be16 itself, against the bytes spelt out one by one:
// lengths around the vector widths, buffers at odd addresses, and no byte
// written past the 2 n asked for.
TEST(PackBe16, EveryWayWritesHighByteFirst) {
    PackWay ways[5];
    int n_ways = pack_be16_ways(ways);
    ASSERT_GE(n_ways, 1);
    ways[n_ways++] = PackWay{"pack_be16", pack_be16};
    std::mt19937 rng(11);
    std::vector<uint16_t> samples(300);
    for (uint16_t &s : samples) s = (uint16_t)rng();
    samples[0] = 0x1234;
    samples[1] = 0x00FF;
    samples[2] = 0xFF00;
    samples[3] = 0xFFFF;
    for (int w = 0; w < n_ways; w++) {
        SCOPED_TRACE(ways[w].name);
        for (size_t n : {0, 1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 255, 256, 257}) {
            for (size_t in_at = 0; in_at < 3; in_at++) {
                for (size_t out_at = 0; out_at < 3; out_at++) {
                    std::vector<uint8_t> out(2 * n + 8, 0xA5);
                    ways[w].pack(samples.data() + in_at, n, out.data() + out_at);
                    for (size_t i = 0; i < out_at; i++) ASSERT_EQ(out[i], 0xA5);
                    for (size_t i = 0; i < n; i++) {
                        uint16_t v = samples[in_at + i];
                        ASSERT_EQ(out[out_at + 2 * i], v >> 8) << "n " << n << ", " << i;
                        ASSERT_EQ(out[out_at + 2 * i + 1], v & 0xFF) << "n " << n << ", " << i;
                    }
                    for (size_t i = out_at + 2 * n; i < out.size(); i++)
                        ASSERT_EQ(out[i], 0xA5) << "n " << n << ": written past the end";
                }
            }
        }
    }
}

}  // namespace
