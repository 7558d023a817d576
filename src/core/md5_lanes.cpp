// The rounds of RFC 1321 on vectors of 32-bit words, one word per lane. The
// sixteen lanes are one vector of sixteen words with AVX-512 (where the
// compiler also folds the round functions into three-way logic and the
// rotations into single instructions), two of eight with AVX2, four of four
// elsewhere, the groups' steps interleaved so that one group's latency
// hides behind the others' work. Every way gives the same bits.
#include "core/md5_lanes.h"

#include <cstring>

namespace {

typedef uint32_t V4 __attribute__((vector_size(16)));
typedef uint32_t V8 __attribute__((vector_size(32)));
typedef uint32_t V16 __attribute__((vector_size(64)));

constexpr uint32_t kSine[64] = {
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

// The sines repeated across the lanes: added as whole vectors, as the
// compilers broadcast a scalar anew for every step.
struct SineRows {
    alignas(64) uint32_t k[64][MD5_LANES];
};

constexpr SineRows sine_rows() {
    SineRows t{};
    for (int i = 0; i < 64; i++)
        for (int j = 0; j < MD5_LANES; j++) t.k[i][j] = kSine[i];
    return t;
}

constexpr SineRows kSineRows = sine_rows();

const uint32_t kStart[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

// Transpositions of L x L words, rows in r: afterwards r[j] holds word j of
// every row. Each stage swaps the off-diagonal blocks of side d (d = L / 2,
// ..., 1) between the rows i and i + d.
__attribute__((always_inline)) inline void transpose(V4 r[4]) {
#pragma GCC unroll 16
    for (int k = 0; k < 2; k++) {
        V4 lo = __builtin_shufflevector(r[k], r[k + 2], 0, 1, 4, 5);
        r[k + 2] = __builtin_shufflevector(r[k], r[k + 2], 2, 3, 6, 7);
        r[k] = lo;
    }
#pragma GCC unroll 16
    for (int i = 0; i < 4; i += 2) {
        V4 lo = __builtin_shufflevector(r[i], r[i + 1], 0, 4, 2, 6);
        r[i + 1] = __builtin_shufflevector(r[i], r[i + 1], 1, 5, 3, 7);
        r[i] = lo;
    }
}

__attribute__((always_inline)) inline void transpose(V8 r[8]) {
#pragma GCC unroll 16
    for (int k = 0; k < 4; k++) {
        V8 lo = __builtin_shufflevector(r[k], r[k + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        r[k + 4] = __builtin_shufflevector(r[k], r[k + 4], 4, 5, 6, 7, 12, 13, 14, 15);
        r[k] = lo;
    }
#pragma GCC unroll 16
    for (int i = 0; i < 8; i += 4)
#pragma GCC unroll 16
        for (int k = 0; k < 2; k++) {
            V8 lo = __builtin_shufflevector(r[i + k], r[i + k + 2], 0, 1, 8, 9, 4, 5, 12, 13);
            r[i + k + 2] =
                __builtin_shufflevector(r[i + k], r[i + k + 2], 2, 3, 10, 11, 6, 7, 14, 15);
            r[i + k] = lo;
        }
#pragma GCC unroll 16
    for (int i = 0; i < 8; i += 2) {
        V8 lo = __builtin_shufflevector(r[i], r[i + 1], 0, 8, 2, 10, 4, 12, 6, 14);
        r[i + 1] = __builtin_shufflevector(r[i], r[i + 1], 1, 9, 3, 11, 5, 13, 7, 15);
        r[i] = lo;
    }
}

__attribute__((always_inline)) inline void transpose(V16 r[16]) {
#pragma GCC unroll 16
    for (int k = 0; k < 8; k++) {
        V16 lo = __builtin_shufflevector(r[k], r[k + 8], 0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19,
                                         20, 21, 22, 23);
        r[k + 8] = __builtin_shufflevector(r[k], r[k + 8], 8, 9, 10, 11, 12, 13, 14, 15, 24, 25,
                                           26, 27, 28, 29, 30, 31);
        r[k] = lo;
    }
#pragma GCC unroll 16
    for (int i = 0; i < 16; i += 8)
#pragma GCC unroll 16
        for (int k = 0; k < 4; k++) {
            V16 lo = __builtin_shufflevector(r[i + k], r[i + k + 4], 0, 1, 2, 3, 16, 17, 18, 19,
                                             8, 9, 10, 11, 24, 25, 26, 27);
            r[i + k + 4] = __builtin_shufflevector(r[i + k], r[i + k + 4], 4, 5, 6, 7, 20, 21,
                                                   22, 23, 12, 13, 14, 15, 28, 29, 30, 31);
            r[i + k] = lo;
        }
#pragma GCC unroll 16
    for (int i = 0; i < 16; i += 4)
#pragma GCC unroll 16
        for (int k = 0; k < 2; k++) {
            V16 lo = __builtin_shufflevector(r[i + k], r[i + k + 2], 0, 1, 16, 17, 4, 5, 20, 21,
                                             8, 9, 24, 25, 12, 13, 28, 29);
            r[i + k + 2] = __builtin_shufflevector(r[i + k], r[i + k + 2], 2, 3, 18, 19, 6, 7,
                                                   22, 23, 10, 11, 26, 27, 14, 15, 30, 31);
            r[i + k] = lo;
        }
#pragma GCC unroll 16
    for (int i = 0; i < 16; i += 2) {
        V16 lo = __builtin_shufflevector(r[i], r[i + 1], 0, 16, 2, 18, 4, 20, 6, 22, 8, 24, 10,
                                         26, 12, 28, 14, 30);
        r[i + 1] = __builtin_shufflevector(r[i], r[i + 1], 1, 17, 3, 19, 5, 21, 7, 23, 9, 25, 11,
                                           27, 13, 29, 15, 31);
        r[i] = lo;
    }
}

// Word j of every lane of group h into w[h][j]: the lanes' blocks read as
// rows, in chunks of L words, each chunk transposed.
template <typename V, int G>
__attribute__((always_inline)) inline void load_words(const uint8_t *const block[], V w[G][16]) {
    enum { L = sizeof(V) / 4 };
#pragma GCC unroll 16
    for (int h = 0; h < G; h++) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#pragma GCC unroll 16
        for (int chunk = 0; chunk < 16; chunk += L) {
            V *r = w[h] + chunk;
#pragma GCC unroll 16
            for (int i = 0; i < L; i++) memcpy(&r[i], block[h * L + i] + 4 * chunk, sizeof(V));
            transpose(r);
        }
#else
#pragma GCC unroll 16
        for (int j = 0; j < 16; j++)
#pragma GCC unroll 16
            for (int i = 0; i < L; i++) {
                const uint8_t *p = block[h * L + i] + 4 * j;
                w[h][j][i] = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
                             (uint32_t)p[3] << 24;
            }
#endif
    }
}

// One step of every group; macros rather than functions, as vectors passed
// by value would change the calling convention between instruction sets.
#define MD5_STEP(f, a, b, c, d, i, g, s)                       \
    for (int h = 0; h < G; h++) {                              \
        V k, t;                                                \
        memcpy(&k, sines + MD5_LANES * (i), sizeof k);         \
        t = a[h] + (f) + k + w[h][g];                          \
        a[h] = b[h] + ((t << (s)) | (t >> (32 - (s))));        \
    }
#define MD5_F(b, c, d) (d[h] ^ (b[h] & (c[h] ^ d[h])))
#define MD5_G(b, c, d) (c[h] ^ (d[h] & (b[h] ^ c[h])))
#define MD5_H(b, c, d) (b[h] ^ c[h] ^ d[h])
#define MD5_I(b, c, d) (c[h] ^ (b[h] | ~d[h]))

// The 64 steps over one block of every lane; always inlined, so that it is
// compiled for the instruction set of the function it lands in.
template <typename V, int G>
__attribute__((always_inline)) inline void rounds(Md5Lanes *m, const uint8_t *const block[]) {
    enum { L = sizeof(V) / 4 };
    static_assert(G * L <= MD5_LANES, "the groups fit in the lanes");
    V w[G][16];
    load_words<V, G>(block, w);
    // Hidden from the optimiser, which would otherwise see through the table
    // and broadcast each sine again.
    const uint32_t *sines = kSineRows.k[0];
    __asm__("" : "+r"(sines));
    V a[G], b[G], c[G], d[G];
    for (int h = 0; h < G; h++) {
        memcpy(&a[h], m->state[0] + h * L, sizeof(V));
        memcpy(&b[h], m->state[1] + h * L, sizeof(V));
        memcpy(&c[h], m->state[2] + h * L, sizeof(V));
        memcpy(&d[h], m->state[3] + h * L, sizeof(V));
    }
#pragma GCC unroll 4
    for (int i = 0; i < 16; i += 4) {
        MD5_STEP(MD5_F(b, c, d), a, b, c, d, i, i, 7);
        MD5_STEP(MD5_F(a, b, c), d, a, b, c, i + 1, i + 1, 12);
        MD5_STEP(MD5_F(d, a, b), c, d, a, b, i + 2, i + 2, 17);
        MD5_STEP(MD5_F(c, d, a), b, c, d, a, i + 3, i + 3, 22);
    }
#pragma GCC unroll 4
    for (int i = 16; i < 32; i += 4) {
        MD5_STEP(MD5_G(b, c, d), a, b, c, d, i, (5 * i + 1) & 15, 5);
        MD5_STEP(MD5_G(a, b, c), d, a, b, c, i + 1, (5 * i + 6) & 15, 9);
        MD5_STEP(MD5_G(d, a, b), c, d, a, b, i + 2, (5 * i + 11) & 15, 14);
        MD5_STEP(MD5_G(c, d, a), b, c, d, a, i + 3, (5 * i + 16) & 15, 20);
    }
#pragma GCC unroll 4
    for (int i = 32; i < 48; i += 4) {
        MD5_STEP(MD5_H(b, c, d), a, b, c, d, i, (3 * i + 5) & 15, 4);
        MD5_STEP(MD5_H(a, b, c), d, a, b, c, i + 1, (3 * i + 8) & 15, 11);
        MD5_STEP(MD5_H(d, a, b), c, d, a, b, i + 2, (3 * i + 11) & 15, 16);
        MD5_STEP(MD5_H(c, d, a), b, c, d, a, i + 3, (3 * i + 14) & 15, 23);
    }
#pragma GCC unroll 4
    for (int i = 48; i < 64; i += 4) {
        MD5_STEP(MD5_I(b, c, d), a, b, c, d, i, (7 * i) & 15, 6);
        MD5_STEP(MD5_I(a, b, c), d, a, b, c, i + 1, (7 * i + 7) & 15, 10);
        MD5_STEP(MD5_I(d, a, b), c, d, a, b, i + 2, (7 * i + 14) & 15, 15);
        MD5_STEP(MD5_I(c, d, a), b, c, d, a, i + 3, (7 * i + 21) & 15, 21);
    }
    // The state before the block is read again rather than kept in registers.
    V *abcd[4] = {a, b, c, d};
    for (int k = 0; k < 4; k++)
        for (int h = 0; h < G; h++) {
            V before;
            memcpy(&before, m->state[k] + h * L, sizeof(V));
            abcd[k][h] += before;
            memcpy(m->state[k] + h * L, &abcd[k][h], sizeof(V));
        }
}

// The lanes each way runs, from lane 0: lanes beyond are left as they are.
template <typename V, int G>
void run(Md5Lanes *m, const uint8_t *const block[]) {
    rounds<V, G>(m, block);
}

#if defined(__x86_64__) && defined(__GNUC__)
template <typename V, int G>
__attribute__((target("avx2"))) void run_avx2(Md5Lanes *m, const uint8_t *const block[]) {
    rounds<V, G>(m, block);
}

__attribute__((target("avx512f"))) void rounds_avx512(Md5Lanes *m,
                                                      const uint8_t *const block[]) {
    rounds<V16, 1>(m, block);
}

bool have_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

bool have_avx512() {
    static const bool yes = __builtin_cpu_supports("avx512f");
    return yes;
}
#endif

}  // namespace

void md5_lanes_start(Md5Lanes *m, int lane) {
    if (lane < 0 || lane >= MD5_LANES) return;
    for (int k = 0; k < 4; k++) m->state[k][lane] = kStart[k];
}

void md5_lanes_init(Md5Lanes *m) {
    for (int i = 0; i < MD5_LANES; i++) md5_lanes_start(m, i);
}

void md5_lanes_block(Md5Lanes *m, const uint8_t *const block[MD5_LANES]) {
    md5_lanes_block_first(m, block, MD5_LANES);
}

void md5_lanes_block_first(Md5Lanes *m, const uint8_t *const block[MD5_LANES], int lanes) {
    // The narrowest way that holds the lanes in use: a block of four lanes
    // costs less in one vector of four than in one of sixteen (measured:
    // on an AVX-512 EPYC, about 140 ns against 190; eight in one of eight
    // about 170).
    if (lanes <= 4) return run<V4, 1>(m, block);
#if defined(__x86_64__) && defined(__GNUC__)
    if (lanes <= 8) {
        if (have_avx2()) return run_avx2<V8, 1>(m, block);
    } else {
        if (have_avx512()) return rounds_avx512(m, block);
        if (have_avx2()) return run_avx2<V8, 2>(m, block);
    }
#endif
    if (lanes <= 8) return run<V4, 2>(m, block);
    run<V4, 4>(m, block);
}

int md5_lanes_padding(uint64_t length, const uint8_t *tail, uint8_t out[128]) {
    const size_t r = (size_t)(length % 64);
    const int blocks = r < 56 ? 1 : 2;
    if (r) memcpy(out, tail, r);
    memset(out + r, 0, (size_t)blocks * 64 - r);
    out[r] = 0x80;
    const uint64_t bits = length * 8;
    for (int i = 0; i < 8; i++) out[blocks * 64 - 8 + i] = (uint8_t)(bits >> (8 * i));
    return blocks;
}

void md5_lanes_digest(const Md5Lanes *m, int lane, uint8_t digest[16]) {
    for (int k = 0; k < 4; k++)
        for (int b = 0; b < 4; b++) digest[4 * k + b] = (uint8_t)(m->state[k][lane] >> (8 * b));
}

int md5_lanes_ways(Md5LanesWay ways[MD5_LANES_WAYS]) {
    int n = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    if (have_avx512()) ways[n++] = Md5LanesWay{"avx512", 16, rounds_avx512};
    if (have_avx2()) {
        ways[n++] = Md5LanesWay{"avx2", 16, run_avx2<V8, 2>};
        ways[n++] = Md5LanesWay{"avx2, 8 lanes", 8, run_avx2<V8, 1>};
    }
#endif
    ways[n++] = Md5LanesWay{"vector", 16, run<V4, 4>};
    ways[n++] = Md5LanesWay{"vector, 8 lanes", 8, run<V4, 2>};
    ways[n++] = Md5LanesWay{"vector, 4 lanes", 4, run<V4, 1>};
    return n;
}
