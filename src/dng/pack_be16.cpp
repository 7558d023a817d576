// Sixteen samples a turn swap their bytes in two vectors (one with AVX2,
// chosen at run time); the compiler's vector extensions map them onto SSE2
// on x86-64 and onto NEON elsewhere. The tail goes byte by byte.
#include "dng/pack_be16.h"

#include <cstring>

namespace {

void pack_bytes(const uint16_t *samples, size_t n, uint8_t *out) {
    for (size_t x = 0; x < n; x++) {
        out[2 * x] = (uint8_t)(samples[x] >> 8);
        out[2 * x + 1] = (uint8_t)samples[x];
    }
}

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__

void pack_native(const uint16_t *samples, size_t n, uint8_t *out) { memcpy(out, samples, 2 * n); }

#elif defined(__GNUC__)

typedef uint16_t U16x8 __attribute__((vector_size(16)));
typedef uint16_t U16x16 __attribute__((vector_size(32)));

// Always inlined, so that it is compiled for the instruction set of the
// function it lands in; the loads and stores go through memcpy, as the
// buffers need no alignment.
template <typename V>
__attribute__((always_inline)) inline size_t swap_lanes(const uint16_t *samples, size_t n,
                                                        uint8_t *out) {
    const size_t per = sizeof(V) / 2;
    size_t x = 0;
    for (; x + 2 * per <= n; x += 2 * per) {
        V a, b;
        memcpy(&a, samples + x, sizeof a);
        memcpy(&b, samples + x + per, sizeof b);
        a = (V)((a << 8) | (a >> 8));
        b = (V)((b << 8) | (b >> 8));
        memcpy(out + 2 * x, &a, sizeof a);
        memcpy(out + 2 * x + sizeof a, &b, sizeof b);
    }
    return x;
}

void pack_vector(const uint16_t *samples, size_t n, uint8_t *out) {
    size_t x = swap_lanes<U16x8>(samples, n, out);
    pack_bytes(samples + x, n - x, out + 2 * x);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void pack_avx2(const uint16_t *samples, size_t n, uint8_t *out) {
    size_t x = swap_lanes<U16x16>(samples, n, out);
    pack_bytes(samples + x, n - x, out + 2 * x);
}

bool have_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

#endif

}  // namespace

void pack_be16(const uint16_t *samples, size_t n, uint8_t *out) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    pack_native(samples, n, out);
#elif defined(__GNUC__)
#if defined(__x86_64__)
    if (have_avx2()) return pack_avx2(samples, n, out);
#endif
    pack_vector(samples, n, out);
#else
    pack_bytes(samples, n, out);
#endif
}

int pack_be16_ways(PackWay ways[4]) {
    int n = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    ways[n++] = PackWay{"native", pack_native};
#elif defined(__GNUC__)
#if defined(__x86_64__)
    if (have_avx2()) ways[n++] = PackWay{"avx2", pack_avx2};
#endif
    ways[n++] = PackWay{"vector", pack_vector};
#endif
    ways[n++] = PackWay{"bytes", pack_bytes};
    return n;
}
