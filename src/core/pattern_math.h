// Repeat-pattern arithmetic shared by plan preparation, the preview and the
// demosaic.
#ifndef KALVENOR_PATTERN_MATH_H
#define KALVENOR_PATTERN_MATH_H

// Greatest common divisor by Euclid's algorithm; a and b positive.
inline int pattern_gcd(int a, int b) {
    while (b != 0) {
        int t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// Least common multiple, computed as a / gcd * b; a and b positive.
inline int pattern_lcm(int a, int b) { return a / pattern_gcd(a, b) * b; }

#endif
