// Integers as file bytes, whatever the host's byte order: big-endian, as
// kalvenor writes everything, or in the order a TIFF header names. No
// pointer needs alignment.
#ifndef KALVENOR_BYTE_ORDER_H
#define KALVENOR_BYTE_ORDER_H

#include <cstdint>
#include <cstring>

// A TIFF header's byte-order mark read as a 16-bit value of either order
// ("II" or "MM"), as LibRaw also reports a file's order.
enum : unsigned { ORDER_II = 0x4949, ORDER_MM = 0x4D4D };

// The low 16 bits of v, high byte first, in one store.
inline void be_put16(uint8_t *p, uint32_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint16_t be = __builtin_bswap16((uint16_t)v);
    memcpy(p, &be, 2);
#elif defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    uint16_t be = (uint16_t)v;
    memcpy(p, &be, 2);
#else
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
#endif
}

inline void be_put32(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

inline uint32_t be_get16(const uint8_t *p) { return (uint32_t)p[0] << 8 | p[1]; }

inline uint32_t be_get32(const uint8_t *p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

inline uint32_t le_get16(const uint8_t *p) { return (uint32_t)p[1] << 8 | p[0]; }

inline uint32_t le_get32(const uint8_t *p) {
    return (uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
}

// In the order of a mark: little-endian for ORDER_II, big-endian otherwise.
inline uint32_t order_get16(const uint8_t *p, unsigned order) {
    return order == ORDER_II ? le_get16(p) : be_get16(p);
}

inline uint32_t order_get32(const uint8_t *p, unsigned order) {
    return order == ORDER_II ? le_get32(p) : be_get32(p);
}

#endif
