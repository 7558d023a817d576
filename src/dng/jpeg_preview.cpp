/*
 * Renders and encodes the optional JPEG preview: the size is worked out first, then the encoder
 * pulls rows from the renderer through a callback, and the result lands in the caller's JpegImage.
 */
#include "dng/jpeg_preview.h"

#include <cstring>

#include "core/message.h"
#include "core/plan.h"
#include "dng/preview_render.h"
#include "kalvenor.h"

namespace {

// The row index is ignored: the renderer gets only its own state, so rows must be requested once
// each and in order.
int render_rows(void *context, uint32_t, uint8_t *rgb) {
    preview_render_row(static_cast<PreviewRender *>(context), rgb);
    return 0;
}

}  // namespace

int render_jpeg_preview(const LibRaw *processor, const DngPlan *plan, int preview_size,
                        JpegImage *out, char *message, int size) {
    // Cleared first, so a return of 0 without a preview leaves an empty image.
    memset(out, 0, sizeof *out);
    if (preview_size != KALVENOR_PREVIEW_MEDIUM && preview_size != KALVENOR_PREVIEW_FULL) return 0;
    uint32_t long_side = preview_size == KALVENOR_PREVIEW_MEDIUM ? JPEG_PREVIEW_MEDIUM_SIDE : 0;
    uint32_t width = 0, height = 0;
    preview_render_size(plan->width, plan->height, processor->imgdata.sizes.pixel_aspect,
                        long_side, &width, &height);
    PreviewRender render;
    int result = preview_render_begin(&render, processor, plan, width, height);
    if (result == 0)
        result = jpeg_encode_rows(width, height, JPEG_PREVIEW_QUALITY, render_rows, &render, out);
    preview_render_end(&render);
    if (result == 0) return 0;
    msg_put(message, size, "Not enough memory to create the preview",
            "プレビュー作成用のメモリが足りません");
    return 5;
}
