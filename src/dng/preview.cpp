// The binned sRGB preview: one CFA repeat tile per bin, white-balanced,
// converted with LibRaw's camera-to-sRGB matrix and encoded through a table.
#include "dng/preview.h"

#include <cmath>
#include <cstdlib>

#include "core/message.h"
#include "core/plan.h"
// LibRaw's own typedef progress_callback clashes with the variable of that
// name declared by progress.h; this file does not use the variable.
#include "core/pattern_math.h"
#include "core/progress.h"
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

void preview_srgb_table(uint8_t table[4096]) {
    for (int i = 0; i < 4096; ++i) {
        double v = i / 4095.0;
        double e = v <= 0.0031308 ? 12.92 * v : 1.055 * pow(v, 1.0 / 2.4) - 0.055;
        table[i] = (uint8_t)(int)(e * 255.0 + 0.5);
    }
}

// One preview pixel from the repeat tile whose top-left sample is (y0, x0).
static void render_pixel(const RawView &view, const DngPlan *plan, const float rgb_cam[3][4],
                         float range, const uint8_t table[4096], int y0, int x0, uint8_t *rgb) {
    float sum[3] = {0.0f, 0.0f, 0.0f};
    float n[3] = {0.0f, 0.0f, 0.0f};
    for (int y = y0; y < y0 + plan->cfa_rows; ++y) {
        for (int x = x0; x < x0 + plan->cfa_cols; ++x) {
            int c = plan_colour(plan, y, x);
            int32_t d = (int32_t)raw_sample(view, y, x) - (int32_t)plan_black(plan, y, x);
            if (d < 0) d = 0;
            sum[c] += (float)d;
            n[c] += 1.0f;
        }
    }
    float v[3];
    for (int c = 0; c < 3; ++c) {
        if (n[c] == 0.0f) {
            v[c] = 0.0f;
            continue;
        }
        float mean = sum[c] / n[c];
        float scaled = mean / range;
        v[c] = scaled * plan->preview_mul[c];
        if (v[c] > 1.0f) v[c] = 1.0f;
    }
    for (int k = 0; k < 3; ++k) {
        float o = std::fmaf(rgb_cam[k][0], v[0], 0.0f);
        o = std::fmaf(rgb_cam[k][1], v[1], o);
        o = std::fmaf(rgb_cam[k][2], v[2], o);
        // A NaN from a broken matrix lands on 0 like a negative value.
        int index = 0;
        if (o >= 0.0f) index = (int)std::fmaf(o < 1.0f ? o : 1.0f, 4095.0f, 0.5f);
        rgb[k] = table[index];
    }
}

static int preview_failure(Preview *out, char *message, int size) {
    out->width = 0;
    out->height = 0;
    out->pixels = nullptr;
    report_progress(preview_end, 1000);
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
    // A black level at or above white would give an empty or wrapped range.
    if (plan->white <= plan->black[0]) return preview_failure(out, message, size);
    float range = (float)(plan->white - plan->black[0]);

    uint8_t table[4096];
    preview_srgb_table(table);

    uint32_t pw = (uint32_t)plan->width / b;
    uint32_t ph = (uint32_t)plan->height / b;
    uint8_t *pixels = (uint8_t *)malloc((size_t)pw * ph * 3);
    if (!pixels) return preview_failure(out, message, size);

    RawView view = raw_view_of(processor);
    const float(*rgb_cam)[4] = processor->imgdata.color.rgb_cam;
    uint8_t *p = pixels;
    for (uint32_t py = 0; py < ph; ++py) {
        for (uint32_t px = 0; px < pw; ++px, p += 3)
            render_pixel(view, plan, rgb_cam, range, table, (int)(py * b), (int)(px * b), p);
    }
    out->width = pw;
    out->height = ph;
    out->pixels = pixels;
    report_progress(preview_end, 1000);
    return 0;
}

void preview_free(Preview *preview) {
    if (!preview) return;
    free(preview->pixels);
    preview->pixels = nullptr;
    preview->width = 0;
    preview->height = 0;
}
