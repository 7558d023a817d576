// Float-to-integer conversions that clamp to the target's range instead of
// overflowing (NaN gives 0): values taken from a raw file are not trusted.
#ifndef KALVENOR_SATURATE_H
#define KALVENOR_SATURATE_H

#include <cstdint>

// Truncates toward zero into [INT32_MIN, INT32_MAX].
inline int32_t sat_i32(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return (int32_t)v;
}

// Truncates toward zero into [0, UINT32_MAX].
inline uint32_t sat_u32(double v) {
    if (!(v > 0)) return 0;
    if (v >= 4294967295.0) return UINT32_MAX;
    return (uint32_t)v;
}

// Truncates toward zero into [0, 65535].
inline uint32_t sat_u16(double v) {
    if (!(v > 0)) return 0;
    if (v >= 65535.0) return 65535;
    return (uint32_t)v;
}

#endif
