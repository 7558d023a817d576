// The binned sRGB preview: one CFA repeat tile per bin through the shared
// colour pipeline, a row of bins at a time.
#include "picture/small_preview.h"

#include <cstdlib>
#include <cstring>

#include "core/message.h"
#include "core/plan.h"
#include "core/pattern_math.h"
#include "core/progress.h"
#include "core/raw_view.h"
#include "picture/colour_pipeline.h"


uint32_t small_preview_bin_size(int width, int height, int cfa_rows, int cfa_cols) {
    if (width <= 0 || height <= 0 || cfa_rows <= 0 || cfa_cols <= 0) return 0;
    unsigned s = (unsigned)(width > height ? width : height);
    unsigned b0 = (s + 255) / 256;
    unsigned l = (unsigned)pattern_lcm(cfa_rows, cfa_cols);
    unsigned b = ((b0 + l - 1) / l) * l;
    if (b < l) b = l;
    if (b > (unsigned)width || b > (unsigned)height) return 0;
    return b;
}

// The small preview's end; a JPEG preview, when one is asked for, comes next.
static void report_small_preview_done(Progress *p) {
    if (!p) return;
    report_progress(p, p->small_preview_end,
                    p->small_preview_end < p->preview_end ? p->preview_end : p->write_end);
}

static int small_preview_failure(SmallPreview *out, Progress *p, char *message, int size) {
    out->width = 0;
    out->height = 0;
    out->pixels = nullptr;
    report_small_preview_done(p);
    msg_put(message, size, "Not enough memory to create the preview",
            "プレビュー作成用のメモリが足りません");
    return 5;
}

namespace {

// One repeat tile's cells as offsets from its top-left sample, grouped by
// colour, and their black levels at each phase of the black pattern against
// the bins: the lookups and remainders of Black(y, x) and Colour(y, x) are
// made once per preview row, not once per sample.
struct BinCells {
    int cells;                   // cfa_rows * cfa_cols, at most 64
    int first[4];                // the cells of colour c: first[c] .. first[c + 1] - 1
    size_t offset[64];           // from the tile's top-left sample
    int cell_row[64], cell_col[64];
    int cell_at[8][8];           // the cell of (row, column) in the tile
    int phases;                  // bins until the black pattern's columns repeat
    bool sixteen_bit_black;      // every level from 0 to 65535
    int32_t black[24 * 64];      // black[p * cells + k]: cell k of a bin in phase p
};

void bin_cells_init(BinCells *bc, const DngPlan *plan, const RawView &view, uint32_t b) {
    bc->cells = 0;
    for (int colour = 0; colour < 3; ++colour) {
        bc->first[colour] = bc->cells;
        for (int r = 0; r < plan->cfa_rows; ++r)
            for (int c = 0; c < plan->cfa_cols; ++c) {
                if (plan->cfa[r][c] != colour) continue;
                int k = bc->cells++;
                bc->offset[k] = (size_t)r * view.pitch + (size_t)c;
                bc->cell_row[k] = r;
                bc->cell_col[k] = c;
                bc->cell_at[r][c] = k;
            }
    }
    bc->first[3] = bc->cells;
    // Bin px starts at column px * b: its phase in the black pattern's
    // columns repeats every black_cols / gcd(b, black_cols) bins.
    const int bcols = plan->black_cols;
    bc->phases = bcols / pattern_gcd((int)b, bcols);
    bc->sixteen_bit_black = true;
    for (int i = 0; i < plan->black_rows * bcols; ++i)
        if (plan->black[i] > 65535) bc->sixteen_bit_black = false;
}

// The black levels of the bins of the preview row whose top sample row is y0.
void bin_cells_row(BinCells *bc, const DngPlan *plan, uint32_t b, uint32_t y0) {
    const int brows = plan->black_rows, bcols = plan->black_cols;
    for (int p = 0; p < bc->phases; ++p) {
        const uint32_t x0 = (uint32_t)p * b;
        for (int k = 0; k < bc->cells; ++k) {
            uint32_t r = (y0 + (uint32_t)bc->cell_row[k]) % (uint32_t)brows;
            uint32_t c = (x0 + (uint32_t)bc->cell_col[k]) % (uint32_t)bcols;
            bc->black[p * bc->cells + k] = (int32_t)plan->black[r * (uint32_t)bcols + c];
        }
    }
}

// Adds max(Sample - black, 0) of n samples `step` apart to n sums
// `plane_step` apart. Kept out of line: inlined into the loops around it,
// its pointers and counters end up on the stack and it runs half as fast.
__attribute__((noinline)) void add_cell(const uint16_t *samples, size_t step, int32_t black,
                                        uint32_t *plane, size_t plane_step, uint32_t n) {
    for (; n > 0; --n, samples += step, plane += plane_step) {
        int32_t d = (int32_t)*samples - black;
        *plane += (uint32_t)(d > 0 ? d : 0);
    }
}

// The same for both cells of a two-column tile row when the bins are the
// tiles themselves (bins of 2): n pairs of samples side by side, eight
// samples a turn. Black levels from 0 to 65535.
void add_pairs(const uint16_t *samples, int32_t black0, int32_t black1, uint32_t *plane0,
               uint32_t *plane1, uint32_t n) {
    uint32_t i = 0;
#if defined(__GNUC__)
    typedef uint16_t U16x8 __attribute__((vector_size(16)));
    typedef uint32_t U32x4 __attribute__((vector_size(16)));
    const uint16_t k0 = (uint16_t)black0, k1 = (uint16_t)black1;
    const U16x8 k = {k0, k1, k0, k1, k0, k1, k0, k1};
    for (; i + 4 <= n; i += 4) {
        U16x8 a;
        memcpy(&a, samples + 2 * (size_t)i, sizeof a);
        U16x8 d = (a - k) & (U16x8)(a > k);
        U32x4 even = __builtin_convertvector(__builtin_shufflevector(d, d, 0, 2, 4, 6), U32x4);
        U32x4 odd = __builtin_convertvector(__builtin_shufflevector(d, d, 1, 3, 5, 7), U32x4);
        U32x4 p0, p1;
        memcpy(&p0, plane0 + i, sizeof p0);
        memcpy(&p1, plane1 + i, sizeof p1);
        p0 += even;
        p1 += odd;
        memcpy(plane0 + i, &p0, sizeof p0);
        memcpy(plane1 + i, &p1, sizeof p1);
    }
#endif
    add_cell(samples + 2 * (size_t)i, 2, black0, plane0 + i, 1, n - i);
    add_cell(samples + 2 * (size_t)i + 1, 2, black1, plane1 + i, 1, n - i);
}

// Per colour, the sums of max(Sample - Black, 0) over the first repeat
// tile of each of the row's pw bins, into three planes of pw: cell by cell
// and phase by phase, so that the black level is the same along each run.
void bin_row_sums(const BinCells *bc, const DngPlan *plan, size_t pitch, const uint16_t *row,
                  uint32_t b, uint32_t pw, uint32_t *sums) {
    memset(sums, 0, sizeof(uint32_t) * 3 * (size_t)pw);
    const uint32_t phases = (uint32_t)bc->phases;
    if (b == 2 && plan->cfa_cols == 2 && phases == 1 && bc->sixteen_bit_black &&
        bc->cells == 2 * plan->cfa_rows) {
        for (int r = 0; r < plan->cfa_rows; ++r) {
            const int k0 = bc->cell_at[r][0], k1 = bc->cell_at[r][1];
            add_pairs(row + (size_t)r * pitch, bc->black[k0], bc->black[k1],
                      sums + (size_t)plan->cfa[r][0] * pw, sums + (size_t)plan->cfa[r][1] * pw, pw);
        }
        return;
    }
    for (int colour = 0; colour < 3; ++colour) {
        uint32_t *plane = sums + (size_t)colour * pw;
        for (int k = bc->first[colour]; k < bc->first[colour + 1]; ++k) {
            for (uint32_t p = 0; p < phases && p < pw; ++p) {
                uint32_t n = (pw - p + phases - 1) / phases;
                add_cell(row + bc->offset[k] + (size_t)p * b, (size_t)b * phases,
                         bc->black[p * bc->cells + k], plane + p, phases, n);
            }
        }
    }
}

}  // namespace

