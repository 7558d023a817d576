// MD5 against the RFC 1321 suite, against itself fed in uneven pieces, and
// several messages side by side against one at a time.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/md5.h"
#include "core/md5_lanes.h"

namespace {

std::string hex(const uint8_t d[16]) {
    char s[33];
    for (int i = 0; i < 16; i++) snprintf(s + 2 * i, 3, "%02x", d[i]);
    return s;
}

}  // namespace

TEST(Md5, Rfc1321Suite) {
    const struct { const char *text, *digest; } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
         "0",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto &c : cases) {
        uint8_t d[16];
        md5_of(c.text, std::string(c.text).size(), d);
        EXPECT_EQ(hex(d), c.digest) << '"' << c.text << '"';
    }
}

TEST(Md5, PiecesGiveTheWholeDigest) {
    std::string data;
    for (int i = 0; i < 5000; i++) data += (char)(i * 131 + (i >> 3));
    uint8_t whole[16];
    md5_of(data.data(), data.size(), whole);
    for (size_t piece : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 127u, 1000u}) {
        Md5 m;
        md5_init(&m);
        for (size_t at = 0; at < data.size(); at += piece)
            md5_update(&m, data.data() + at, std::min(piece, data.size() - at));
        uint8_t d[16];
        md5_final(&m, d);
        EXPECT_EQ(hex(d), hex(whole)) << "pieces of " << piece;
    }
}

namespace {

// A message's blocks as a lane takes them: its whole blocks, then the padding.
std::string lane_blocks(const std::string &m) {
    uint8_t pad[128];
    size_t whole = m.size() / 64 * 64;
    int n = md5_lanes_padding(m.size(), reinterpret_cast<const uint8_t *>(m.data()) + whole, pad);
    return m.substr(0, whole) + std::string(reinterpret_cast<char *>(pad), 64 * (size_t)n);
}

}  // namespace

TEST(Md5, EveryWayOfTheLanesGivesEachMessagesDigest) {
    // Each lane hashes its own messages one after the other, of lengths
    // around the padding's edges (55, 56, 63, 64 bytes past whole blocks),
    // starting again as soon as one ends and idling on a block of no use
    // once it has none left, while the others go on.
    std::vector<std::vector<std::string>> queues(MD5_LANES);
    const size_t extra[] = {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 3, 200, 7};
    for (int k = 0; k < MD5_LANES; k++)
        for (int j = 0; j <= k % 3; j++) {
            std::string m;
            size_t size = 64 * (size_t)((k + j) % 5) + extra[(k * 3 + j) % 15];
            for (size_t i = 0; i < size; i++) m += (char)(i * (31 + k) + k + 7 * j);
            queues[k].push_back(m);
        }
    Md5LanesWay ways[MD5_LANES_WAYS];
    int n_ways = md5_lanes_ways(ways);
    ASSERT_GE(n_ways, 1);
    const std::string idle(64, 'x');
    for (int w = 0; w < n_ways; w++) {
        SCOPED_TRACE(ways[w].name);
        Md5Lanes m;
        md5_lanes_init(&m);
        // A way of fewer lanes leaves the others alone: they have no messages.
        const int lanes = ways[w].lanes;
        std::vector<size_t> message(MD5_LANES, 0), at(MD5_LANES, 0);
        std::vector<std::string> blocks(MD5_LANES);
        for (int i = 0; i < MD5_LANES; i++) {
            blocks[i] = lane_blocks(queues[i][0]);
            if (i >= lanes) message[i] = queues[i].size();
        }
        for (bool busy = true; busy;) {
            const uint8_t *block[MD5_LANES];
            for (int i = 0; i < MD5_LANES; i++)
                block[i] = reinterpret_cast<const uint8_t *>(
                    message[i] < queues[i].size() ? blocks[i].data() + at[i] : idle.data());
            Md5Lanes before = m;
            ways[w].block(&m, block);
            for (int k = 0; k < 4; k++)
                for (int i = lanes; i < MD5_LANES; i++)
                    ASSERT_EQ(m.state[k][i], before.state[k][i]) << "lane " << i;
            busy = false;
            for (int i = 0; i < MD5_LANES; i++) {
                if (message[i] >= queues[i].size()) continue;
                at[i] += 64;
                if (at[i] == blocks[i].size()) {
                    uint8_t got[16], want[16];
                    md5_lanes_digest(&m, i, got);
                    const std::string &text = queues[i][message[i]];
                    md5_of(text.data(), text.size(), want);
                    EXPECT_EQ(hex(got), hex(want)) << "lane " << i << ", " << text.size() << " bytes";
                    if (++message[i] < queues[i].size()) {
                        md5_lanes_start(&m, i);
                        blocks[i] = lane_blocks(queues[i][message[i]]);
                        at[i] = 0;
                    }
                }
                busy = busy || message[i] < queues[i].size();
            }
        }
    }
}
