// kalvenor_thumbnail: a small upright JPEG of a raw file, from the best
// image the camera embedded when there is a usable one, else rendered from
// the raw samples by the small preview's colour pipeline.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "convert/classify.h"
#include "convert/exception_result.h"
#include "convert/open.h"
#include "convert/prepare.h"
#include "convert/progress_stream.h"
#include "convert/call_settings.h"
#include "convert/thumbnail_choice.h"
#include "core/fd_io.h"
#include "core/message.h"
#include "core/plan.h"
#include "core/progress.h"
#include "kalvenor.h"
#include "look/look_source.h"
#include "picture/jpeg_encode.h"
#include "picture/jpeg_reduce.h"
#include "picture/rgb_image.h"
#include "picture/scaled_render.h"

namespace {

const int kQuality = 90;
// An embedded image of more pixels than this is not decoded.
const uint64_t kMaxPixels = 256ull << 20;

int no_memory(char *message, int size) {
    msg_out_of_memory(message, size);
    return 5;
}

// The unpacked thumbnail as RGB: 0, 1 when it is of no use (unknown
// format, damaged, too small), 5 without memory.
int unpacked_image(const libraw_thumbnail_t &t, RgbImage *out) {
    if (!t.thumb) return 1;
    if (t.tformat == LIBRAW_THUMBNAIL_JPEG) {
        int d = jpeg_decode_reduced(reinterpret_cast<const uint8_t *>(t.thumb), t.tlength,
                                    THUMB_SIDE, kMaxPixels, out);
        if (d == JPEG_DECODE_NO_MEMORY) return 5;
        return d == JPEG_DECODE_OK ? 0 : 1;
    }
    if (t.tformat != LIBRAW_THUMBNAIL_BITMAP || (t.tcolors != 1 && t.tcolors != 3)) return 1;
    uint64_t pixels = (uint64_t)t.twidth * t.theight;
    if (pixels == 0 || pixels > kMaxPixels || pixels * (uint64_t)t.tcolors > t.tlength) return 1;
    if (rgb_alloc(out, t.twidth, t.theight) != 0) return 5;
    const uint8_t *p = reinterpret_cast<const uint8_t *>(t.thumb);
    if (t.tcolors == 3) {
        memcpy(out->pixels, p, (size_t)pixels * 3);
    } else {
        for (uint64_t i = 0; i < pixels; i++) memset(out->pixels + i * 3, p[i], 3);
    }
    return 0;
}

// The first listed image that gives a thumbnail: 0 with out filled, 1 when
// none does, 5 without memory.
int embedded_image(LibRaw *processor, ProgressStream *stream, RgbImage *out) {
    const libraw_thumbnail_list_t &list = processor->imgdata.thumbs_list;
    int order[LIBRAW_THUMBNAIL_MAXCOUNT];
    int n = thumb_candidates(&list, stream->opened.size, order);
    for (int i = 0; i < n; i++) {
        if (!thumb_looks_like_jpeg(&stream->reads, list.thumblist[order[i]])) continue;
        if (processor->unpack_thumb_ex(order[i]) != LIBRAW_SUCCESS) continue;
        int got = unpacked_image(processor->imgdata.thumbnail, out);
        if (got == 5) return 5;
        if (got != 0) continue;
        uint32_t side = out->width > out->height ? out->width : out->height;
        if (side >= THUMB_MIN_SIDE) return 0;
        rgb_free(out);
    }
    return 1;
}

// The small preview's rendering at THUMB_SIDE: 0, or the result code with
// the message written.
int rendered_image(LibRaw *processor, ProgressStream *stream, int six_by_six_cfa, RgbImage *out,
                   char *message, int size) {
    std::unique_ptr<DngPlan> owned(new DngPlan);
    DngPlan *plan = owned.get();
    memset(plan, 0, sizeof *plan);
    int result = 0;
    plan->mode = classify_raw(processor, message, size, six_by_six_cfa);
    if (plan->mode == -1) result = 2;
    if (result == 0) result = prepare_plan(processor, stream, plan, message, size);
    if (result == 0) {
        uint32_t w = 0, h = 0;
        scaled_render_size(plan->width, plan->height, processor->imgdata.sizes.pixel_aspect,
                            THUMB_SIDE, &w, &h);
        ScaledRender render;
        if (scaled_render_begin(&render, processor, plan, w, h) != 0 || rgb_alloc(out, w, h) != 0) {
            msg_put(message, size, "Not enough memory to create the preview",
                    "プレビュー作成用のメモリが足りません");
            result = 5;
        } else {
            for (uint32_t y = 0; y < h; y++) scaled_render_row(&render, out->pixels + (size_t)y * w * 3);
        }
        scaled_render_end(&render);
    }
    return result;
}

// Fits, turns, encodes and writes the image, flushed to the disk: 0, or the
// result code with the message written.
int write_thumbnail(const RgbImage *image, int flip, int fd, const char *name, char *message,
                    int size) {
    RgbImage fitted, upright;
    if (rgb_fit(image, THUMB_SIDE, &fitted) != 0) return no_memory(message, size);
    int turned = rgb_orient(&fitted, flip, &upright);
    rgb_free(&fitted);
    if (turned != 0) return no_memory(message, size);
    JpegImage jpeg;
    int encoded = jpeg_encode_rgb(upright.pixels, upright.width, upright.height, kQuality, &jpeg);
    rgb_free(&upright);
    if (encoded != 0) return no_memory(message, size);
    bool written = write_all(fd, jpeg.data, jpeg.size);
    jpeg_image_free(&jpeg);
    // An OK line promises a file that survives a power cut.
    if (!written || (fsync(fd) != 0 && errno != EINVAL)) {
        msg_write_failed(message, size, name);
        return 4;
    }
    return 0;
}

// Released on every way out, exceptions included.
struct HeldImage {
    RgbImage image = {0, 0, nullptr};
    ~HeldImage() { rgb_free(&image); }
};

int thumbnail_of(LibRaw *processor, ProgressStream *stream, int six_by_six_cfa, int fd,
                 const char *name, char *message, int size) {
    HeldImage held;
    int result = embedded_image(processor, stream, &held.image);
    // A candidate whose read failed is no reason to try the next one.
    if (progress_stream_failed(stream)) return read_incomplete(message, size);
    if (result == 5) return no_memory(message, size);
    if (result != 0)
        result = rendered_image(processor, stream, six_by_six_cfa, &held.image, message, size);
    if (result != 0) return result;
    return write_thumbnail(&held.image, processor->imgdata.sizes.flip, fd, name, message, size);
}

}  // namespace

extern "C" int kalvenor_thumbnail(const char *source, int fd, const char *name, char *message,
                                  int size) {
    return kalvenor_thumbnail_with(set_call_options(), source, fd, name, message, size);
}

extern "C" int kalvenor_thumbnail_with(const kalvenor_options *options, const char *source, int fd,
                                       const char *name, char *message, int size) {
    CallSettings call(options);
    progress_begin_conversion(&call.progress);
    if (fd < 0) {
        msg_cannot_create(message, size, name);
        return 4;
    }
    LookSource look;
    ProgressStream *stream = nullptr;
    int result = 0;
    LibRaw *processor = open_raw_file(source, &stream, &look, nullptr, &result, message, size,
                                      call.settings.verify);
    if (!processor) return result;
    stream->progress = &call.progress;
    report_progress(&call.progress, 20, 20);
    try {
        result = thumbnail_of(processor, stream, call.settings.six_by_six_cfa, fd, name, message,
                              size);
    } catch (...) {
        result = exception_result(message, size);
    }
    delete processor;
    delete stream;
    if (result == 0) report_progress(&call.progress, 1000, 1000);
    return result;
}