int small_preview_render(const LibRaw *processor, const DngPlan *plan, SmallPreview *out, char *message,
                   int size, Progress *progress) {
    out->width = 0;
    out->height = 0;
    out->pixels = nullptr;
    uint32_t b = small_preview_bin_size(plan->width, plan->height, plan->cfa_rows, plan->cfa_cols);
    if (b == 0) return small_preview_failure(out, progress, message, size);
    ColourPipeline colour;
    if (colour_pipeline_init(&colour, processor, plan) != 0) return small_preview_failure(out, progress, message, size);

    uint32_t pw = (uint32_t)plan->width / b;
    uint32_t ph = (uint32_t)plan->height / b;
    uint8_t *pixels = (uint8_t *)malloc((size_t)pw * ph * 3);
    BinCells *cells = (BinCells *)malloc(sizeof(BinCells));
    uint32_t *sums = (uint32_t *)malloc(sizeof(uint32_t) * 3 * (size_t)pw);
    if (!pixels || !cells || !sums) {
        free(pixels);
        free(cells);
        free(sums);
        return small_preview_failure(out, progress, message, size);
    }

    RawView view = raw_view_of(processor);
    bin_cells_init(cells, plan, view, b);
    for (uint32_t py = 0; py < ph; ++py) {
        const uint32_t y0 = py * b;
        bin_cells_row(cells, plan, b, y0);
        bin_row_sums(cells, plan, view.pitch, view.origin + (size_t)y0 * view.pitch, b, pw, sums);
        colour_encode_sums(&colour, sums, pw, pixels + (size_t)py * pw * 3);
    }
    free(cells);
    free(sums);
    out->width = pw;
    out->height = ph;
    out->pixels = pixels;
    report_small_preview_done(progress);
    return 0;
}

int small_preview_copy(const RgbImage *picture, SmallPreview *out, char *message, int size,
                       Progress *progress) {
    out->width = 0;
    out->height = 0;
    out->pixels = nullptr;
    size_t bytes = (size_t)picture->width * picture->height * 3;
    uint8_t *pixels = (uint8_t *)malloc(bytes ? bytes : 1);
    if (!pixels) return small_preview_failure(out, progress, message, size);
    memcpy(pixels, picture->pixels, bytes);
    out->width = picture->width;
    out->height = picture->height;
    out->pixels = pixels;
    report_small_preview_done(progress);
    return 0;
}

void small_preview_free(SmallPreview *preview) {
    if (!preview) return;
    free(preview->pixels);
    preview->pixels = nullptr;
    preview->width = 0;
    preview->height = 0;
}
