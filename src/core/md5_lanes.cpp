// The rounds of RFC 1321 on vectors of eight 32-bit words, one per lane.
// Without AVX2 the compiler splits each vector in two SSE2 halves; with it
// (chosen at run time) a vector is one register. Both give the same bits.
#include "core/md5_lanes.h"

#include <cstring>

namespace {

static_assert(MD5_LANES == 8, "the transposition below is 8 x 8");

typedef uint32_t Lanes __attribute__((vector_size(4 * MD5_LANES)));

const uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};

#if !(defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)
inline uint32_t le32(const uint8_t *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
#endif

// Macros rather than functions: vectors of 256 bits passed by value would
// change the calling convention between the two instruction sets.
#define MD5_STEP(f, a, b, c, d, i, g, s)           \
    do {                                          \
        Lanes t = a + (f) + kSine[i] + w[g];      \
        a = b + ((t << (s)) | (t >> (32 - (s)))); \
    } while (0)
#define MD5_F(b, c, d) ((b & c) | (~b & d))
#define MD5_G(b, c, d) ((d & b) | (~d & c))
#define MD5_H(b, c, d) (b ^ c ^ d)
#define MD5_I(b, c, d) (c ^ (b | ~d))

// The 64 steps over one block of every lane; always inlined, so that it is
// compiled for the instruction set of the function it lands in.
__attribute__((always_inline)) inline void rounds(Md5Lanes *m, const uint8_t *const block[]) {
    Lanes w[16];
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Word j of every lane into w[j]: the blocks' halves transposed 8 x 8.
    for (int half = 0; half < 2; half++) {
        Lanes r[8], t[8], u[8];
        for (int i = 0; i < 8; i++) memcpy(&r[i], block[i] + 32 * half, sizeof r[i]);
        for (int i = 0; i < 8; i += 2) {
            t[i] = __builtin_shufflevector(r[i], r[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
            t[i + 1] = __builtin_shufflevector(r[i], r[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
        }
        for (int i = 0; i < 8; i += 4) {
            u[i] = __builtin_shufflevector(t[i], t[i + 2], 0, 1, 8, 9, 4, 5, 12, 13);
            u[i + 1] = __builtin_shufflevector(t[i], t[i + 2], 2, 3, 10, 11, 6, 7, 14, 15);
            u[i + 2] = __builtin_shufflevector(t[i + 1], t[i + 3], 0, 1, 8, 9, 4, 5, 12, 13);
            u[i + 3] = __builtin_shufflevector(t[i + 1], t[i + 3], 2, 3, 10, 11, 6, 7, 14, 15);
        }
        Lanes *out = w + 8 * half;
        for (int j = 0; j < 4; j++) {
            out[j] = __builtin_shufflevector(u[j], u[j + 4], 0, 1, 2, 3, 8, 9, 10, 11);
            out[j + 4] = __builtin_shufflevector(u[j], u[j + 4], 4, 5, 6, 7, 12, 13, 14, 15);
        }
    }
#else
    for (int j = 0; j < 16; j++)
        for (int i = 0; i < MD5_LANES; i++) w[j][i] = le32(block[i] + 4 * j);
#endif
    Lanes a, b, c, d;
    memcpy(&a, m->state[0], sizeof a);
    memcpy(&b, m->state[1], sizeof b);
    memcpy(&c, m->state[2], sizeof c);
    memcpy(&d, m->state[3], sizeof d);
    const Lanes a0 = a, b0 = b, c0 = c, d0 = d;
    for (int i = 0; i < 16; i += 4) {
        MD5_STEP(MD5_F(b, c, d), a, b, c, d, i, i, 7);
        MD5_STEP(MD5_F(a, b, c), d, a, b, c, i + 1, i + 1, 12);
        MD5_STEP(MD5_F(d, a, b), c, d, a, b, i + 2, i + 2, 17);
        MD5_STEP(MD5_F(c, d, a), b, c, d, a, i + 3, i + 3, 22);
    }
    for (int i = 16; i < 32; i += 4) {
        MD5_STEP(MD5_G(b, c, d), a, b, c, d, i, (5 * i + 1) & 15, 5);
        MD5_STEP(MD5_G(a, b, c), d, a, b, c, i + 1, (5 * i + 6) & 15, 9);
        MD5_STEP(MD5_G(d, a, b), c, d, a, b, i + 2, (5 * i + 11) & 15, 14);
        MD5_STEP(MD5_G(c, d, a), b, c, d, a, i + 3, (5 * i + 16) & 15, 20);
    }
    for (int i = 32; i < 48; i += 4) {
        MD5_STEP(MD5_H(b, c, d), a, b, c, d, i, (3 * i + 5) & 15, 4);
        MD5_STEP(MD5_H(a, b, c), d, a, b, c, i + 1, (3 * i + 8) & 15, 11);
        MD5_STEP(MD5_H(d, a, b), c, d, a, b, i + 2, (3 * i + 11) & 15, 16);
        MD5_STEP(MD5_H(c, d, a), b, c, d, a, i + 3, (3 * i + 14) & 15, 23);
    }
    for (int i = 48; i < 64; i += 4) {
        MD5_STEP(MD5_I(b, c, d), a, b, c, d, i, (7 * i) & 15, 6);
        MD5_STEP(MD5_I(a, b, c), d, a, b, c, i + 1, (7 * i + 7) & 15, 10);
        MD5_STEP(MD5_I(d, a, b), c, d, a, b, i + 2, (7 * i + 14) & 15, 15);
        MD5_STEP(MD5_I(c, d, a), b, c, d, a, i + 3, (7 * i + 21) & 15, 21);
    }
    a += a0;
    b += b0;
    c += c0;
    d += d0;
    memcpy(m->state[0], &a, sizeof a);
    memcpy(m->state[1], &b, sizeof b);
    memcpy(m->state[2], &c, sizeof c);
    memcpy(m->state[3], &d, sizeof d);
}

void rounds_generic(Md5Lanes *m, const uint8_t *const block[]) { rounds(m, block); }

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) void rounds_avx2(Md5Lanes *m, const uint8_t *const block[]) {
    rounds(m, block);
}

bool have_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

}  // namespace

void md5_lanes_init(Md5Lanes *m, int lanes) {
    static const uint32_t start[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    for (int k = 0; k < 4; k++)
        for (int i = 0; i < MD5_LANES; i++) m->state[k][i] = start[k];
    m->length = 0;
    m->lanes = lanes < 1 ? 1 : lanes > MD5_LANES ? MD5_LANES : lanes;
}

void md5_lanes_block(Md5Lanes *m, const uint8_t *const block[MD5_LANES]) {
    // Lanes not in use hash a copy of the first lane's block.
    const uint8_t *all[MD5_LANES];
    for (int i = 0; i < MD5_LANES; i++) all[i] = block[i < m->lanes ? i : 0];
#if defined(__x86_64__) && defined(__GNUC__)
    if (have_avx2())
        rounds_avx2(m, all);
    else
#endif
        rounds_generic(m, all);
    m->length += 64;
}

void md5_lanes_final(Md5Lanes *m, uint8_t digest[][16]) {
    // The messages are whole blocks, so the padding is one block: 0x80,
    // zeros, the length in bits, the same for every lane.
    uint8_t pad[64] = {0x80};
    uint64_t bits = m->length * 8;
    for (int i = 0; i < 8; i++) pad[56 + i] = (uint8_t)(bits >> (8 * i));
    const uint8_t *block[MD5_LANES];
    for (int i = 0; i < MD5_LANES; i++) block[i] = pad;
    md5_lanes_block(m, block);
    for (int i = 0; i < m->lanes; i++)
        for (int k = 0; k < 4; k++)
            for (int b = 0; b < 4; b++) digest[i][4 * k + b] = (uint8_t)(m->state[k][i] >> (8 * b));
}
