// The binned sRGB preview: one CFA repeat tile per bin through the shared
// colour pipeline.
#include "dng/preview.h"

#include <cstdlib>

#include "core/message.h"
#include "core/plan.h"
// LibRaw's own typedef progress_callback clashes with the variable of that
// name declared by progress.h; this file does not use the variable.
#include "core/pattern_math.h"
#include "core/progress.h"
#include "dng/preview_colour.h"
#include "dng/raw_view.h"


uint32_t preview_bin_size(int width, int height, int cfa_rows, int cfa_cols) {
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
static void report_small_preview_done(void) {
    report_progress(small_preview_end, small_preview_end < preview_end ? preview_end : write_end);
}

static int preview_failure(Preview *out, char *message, int size) {
    out->width = 0;
    out->height = 0;
    out->pixels = nullptr;
    report_small_preview_done();
    msg_put(message, size, "Not enough memory to create the preview",
            "プレビュー作成用のメモリが足りません");
    return 5;
}

int render_preview(const LibRaw *processor, const DngPlan *plan, Preview *out, char *message,
                   int size) {
    out->width = 0;
    out->height = 0;
    out->pixels = nullptr;
    uint32_t b = preview_bin_size(plan->width, plan->height, plan->cfa_rows, plan->cfa_cols);
    if (b == 0) return preview_failure(out, message, size);
    PreviewColour colour;
    if (preview_colour_init(&colour, processor, plan) != 0) return preview_failure(out, message, size);

    uint32_t pw = (uint32_t)plan->width / b;
    uint32_t ph = (uint32_t)plan->height / b;
    uint8_t *pixels = (uint8_t *)malloc((size_t)pw * ph * 3);
    if (!pixels) return preview_failure(out, message, size);

    RawView view = raw_view_of(processor);
    uint8_t *p = pixels;
    for (uint32_t py = 0; py < ph; ++py) {
        for (uint32_t px = 0; px < pw; ++px, p += 3) {
            float v[3];
            preview_tile_value(&colour, view, plan, (int)(py * b), (int)(px * b), v);
            preview_encode(&colour, v, p);
        }
    }
    out->width = pw;
    out->height = ph;
    out->pixels = pixels;
    report_small_preview_done();
    return 0;
}

void preview_free(Preview *preview) {
    if (!preview) return;
    free(preview->pixels);
    preview->pixels = nullptr;
    preview->width = 0;
    preview->height = 0;
}
