#include "convert/camera_preview.h"

#include <cmath>
#include <cstring>

#include "convert/progress_stream.h"
#include "convert/thumbnail_choice.h"
#include "core/plan.h"
#include "core/source_file.h"
#include "kalvenor.h"
#include "picture/jpeg_preview.h"
#include "picture/jpeg_reduce.h"
#include "picture/scaled_render.h"

namespace {

// A camera's JPEG of more pixels than this is not decoded.
const uint64_t kMaxPixels = 256ull << 20;

// LibRaw's flip that undoes flip: the quarter turns swap, the others are
// their own inverse.
int inverse_flip(int flip) { return flip == 5 ? 6 : flip == 6 ? 5 : flip; }

// The decoded picture turned to the raw image's orientation and framed like
// it (width x height): 0, 1 when it does not fit, 5 without memory.
int oriented(LibRaw *processor, RgbImage *picture, uint32_t width, uint32_t height) {
    bool wide = picture->width >= picture->height, raw_wide = width >= height;
    if (wide != raw_wide) {
        int flip = processor->imgdata.sizes.flip;
        if (!(flip & 4)) return 1;
        RgbImage turned;
        if (rgb_orient(picture, inverse_flip(flip), &turned) != 0) return 5;
        rgb_free(picture);
        *picture = turned;
    }
    double a = (double)picture->width / picture->height, b = (double)width / height;
    return std::fabs(a - b) <= 0.02 * b ? 0 : 1;
}

// The smallest listed JPEG whose long side reaches `side`, decoded at the
// strongest reduction that keeps it there and turned: 0, 1 none, 5 without
// memory.
int camera_picture(LibRaw *processor, ProgressStream *stream, uint32_t side, uint32_t width,
                   uint32_t height, RgbImage *out) {
    const libraw_thumbnail_list_t &list = processor->imgdata.thumbs_list;
    int order[LIBRAW_THUMBNAIL_MAXCOUNT];
    int n = thumb_candidates_for(&list, stream->opened.size, (int)side, order);
    for (int i = 0; i < n; i++) {
        const libraw_thumbnail_item_t &t = list.thumblist[order[i]];
        if (t.tformat != LIBRAW_INTERNAL_THUMBNAIL_JPEG) continue;
        // Listed sizes are hints; below the wanted side the rest are smaller.
        if (t.twidth && t.theight && (uint32_t)(t.twidth > t.theight ? t.twidth : t.theight) < side)
            break;
        if (!thumb_looks_like_jpeg(&stream->reads, t)) continue;
        if (processor->unpack_thumb_ex(order[i]) != LIBRAW_SUCCESS) continue;
        const libraw_thumbnail_t &th = processor->imgdata.thumbnail;
        if (th.tformat != LIBRAW_THUMBNAIL_JPEG || !th.thumb) continue;
        int d = jpeg_decode_at_least(reinterpret_cast<const uint8_t *>(th.thumb), th.tlength, side,
                                    kMaxPixels, out);
        if (d == JPEG_DECODE_NO_MEMORY) return 5;
        if (d != JPEG_DECODE_OK) continue;
        if ((out->width > out->height ? out->width : out->height) >= side) {
            int fit = oriented(processor, out, width, height);
            if (fit != 1) return fit;
        }
        rgb_free(out);
    }
    return 1;
}

// picture reduced to `side` on its long side, into out: 0 or 5.
int reduced(const RgbImage *picture, uint32_t side, RgbImage *out) {
    return rgb_fit(picture, side, out) == 0 ? 0 : 5;
}

}  // namespace

int camera_previews(LibRaw *processor, ProgressStream *stream, const DngPlan *plan,
                    int preview_size, CameraPreviews *out) {
    memset(out, 0, sizeof *out);
    const double aspect = processor->imgdata.sizes.pixel_aspect;
    uint32_t w = 0, h = 0;
    scaled_render_size(plan->width, plan->height, aspect, 0, &w, &h);
    uint32_t large_side = 0;
    if (preview_size == KALVENOR_PREVIEW_MEDIUM || preview_size == KALVENOR_PREVIEW_FULL) {
        uint32_t lw = 0, lh = 0;
        scaled_render_size(plan->width, plan->height, aspect,
                           preview_size == KALVENOR_PREVIEW_MEDIUM ? JPEG_PREVIEW_MEDIUM_SIDE : 0,
                           &lw, &lh);
        large_side = lw > lh ? lw : lh;
    }
    RgbImage picture = {0, 0, nullptr};
    int result = 1;
    if (large_side) {
        result = camera_picture(processor, stream, large_side, w, h, &picture);
        if (result == 0) result = reduced(&picture, large_side, &out->large);
    }
    if (result != 0 && result != 5) {
        // No picture for the JPEG preview: perhaps one for the small one.
        result = camera_picture(processor, stream, CAMERA_SMALL_SIDE, w, h, &picture);
    }
    if (result == 0) result = reduced(out->large.pixels ? &out->large : &picture, CAMERA_SMALL_SIDE,
                                      &out->small);
    rgb_free(&picture);
    if (result == 5) {
        camera_previews_free(out);
        return 5;
    }
    return 0;
}

void camera_previews_free(CameraPreviews *previews) {
    rgb_free(&previews->small);
    rgb_free(&previews->large);
}
