/*
 * Checks how missing colours are filled in from neighbouring samples, first in the tables and then
 * in the finished rows. Tests make a plan from a small colour pattern, adjust its black levels,
 * build the neighbour tables and only then ask for rows, in that order. The tables are compared
 * with lists written by hand, and the rows with a slow second computation that uses no tables and
 * no scratch memory, so an error in either shortcut shows up as a difference.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/plan.h"
#include "picture/demosaic.h"
#include "fake_raw.h"

namespace {



const Pattern kSixBySix = {6, 6, "GBGGRG" "RGRBGB" "GBGGRG" "GRGGBG" "BGBRGR" "GRGGBG"};
const Pattern kBayer = {2, 2, "RGGB"};
// One red in sixteen cells, so from cell (2, 2) the closest reds are two rows and two columns away
// and the search has to widen to radius 2.
const Pattern kLoneRed = {4, 4, "RGGG" "GBGB" "GGGG" "GBGB"};
// Green does not occur at all, which gives an empty list, and the red cell has blue on all eight
// sides, the longest list at radius 1.
const Pattern kNoGreen = {2, 2, "RBBB"};

// Leaves the neighbour tables unbuilt: the caller first changes the black levels it needs and then
// calls build_neighbour_tables().
std::unique_ptr<DngPlan> plan_for(const Pattern &p, int width, int height) {
    std::unique_ptr<DngPlan> plan = plan_for_pattern(p, width, height);
    plan->mode = 1;
    plan->white = 65535;
    return plan;
}

struct Entry {
    int dy, dx, weight;
};

struct ListCase {
    const char *what;
    const Pattern *pattern;
    int row, col, colour;
    std::vector<Entry> expected;
};

TEST(DemosaicTables, ListsFollowTheNearestSamplesOfEachColour) {
    // The expected entries go row by row and left to right, and are compared by index, so order
    // counts. Offsets wrap around the pattern: for cell (0, 0) of the six-by-six pattern, the red
    // at (-1, 1) is row 5, column 1. Weights are 4 for a direct neighbour, 2 for a diagonal one
    // and 1 at radius 2. A cell's own colour has no list.
    const ListCase cases[] = {
        {"green between reds", &kBayer, 0, 1, 0, {{0, -1, 4}, {0, 1, 4}}},
        {"green between blues", &kBayer, 0, 1, 2, {{-1, 0, 4}, {1, 0, 4}}},
        {"red's blues on diagonals", &kBayer, 0, 0, 2, {{-1, -1, 2}, {-1, 1, 2}, {1, -1, 2}, {1, 1, 2}}},
        {"red's greens", &kBayer, 0, 0, 1, {{-1, 0, 4}, {0, -1, 4}, {0, 1, 4}, {1, 0, 4}}},
        {"own colour", &kBayer, 1, 1, 2, {}},
        {"direct and diagonal", &kSixBySix, 0, 0, 0, {{-1, 1, 2}, {1, 0, 4}}},
        {"direct and diagonal, blue", &kSixBySix, 0, 0, 2, {{0, 1, 4}, {1, -1, 2}}},
        {"radius 2", &kLoneRed, 2, 2, 0, {{-2, -2, 1}, {-2, 2, 1}, {2, -2, 1}, {2, 2, 1}}},
        {"radius 2 from an edge cell", &kLoneRed, 2, 0, 0, {{-2, 0, 1}, {2, 0, 1}}},
        {"colour absent", &kNoGreen, 1, 1, 1, {}},
        {"ring of eight", &kNoGreen, 0, 0, 2,
         {{-1, -1, 2}, {-1, 0, 4}, {-1, 1, 2}, {0, -1, 4}, {0, 1, 4}, {1, -1, 2}, {1, 0, 4}, {1, 1, 2}}},
    };
    for (const ListCase &c : cases) {
        std::unique_ptr<DngPlan> plan = plan_for(*c.pattern, 32, 32);
        build_neighbour_tables(plan.get());
        const NeighbourList &list = plan->neighbours[c.row][c.col][c.colour];
        std::vector<Entry> got;
        for (int i = 0; i < list.count; ++i) got.push_back({list.dy[i], list.dx[i], list.weight[i]});
        ASSERT_EQ(got.size(), c.expected.size()) << c.what;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].dy, c.expected[i].dy) << c.what << " entry " << i;
            EXPECT_EQ(got[i].dx, c.expected[i].dx) << c.what << " entry " << i;
            EXPECT_EQ(got[i].weight, c.expected[i].weight) << c.what << " entry " << i;
        }
    }
}

TEST(DemosaicTables, PositionsOutsideThePatternStayZero) {
    std::unique_ptr<DngPlan> plan = plan_for(kSixBySix, 32, 32);
    build_neighbour_tables(plan.get());
    // The table has room for 8 by 8 cells. Those beyond the pattern's 6 by 6 must keep a count of
    // 0 for each colour.
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
            if (r < 6 && c < 6) continue;
            for (int k = 0; k < 3; ++k) EXPECT_EQ(plan->neighbours[r][c][k].count, 0);
        }
    }
}

// A scratch released at the end of the scope.
struct Scratch {
    DemosaicScratch s;
    explicit Scratch(int width) { EXPECT_EQ(demosaic_scratch_init(&s, width), 0); }
    ~Scratch() { demosaic_scratch_free(&s); }
};

// Row y as demosaic_row writes it, with a guard after the last byte.
std::vector<uint8_t> run_row(FakeRaw &raw, const DngPlan *plan, int y, DemosaicScratch *scratch) {
    // Each pixel takes 6 bytes, three colours of two bytes. The 16 extra bytes keep their filling
    // unless the row is written too far, and are cut off before the row is returned.
    std::vector<uint8_t> out(6 * (size_t)plan->width + 16, 0xA5);
    demosaic_row(raw.processor.get(), plan, scratch, y, out.data());
    for (size_t i = 6 * (size_t)plan->width; i < out.size(); ++i)
        EXPECT_EQ(out[i], 0xA5) << "row " << y << " written past its end";
    out.resize(6 * (size_t)plan->width);
    return out;
}

// Joins two bytes with the high one first: for pixel 3 and colour 0 these are bytes 18 and 19.
unsigned value_at(const std::vector<uint8_t> &row, int x, int colour) {
    return (unsigned)row[6 * x + 2 * colour] << 8 | row[6 * x + 2 * colour + 1];
}

TEST(DemosaicRow, MeanOfTwoDirectNeighboursRoundsHalfUp) {
    struct Case {
        int left, right;  // samples before black subtraction, black 10
        unsigned expected;
    };
    // Black is subtracted before averaging: 11 and 12 become 1 and 2, whose mean 1.5 rounds up to
    // 2. A sample below black counts as 0 and not as negative, so 3 and 15 become 0 and 5 and give
    // 3.
    const Case cases[] = {{11, 12, 2}, {12, 13, 3}, {10, 11, 1}, {14, 14, 4}, {10, 10, 0},
                          {3, 15, 3}, {0, 0, 0}};
    for (const Case &c : cases) {
        std::unique_ptr<DngPlan> plan = plan_for(kBayer, 8, 8);
        plan->black[0] = 10;
        build_neighbour_tables(plan.get());
        FakeRaw raw(8, 8, 1, 3, 5);
        // The filling is far from the values under test, so a wrong neighbour taken into the mean
        // would change the result clearly.
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) raw.at(y, x) = 500;
        // Green (2, 3) between reds (2, 2) and (2, 4); also seen from the
        // bounded path at (0, 1) between (0, 0) and (0, 2).
        raw.at(2, 2) = (uint16_t)c.left;
        raw.at(2, 4) = (uint16_t)c.right;
        raw.at(0, 0) = (uint16_t)c.left;
        raw.at(0, 2) = (uint16_t)c.right;
        Scratch scratch(8);
        EXPECT_EQ(value_at(run_row(raw, plan.get(), 2, &scratch.s), 3, 0), c.expected)
            << c.left << " and " << c.right;
        EXPECT_EQ(value_at(run_row(raw, plan.get(), 0, &scratch.s), 1, 0), c.expected)
            << c.left << " and " << c.right << " at the edge";
    }
}

// Straight from the rules: the neighbours are searched for every pixel, and
// every neighbour is tested against the image bounds.
struct Reference {
    const DngPlan *plan;
    FakeRaw *raw;

    int colour(int y, int x) const {
        // In C++ the remainder of a negative number is negative, and neighbours of row 0 have y =
        // -1. Adding the pattern size and reducing again turns -1 into 5 for six rows.
        int r = ((y % plan->cfa_rows) + plan->cfa_rows) % plan->cfa_rows;
        int c = ((x % plan->cfa_cols) + plan->cfa_cols) % plan->cfa_cols;
        return plan->cfa[r][c];
    }
    // Takes positions inside the image only; value() checks the bounds before it calls this for a
    // neighbour.
    int level(int y, int x) const {
        int d = (int)raw->at(y, x) -
                (int)plan->black[(y % plan->black_rows) * plan->black_cols + x % plan->black_cols];
        return d < 0 ? 0 : d;
    }
    unsigned value(int y, int x, int k) const {
        if (colour(y, x) == k) return (unsigned)level(y, x);
        // Whether a colour is near is decided from the pattern alone, without regard to the image
        // bounds. At an edge the radius therefore stays 1 even if the near samples lie outside,
        // and the search does not widen to make up for them.
        bool near = false;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if ((dy || dx) && colour(y + dy, x + dx) == k) near = true;
        int radius = near ? 1 : 2;
        int S = 0, W = 0;
        for (int dy = -radius; dy <= radius; ++dy)
            for (int dx = -radius; dx <= radius; ++dx) {
                if ((!dy && !dx) || colour(y + dy, x + dx) != k) continue;
                int yy = y + dy, xx = x + dx;
                if (yy < 0 || xx < 0 || yy >= plan->height || xx >= plan->width) continue;
                int d2 = dy * dy + dx * dx;
                // Distances 1 and 2 get the weights 4 and 2. With radius 2 no adjacent cell has
                // the colour, so every sample found has weight 1.
                int w = d2 == 1 ? 4 : d2 == 2 ? 2 : 1;
                S += level(yy, xx) * w;
                W += w;
            }
        // Adding half the weight rounds halves up: levels 1 and 2 with weight 4 each give (12 + 4)
        // / 8 = 2. If no neighbour lies inside the image, the value is 0.
        return W ? (unsigned)((S + W / 2) / W) : 0;
    }
};

struct ImageCase {
    const char *what;
    const Pattern *pattern;
    int width, height;
    int black_rows, black_cols;
};

TEST(DemosaicRow, EveryRowMatchesTheReference) {
    // The black patterns are chosen to fall in and out of step with the colours. With 13 black
    // columns and 6 colour columns the combination repeats only after 78 columns, more than the
    // image is wide. The small sizes leave few pixels or none whose neighbours all lie inside.
    const ImageCase cases[] = {
        {"six by six, black 2x3", &kSixBySix, 40, 34, 2, 3},
        {"six by six, black 6x6", &kSixBySix, 40, 34, 6, 6},
        {"six by six, black 1x1", &kSixBySix, 41, 35, 1, 1},
        {"six by six, black 3x5", &kSixBySix, 43, 31, 3, 5},
        {"six by six, black 4x13 (long period)", &kSixBySix, 40, 34, 4, 13},
        {"six by six, narrow", &kSixBySix, 5, 9, 2, 3},
        {"six by six, too narrow for an interior", &kSixBySix, 4, 6, 2, 3},
        {"bayer", &kBayer, 17, 13, 2, 2},
        {"lone red, radius 2", &kLoneRed, 23, 19, 2, 2},
        {"no green, ring of eight", &kNoGreen, 15, 11, 1, 2},
    };
    // A fixed seed makes each run use the same images, so a failure can be repeated.
    std::mt19937 rng(20240611);
    for (const ImageCase &c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<DngPlan> plan = plan_for(*c.pattern, c.width, c.height);
        plan->black_rows = c.black_rows;
        plan->black_cols = c.black_cols;
        for (int i = 0; i < c.black_rows * c.black_cols; ++i)
            plan->black[i] = 200 + (uint32_t)(rng() % 64);
        plan->white = 4095;
        build_neighbour_tables(plan.get());
        FakeRaw raw(c.width, c.height, 3, 5, 11);
        // One sample in eight is drawn from 0 to 259, around the black levels of 200 to 263, so
        // that values below black occur often enough to test the limit at 0.
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                raw.at(y, x) = (uint16_t)(rng() % 8 == 0 ? rng() % 260 : rng() % 4096);
        Reference ref{plan.get(), &raw};
        // In order, as the writer asks; with rows skipped, repeated and going
        // back; and without a scratch, or with one too narrow for the image.
        std::vector<int> in_order, jumping;
        for (int y = 0; y < c.height; ++y) in_order.push_back(y);
        // The remainder keeps the row numbers valid for the lowest image, which has only 6 rows.
        for (int y : {3, 3, 0, 7, 6, 5, 9, 10, 2, 1}) jumping.push_back(y % c.height);
        for (int y = c.height - 1; y >= 0; y -= 2) jumping.push_back(y);
        Scratch wide(c.width + 9), narrow(c.width - 1);
        const struct {
            const char *order;
            const std::vector<int> *rows;
            DemosaicScratch *scratch;
        } runs[] = {{"in order", &in_order, &wide.s},
                    {"out of order", &jumping, &wide.s},
                    {"again in order", &in_order, &wide.s},
                    {"no scratch", &in_order, nullptr},
                    {"narrow scratch", &jumping, &narrow.s}};
        // The wide scratch is handed from one run to the next without a new init, so rows
        // remembered from the previous order and image position must not leak into the results.
        for (const auto &run : runs) {
            SCOPED_TRACE(run.order);
            for (int y : *run.rows) {
                std::vector<uint8_t> row = run_row(raw, plan.get(), y, run.scratch);
                for (int x = 0; x < c.width; ++x)
                    for (int k = 0; k < 3; ++k)
                        ASSERT_EQ(value_at(row, x, k), ref.value(y, x, k))
                            << "y " << y << " x " << x << " colour " << k;
            }
        }
    }
}

TEST(DemosaicRow, FullRangeSamplesKeepSixteenBits) {
    std::unique_ptr<DngPlan> plan = plan_for(kSixBySix, 12, 12);
    build_neighbour_tables(plan.get());
    FakeRaw raw(12, 12, 0, 0, 0);
    // A weighted sum of such samples far exceeds 16 bits: four direct neighbours give 16 * 65535 =
    // 1048560. The mean must still come out as exactly 65535, at the edges too.
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x) raw.at(y, x) = 65535;
    Scratch scratch(12);
    for (int y = 0; y < 12; ++y) {
        std::vector<uint8_t> row = run_row(raw, plan.get(), y, &scratch.s);
        for (int x = 0; x < 12; ++x)
            for (int k = 0; k < 3; ++k) ASSERT_EQ(value_at(row, x, k), 65535u) << y << "," << x;
    }
}

}  // namespace
