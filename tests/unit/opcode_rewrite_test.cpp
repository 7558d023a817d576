// Opcode lists moved from a whole image onto a window of it: rectangles,
// points and tables shifted and clipped, Bayer phases and relative positions
// turned to the window, what cannot follow left out or the list given up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dng_opcodes.h"
#include "meta/opcode_rewrite.h"

namespace {

// Rows 3..13 and columns 5..25 of a 20 x 30 image: an odd corner.
const OpcodeWindow kWindow = {20, 30, 3, 5, 10, 20};

// The rewritten list; "" when it cannot be kept.
std::string rewritten(const std::string &list) {
    // The call is told no capacity for `out`: the source's own size is the limit, so a rewrite may
    // drop or shorten opcodes but must not lengthen the list.
    std::string out(list.size(), '\0');
    uint32_t n = opcode_list_rewrite(reinterpret_cast<const uint8_t *>(list.data()), (uint32_t)list.size(),
                                     &kWindow, reinterpret_cast<uint8_t *>(&out[0]));
    return out.substr(0, n);
}

// Each value is its own index and `to` is left out, so a clipped table shows which entries
// survived: steps(2, 9) holds 2 to 8.
std::vector<float> steps(int from, int to) {
    std::vector<float> v;
    for (int i = from; i < to; i++) v.push_back((float)i);
    return v;
}

}  // namespace

// The window's corner, row 3 and column 5, is odd both ways, so phase p becomes p ^ 3: 0 turns to
// 3, 1 to 2. The pitch-3 table covers columns 0, 3 ... 27; those within 5..25 are 6 to 24, entries
// 2 to 8, and the first lands on column 6 - 5 = 1. Gain-map spacing is a fraction of the image, so
// it grows by 20/10 and 30/20, while origin 0 moves to -3/10 and -5/20.
TEST(OpcodeRewrite, MovesOntoTheWindow) {
    struct Case {
        const char *name;
        std::vector<std::string> source, want;
    } cases[] = {
        {"bayer phases follow the odd corner", {op_bad_constant(0, 0), op_bad_constant(0, 1)},
         {op_bad_constant(0, 3), op_bad_constant(0, 2)}},
        {"points and rectangles outside are dropped, crossing ones clipped",
         {op_bad_list(2, {{3, 5}, {2, 5}, {12, 24}, {13, 5}}, {{0, 0, 5, 7}, {14, 0, 20, 30}})},
         {op_bad_list(1, {{0, 0}, {9, 19}}, {{0, 0, 2, 2}})}},
        {"a per-column table with a pitch loses the columns cut off",
         {op_per_line(11, {0, 0, 20, 30, 1, 3}, steps(0, 10))},
         {op_per_line(11, {0, 1, 10, 20, 1, 3}, steps(2, 9))}},
        {"a per-row table starting in the margin",
         {op_per_line(12, {1, 6, 8, 7, 2, 1}, steps(0, 4))},
         {op_per_line(12, {0, 1, 5, 2, 2, 1}, steps(1, 4))}},
        {"gain-map positions relative to the window",
         {op_gain_map({0, 0, 20, 30}, 0.5, 0.5, 0, 0)},
         {op_gain_map({0, 0, 10, 20}, 1, 0.75, -0.3, -0.25)}},
        {"an area wholly outside changes nothing there", {op_polynomial({0, 0, 3, 30}, {1, 2})}, {}},
        {"a trim", {op_trim(2, 4, 15, 30)}, {op_trim(0, 0, 10, 20)}},
        {"an optional warp is left out", {op_warp(1), op_bad_constant(0, 3)}, {op_bad_constant(0, 0)}},
        {"an optional opcode unknown", {opcode(99, "xy", 1)}, {}},
        {"an empty list", {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(rewritten(opcode_list(c.source)) == opcode_list(c.want));
    }
}

TEST(OpcodeRewrite, GivesUpWhatCannotBeKeptValid) {
    std::string bad_count = opcode_list({op_bad_constant(0, 0)});
    // The count is the list's first four bytes, high byte first, so this low byte now promises two
    // opcodes where one follows.
    bad_count[3] = 2;
    std::string long_params = opcode_list({op_bad_constant(0, 0)});
    // After the 4-byte count, bytes 12 to 15 of an opcode hold its parameter size. The true size
    // is 8, so 9 reaches one byte past the list.
    long_params[4 + 15] = 9;
    // Twenty rows at pitch 1 need 20 values, and 19 are given.
    std::string wrong_table = opcode_list({op_per_line(10, {0, 0, 20, 30, 1, 1}, steps(0, 19))});
    const struct {
        const char *name;
        std::string list;
    } cases[] = {
        {"a required warp", opcode_list({op_warp(0)})},
        {"a required opcode unknown", opcode_list({opcode(99, "")})},
        {"a trim outside the window", opcode_list({op_trim(0, 0, 2, 30)})},
        {"more opcodes counted than present", bad_count},
        {"parameters past the list", long_params},
        {"a table of the wrong length", wrong_table},
        {"bytes after the last opcode", opcode_list({op_bad_constant(0, 0)}) + "x"},
        {"a phase out of range", opcode_list({op_bad_constant(0, 4)})},
        {"no count", std::string("\0\0", 2)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rewritten(c.list), "");
    }
}
