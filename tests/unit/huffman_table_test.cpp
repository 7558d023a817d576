// Huffman tables of the encoder: a hand-worked table, and for many count
// sets the properties every decoder relies on (lengths within 16 bits, a
// prefix-free canonical code with room left for the all-ones code, a code
// for exactly the categories that occur) and a length no worse than an
// unlimited Huffman code's where the limit does not bind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <queue>
#include <random>
#include <vector>

#include "ljpeg/huffman_table.h"

namespace {

uint64_t coded_bits(const HuffTable &t, const uint32_t counts[HUFF_CATEGORIES]) {
    uint64_t bits = 0;
    for (int c = 0; c < HUFF_CATEGORIES; c++) bits += (uint64_t)counts[c] * t.length[c];
    return bits;
}

// Length of an unlimited Huffman code over the counts and the reserved entry.
uint64_t unlimited_bits(const uint32_t counts[HUFF_CATEGORIES]) {
    std::priority_queue<uint64_t, std::vector<uint64_t>, std::greater<uint64_t>> q;
    for (int c = 0; c < HUFF_CATEGORIES; c++)
        if (counts[c]) q.push(counts[c]);
    q.push(1);
    uint64_t total = 0;
    while (q.size() > 1) {
        uint64_t a = q.top(); q.pop();
        uint64_t b = q.top(); q.pop();
        total += a + b;
        q.push(a + b);
    }
    return total - 0;  // includes the reserved entry's share
}

void expect_valid(const HuffTable &t, const uint32_t counts[HUFF_CATEGORIES]) {
    int coded = 0, listed = 0;
    for (int l = 1; l <= 16; l++) listed += t.bits[l];
    EXPECT_EQ(listed, t.value_count);
    std::vector<bool> seen(HUFF_CATEGORIES, false);
    for (int i = 0; i < t.value_count; i++) {
        ASSERT_LT(t.values[i], HUFF_CATEGORIES);
        EXPECT_FALSE(seen[t.values[i]]) << "listed twice";
        seen[t.values[i]] = true;
    }
    double kraft = 0;
    for (int c = 0; c < HUFF_CATEGORIES; c++) {
        EXPECT_EQ(counts[c] != 0, t.length[c] != 0) << "category " << c;
        EXPECT_EQ(seen[c], t.length[c] != 0) << "category " << c;
        EXPECT_LE(t.length[c], 16);
        if (!t.length[c]) continue;
        coded++;
        kraft += 1.0 / (1 << t.length[c]);
        EXPECT_NE(t.code[c], (1u << t.length[c]) - 1) << "all-ones code for " << c;
        for (int o = 0; o < HUFF_CATEGORIES; o++) {
            if (o == c || !t.length[o] || t.length[o] < t.length[c]) continue;
            EXPECT_NE(t.code[o] >> (t.length[o] - t.length[c]), t.code[c])
                << c << " is a prefix of " << o;
        }
    }
    EXPECT_EQ(coded, t.value_count);
    if (coded) {
        EXPECT_LT(kraft, 1.0);
    }
}

}  // namespace

TEST(HuffmanTable, HandWorkedTable) {
    // Categories 1 and 2 once each, and the reserved entry: 1 gets "0", 2
    // gets "10", "11" stays free.
    uint32_t counts[HUFF_CATEGORIES] = {0, 1, 1};
    HuffTable t;
    huff_build(counts, &t);
    EXPECT_EQ(t.bits[1], 1);
    EXPECT_EQ(t.bits[2], 1);
    ASSERT_EQ(t.value_count, 2);
    EXPECT_EQ(t.values[0], 1);
    EXPECT_EQ(t.values[1], 2);
    EXPECT_EQ(t.length[1], 1);
    EXPECT_EQ(t.code[1], 0u);
    EXPECT_EQ(t.length[2], 2);
    EXPECT_EQ(t.code[2], 2u);
    uint8_t bytes[40];
    ASSERT_EQ(huff_table_bytes(&t, 1, bytes), 19);
    const uint8_t want[19] = {1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2};
    EXPECT_EQ(memcmp(bytes, want, 19), 0);

    // One category alone still gets a one-bit code.
    uint32_t single[HUFF_CATEGORIES] = {5000};
    huff_build(single, &t);
    EXPECT_EQ(t.length[0], 1);
    EXPECT_EQ(t.code[0], 0u);
    EXPECT_EQ(t.value_count, 1);
    uint32_t none[HUFF_CATEGORIES] = {};
    huff_build(none, &t);
    EXPECT_EQ(t.value_count, 0);
}

TEST(HuffmanTable, PropertiesOverManyCountSets) {
    std::mt19937 rng(7);
    std::vector<std::vector<uint32_t>> sets;
    // Fibonacci counts make an unlimited code 17 levels deep: the limit binds.
    std::vector<uint32_t> fib(HUFF_CATEGORIES);
    fib[0] = fib[1] = 1;
    for (int i = 2; i < HUFF_CATEGORIES; i++) fib[i] = fib[i - 1] + fib[i - 2];
    sets.push_back(fib);
    std::vector<uint32_t> skewed(HUFF_CATEGORIES);
    for (int i = 0; i < HUFF_CATEGORIES; i++) skewed[i] = 1u << std::min(i * 2, 31);
    sets.push_back(skewed);
    sets.push_back(std::vector<uint32_t>(HUFF_CATEGORIES, 65536));
    for (int n = 0; n < 400; n++) {
        std::vector<uint32_t> c(HUFF_CATEGORIES);
        int kind = n % 3;
        for (int i = 0; i < HUFF_CATEGORIES; i++) {
            uint32_t r = rng();
            c[i] = kind == 0 ? r % 100 : kind == 1 ? (r % 4 ? 0 : r % 1000000) : (r >> (r % 32));
        }
        sets.push_back(c);
    }
    for (const auto &c : sets) {
        HuffTable t;
        huff_build(c.data(), &t);
        expect_valid(t, c.data());
        // Where no code would need more than 16 bits, nothing is lost to the limit.
        int max_length = 0;
        for (int i = 0; i < HUFF_CATEGORIES; i++) max_length = std::max<int>(max_length, t.length[i]);
        if (max_length < 16) {
            EXPECT_LE(coded_bits(t, c.data()), unlimited_bits(c.data()));
        }
        HuffTable again;
        huff_build(c.data(), &again);
        EXPECT_EQ(memcmp(&t, &again, sizeof t), 0) << "the same counts give the same table";
    }
}
