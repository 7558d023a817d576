/*
 * Builds and dissects the block-compressed container that holds an original raw file inside a DNG.
 * A value is a big-endian fork length, an index of offsets, the zlib blocks and then whatever
 * follows the fork. The builder with explicit blocks allows odd layouts, while the one taking
 * plain data cuts and compresses it first. The parser accepts just the strict layout and reports
 * the first departure from it.
 */
#include "original_value.h"

#include <zlib.h>

namespace {

void put32(std::string &s, uint32_t v) {
    s += char(v >> 24);
    s += char(v >> 16);
    s += char(v >> 8);
    s += char(v);
}

// The casts to unsigned char keep bytes of 0x80 and above from sign-extending into the higher
// ones. The caller must have checked that four bytes exist at this position.
uint32_t get32(const std::string &s, size_t at) {
    return (uint32_t)(unsigned char)s[at] << 24 | (uint32_t)(unsigned char)s[at + 1] << 16 |
           (uint32_t)(unsigned char)s[at + 2] << 8 | (unsigned char)s[at + 3];
}

std::string failed(std::string *error, const std::string &what) {
    if (error) *error = what;
    return "";
}

// Inflates exactly one zlib stream that fills the whole of in.
bool inflate_exactly(const std::string &in, size_t expected, std::string *out) {
    // The spare byte lets a stream that inflates to more than expected show itself by its length.
    out->assign(expected + 1, '\0');
    uLongf got = (uLongf)out->size();
    uLong used = (uLong)in.size();
    if (uncompress2(reinterpret_cast<Bytef *>(&(*out)[0]), &got,
                    reinterpret_cast<const Bytef *>(in.data()), &used) != Z_OK)
        return false;
    out->resize(got);
    // uncompress2 reports how much input it consumed, so bytes left after the end of the stream
    // fail here.
    return got == expected && used == in.size();
}

}  // namespace

std::string original_value_of_blocks(uint32_t fork_length, const std::vector<std::string> &blocks,
                                     const std::string &tail, uint32_t gap) {
    std::string v;
    put32(v, fork_length);
    // Two blocks without a gap need three offsets, so the first block starts at 4 + 12 = 16.
    uint32_t at = 4 + 4 * (uint32_t)(blocks.size() + 1) + gap;
    for (const std::string &b : blocks) {
        put32(v, at);
        at += (uint32_t)b.size();
    }
    // The extra offset marks the end of the last block, so a block's length is the difference of
    // two neighbours.
    put32(v, at);
    v += std::string(gap, '\0');
    for (const std::string &b : blocks) v += b;
    return v + tail;
}

std::string zlib_stream(const std::string &data, int level) {
    // compressBound is the worst case for this size; compress2 then sets n to the length really
    // written.
    uLongf n = compressBound((uLong)data.size());
    std::string out(n, '\0');
    compress2(reinterpret_cast<Bytef *>(&out[0]), &n, reinterpret_cast<const Bytef *>(data.data()),
              (uLong)data.size(), level);
    out.resize(n);
    return out;
}

std::string original_value(const std::string &data, int level, int trailing_forks) {
    std::vector<std::string> blocks;
    // 70000 bytes give blocks of 65536 and 4464; empty data gives none.
    for (size_t at = 0; at < data.size(); at += 65536)
        blocks.push_back(zlib_stream(data.substr(at, 65536), level));
    return original_value_of_blocks((uint32_t)data.size(), blocks,
                                    std::string(4 * (size_t)trailing_forks, '\0'));
}

std::string original_value_data(const std::string &value, std::string *error) {
    if (value.size() < 4) return failed(error, "value shorter than a fork length");
    uint32_t fork = get32(value, 0);
    // Widened to 64 bits because adding 65535 to a length near 4 GiB would wrap.
    size_t blocks = ((uint64_t)fork + 65535) / 65536;
    size_t head = 4 + 4 * (blocks + 1);
    if (fork == 0 || value.size() < head) return failed(error, "no data fork or no room for its index");
    if (get32(value, 4) != head) return failed(error, "first block does not follow the index");
    std::string data;
    for (size_t i = 0; i < blocks; i++) {
        // Each end is also the next start, so the blocks are contiguous by construction.
        uint32_t start = get32(value, 4 + 4 * i), end = get32(value, 8 + 4 * i);
        if (end <= start || end > value.size()) return failed(error, "block offsets out of order");
        size_t expected = i + 1 < blocks ? 65536 : fork - 65536 * i;
        std::string piece;
        if (!inflate_exactly(value.substr(start, end - start), expected, &piece))
            return failed(error, "block " + std::to_string(i) + " is not one zlib stream of its size");
        data += piece;
    }
    // The last offset must leave exactly four zero bytes: the length of an empty fork.
    size_t end = get32(value, 4 + 4 * blocks);
    if (value.size() != end + 4 || get32(value, end) != 0)
        return failed(error, "the data fork is not followed by exactly one empty fork");
    return data;
}

FixtureSpec fixture_with_original(FixtureSpec spec, const std::string &value,
                                  const std::string &digest, const std::string &name) {
    if (!name.empty()) spec.ifd0_extra.push_back(FixtureTag{50827, 2, {}, name + '\0', -1});
    spec.ifd0_extra.push_back(FixtureTag{50828, 7, {}, value, -1});
    if (digest.size() == 16) spec.ifd0_extra.push_back(FixtureTag{50973, 1, {}, digest, -1});
    return spec;
}

std::string original_test_bytes(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    // The kind changes every 20000 bytes, so a full 64 KiB block mixes several. The generator
    // advances on each byte, even where its output is not used.
    for (size_t i = 0; i < n; i++) {
        x = x * 1664525u + 1013904223u;
        switch ((i / 20000) % 4) {
        case 0: s[i] = (char)(x >> 24); break;           // noise
        case 1: s[i] = (char)(i / 7); break;             // ramp
        case 2: s[i] = (char)((x >> 28) & 3); break;     // low-entropy samples
        default: s[i] = 0; break;                        // padding
        }
    }
    return s;
}
