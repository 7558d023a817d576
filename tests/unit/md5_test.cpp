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

TEST(Md5, LanesGiveEachMessagesDigest) {
    // Eight messages of 1024 bytes, taken in step; any number of lanes.
    std::vector<std::string> messages;
    for (int k = 0; k < MD5_LANES; k++) {
        std::string m;
        for (int i = 0; i < 1024; i++) m += (char)(i * (31 + k) + k);
        messages.push_back(m);
    }
    for (int lanes = 1; lanes <= MD5_LANES; lanes++) {
        Md5Lanes m;
        md5_lanes_init(&m, lanes);
        for (size_t at = 0; at < 1024; at += 64) {
            const uint8_t *block[MD5_LANES];
            for (int i = 0; i < MD5_LANES; i++)
                block[i] = reinterpret_cast<const uint8_t *>(messages[i].data()) + at;
            md5_lanes_block(&m, block);
        }
        uint8_t digests[MD5_LANES][16];
        md5_lanes_final(&m, digests);
        for (int i = 0; i < lanes; i++) {
            uint8_t want[16];
            md5_of(messages[i].data(), messages[i].size(), want);
            EXPECT_EQ(hex(digests[i]), hex(want)) << lanes << " lanes, lane " << i;
        }
    }
    // No block at all: the digest of the empty message.
    Md5Lanes m;
    md5_lanes_init(&m, 2);
    uint8_t digests[MD5_LANES][16];
    md5_lanes_final(&m, digests);
    EXPECT_EQ(hex(digests[1]), "d41d8cd98f00b204e9800998ecf8427e");
}
