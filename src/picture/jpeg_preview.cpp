/*
 * Makes a JPEG preview by handing jpeg_encode_rows a callback that supplies one row at a time. One
 * route renders the rows from raw data through ScaledRender, the other copies them from a finished
 * RgbImage. Each callback gets its source and the optional progress through a context struct on
 * the caller's stack, which lives as long as the encoding call. Both routes empty the output first
 * and end in 0, or in 5 with a message.
 */
#include "picture/jpeg_preview.h"

#include <cstring>

#include "core/message.h"
#include "core/plan.h"
#include "core/progress.h"
#include "core/settings.h"
#include "picture/scaled_render.h"

namespace {

struct Rows {
    ScaledRender *render;
    uint32_t height;
    Progress *progress;
};

// The rows fill the span from the small preview's end to the previews'
// end, short of that end by the throttle's step, so that the report of the
// end, (preview_end, write_end), always passes.
int render_rows(void *context, uint32_t y, uint8_t *rgb) {
    Rows *r = static_cast<Rows *>(context);
    // The renderer keeps its own row counter, so y serves the progress alone: this relies on rows
    // being asked once each, top to bottom.
    scaled_render_row(r->render, rgb);
    Progress *p = r->progress;
    if (!p) return 0;
    int64_t span = p->preview_end - p->small_preview_end;
    // With ends 100 and 900 and 200 rows, row 49 gives 100 + 800 * 50 / 200 = 300. The 64-bit span
    // keeps the product from overflowing on tall images.
    int value = p->small_preview_end + (int)(span * (y + 1) / r->height);
    if (value < p->preview_end - 9) report_progress(p, value, p->preview_end);
    return 0;
}

struct PictureRows {
    const RgbImage *picture;
    Progress *progress;
};

int picture_rows(void *context, uint32_t y, uint8_t *rgb) {
    const PictureRows *r = static_cast<PictureRows *>(context);
    const RgbImage *p = r->picture;
    // The offset is worked out in size_t, since y * width * 3 can pass 32 bits.
    memcpy(rgb, p->pixels + (size_t)y * p->width * 3, (size_t)p->width * 3);
    Progress *g = r->progress;
    if (!g) return 0;
    int64_t span = g->preview_end - g->small_preview_end;
    int value = g->small_preview_end + (int)(span * (y + 1) / p->height);
    if (value < g->preview_end - 9) report_progress(g, value, g->preview_end);
    return 0;
}

int no_memory(char *message, int size) {
    msg_put(message, size, "Not enough memory to create the preview",
            "プレビュー作成用のメモリが足りません");
    return 5;
}

}  // namespace

int jpeg_preview_encode(const RgbImage *picture, JpegImage *out, char *message, int size,
                        Progress *progress) {
    memset(out, 0, sizeof *out);
    PictureRows rows = {picture, progress};
    if (jpeg_encode_rows(picture->width, picture->height, JPEG_PREVIEW_QUALITY, picture_rows, &rows,
                         out) != 0)
        return no_memory(message, size);
    if (progress) report_progress(progress, progress->preview_end, progress->write_end);
    return 0;
}

int jpeg_preview_render(const LibRaw *processor, const DngPlan *plan, int preview_size,
                        JpegImage *out, char *message, int size, Progress *progress) {
    memset(out, 0, sizeof *out);
    // Success without a JPEG: the caller tells this case by the empty out.
    if (preview_size != PREVIEW_MEDIUM && preview_size != PREVIEW_FULL) return 0;
    uint32_t long_side = preview_size == PREVIEW_MEDIUM ? JPEG_PREVIEW_MEDIUM_SIDE : 0;
    uint32_t width = 0, height = 0;
    scaled_render_size(plan->width, plan->height, processor->imgdata.sizes.pixel_aspect,
                        long_side, &width, &height);
    ScaledRender render;
    Rows rows = {&render, height, progress};
    // begin zeroes render before anything in it can fail, so the scaled_render_end below is right
    // on either result.
    int result = scaled_render_begin(&render, processor, plan, width, height);
    if (result == 0)
        result = jpeg_encode_rows(width, height, JPEG_PREVIEW_QUALITY, render_rows, &rows, out);
    scaled_render_end(&render);
    if (result == 0) {
        if (progress) report_progress(progress, progress->preview_end, progress->write_end);
        return 0;
    }
    msg_put(message, size, "Not enough memory to create the preview",
            "プレビュー作成用のメモリが足りません");
    return 5;
}
