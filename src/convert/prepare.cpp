// Unpacking the raw samples and completing the plan from what was unpacked.
#include "convert/prepare.h"

#include "convert/analog_white_balance.h"
#include "convert/auto_white_balance.h"
#include "convert/open.h"
#include "convert/progress_stream.h"
#include "core/message.h"
#include "core/pattern_math.h"
#include "core/plan.h"
#include "core/progress.h"

namespace {

// Below one byte for every 65536 pixels no decoder has read an image: the
// sparsest codings LibRaw decodes spend at least a bit per block of 64
// samples or per row. A decoder that gave up at its first bytes leaves zeros.
const uint64_t kPixelsPerByteAtMost = 65536;

int incomplete(char *message, int size) {
    msg_put(message, size,
            "The RAW data is incomplete: the file is cut short or its image data is missing",
            "RAWデータが不完全です(ファイルが途中で切れているか、画像データがありません)");
    return 3;
}

// The image data the file declares reaches beyond its end: a file cut short,
// or one whose image data was stripped (CR3 and others record its size).
bool declared_beyond_end(LibRaw *processor, const ProgressStream *stream) {
    const auto &u = processor->get_internal_data_pointer()->unpacker_data;
    int64_t end = stream->opened.fd >= 0 ? (int64_t)stream->opened.size : -1;
    return end >= 0 && u.data_size > 0 && u.data_offset >= 0 &&
           (uint64_t)u.data_offset + u.data_size > (uint64_t)end;
}

// LibRaw's decoders fill what they cannot read with zeros and report nothing.
bool raw_part_missing(const LibRaw *processor, const ProgressStream *stream) {
    if (progress_stream_overran(stream)) return true;
    const libraw_image_sizes_t &s = processor->imgdata.sizes;
    uint64_t pixels = (uint64_t)s.raw_width * s.raw_height;
    return (uint64_t)stream->counted < pixels / kPixelsPerByteAtMost;
}

// LibRaw's first inset crop, counted from the raw image's corner, when it
// lies inside the stored (visible) image and is not all of it.
void choose_crop(const libraw_image_sizes_t &s, DngPlan *plan) {
    const libraw_raw_inset_crop_t &c = s.raw_inset_crops[0];
    long x = (long)c.cleft - s.left_margin, y = (long)c.ctop - s.top_margin;
    bool inside = c.cwidth > 0 && c.cheight > 0 && x >= 0 && y >= 0 &&
                  x + c.cwidth <= (long)s.width && y + c.cheight <= (long)s.height;
    if (!inside || (c.cwidth == s.width && c.cheight == s.height)) return;
    plan->crop_left = (int)x;
    plan->crop_top = (int)y;
    plan->crop_width = c.cwidth;
    plan->crop_height = c.cheight;
}

}  // namespace

int prepare_plan(LibRaw *processor, ProgressStream *stream, DngPlan *plan, char *message,
                 int size) {
    Progress *progress = stream->progress;
    progress_set_mode(progress, plan->mode);
    report_progress(progress, 30, progress ? progress->unpack_end : 0);
    progress_set_stream_end(progress, processor->unpack_function_name());

    // Before unpacking: a failed unpack clears what LibRaw knew of the file.
    bool beyond_end = declared_beyond_end(processor, stream);
    progress_stream_arm(stream);
    int code;
    try {
        code = processor->unpack();
    } catch (...) {
        progress_stream_disarm(stream);
        throw;
    }
    progress_stream_disarm(stream);
    // Before anything LibRaw said: a failed read explains the rest.
    if (progress_stream_failed(stream)) return read_incomplete(message, size);
    if (code != 0) {
        // LibRaw's own end-of-file error, after a read past the end.
        bool at_end = code == LIBRAW_IO_ERROR || code == LIBRAW_DATA_ERROR;
        if (at_end && (stream->reached_end || beyond_end))
            return incomplete(message, size);
        return map_open_error(code, message, size);
    }
    if (progress) report_progress(progress, progress->unpack_end, progress->preview_end);

    if (raw_part_missing(processor, stream)) return incomplete(message, size);

    if (processor->error_count() != 0) {
        msg_put(message, size, "The RAW data is damaged or uses an unsupported compression",
                "RAWデータが壊れているか、未対応の圧縮形式です");
        return 3;
    }
    if (!processor->imgdata.rawdata.raw_image) {
        msg_put(message, size, "This format cannot be stored as raw data",
                "この形式はRAWのまま扱えません");
        return 2;
    }
    return prepare_fill_plan(processor, plan, message, size);
}

int prepare_fill_plan(LibRaw *processor, DngPlan *plan, char *message, int size) {
    const libraw_colordata_t &color = processor->imgdata.color;
    plan->width = processor->imgdata.sizes.width;
    plan->height = processor->imgdata.sizes.height;
    plan->crop_left = plan->crop_top = plan->crop_width = plan->crop_height = 0;
    choose_crop(processor->imgdata.sizes, plan);

    if (processor->imgdata.idata.filters == 9) {
        plan->cfa_rows = 6;
        plan->cfa_cols = 6;
    } else {
        uint32_t f = processor->imgdata.idata.filters;
        plan->cfa_cols = 2;
        if (((f ^ (f >> 16)) & 0xffff) != 0)
            plan->cfa_rows = 8;
        else if (((f ^ (f >> 8)) & 0xff) != 0)
            plan->cfa_rows = 4;
        else
            plan->cfa_rows = 2;
    }
    for (int r = 0; r < plan->cfa_rows; r++)
        for (int c = 0; c < plan->cfa_cols; c++) {
            int v = processor->COLOR(r, c);
            plan->cfa[r][c] = (uint8_t)(v == 3 ? 1 : v);
        }

    unsigned upr = color.cblack[4], upc = color.cblack[5];
    bool pattern = upr > 0 && upc > 0;
    if (!pattern) upr = upc = 1;
    // A dimension above 24 cannot give an lcm within 24; testing it first keeps
    // hostile values out of the int arithmetic and the cblack index.
    int pr = upr > 24 ? 25 : (int)upr, pc = upc > 24 ? 25 : (int)upc;
    int rows = pattern_lcm(plan->cfa_rows, pr), cols = pattern_lcm(plan->cfa_cols, pc);
    if (rows > 24 || cols > 24) {
        msg_put(message, size, "The black level pattern is too large",
                "黒レベルのパターンが大きすぎます");
        return 2;
    }
    plan->black_rows = rows;
    plan->black_cols = cols;
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < cols; c++) {
            uint32_t v = color.black + color.cblack[processor->COLOR(r, c)];
            if (pattern) v += color.cblack[6 + (r % pr) * pc + (c % pc)];
            plan->black[r * cols + c] = v;
        }

    plan->white = color.maximum;
    for (int i = 0; i < rows * cols; i++)
        if (plan->black[i] >= plan->white) {
            msg_put(message, size, "The black level is not below the white level",
                    "黒レベルが白レベル以上になっています");
            return 3;
        }

    const float *m = color.cam_mul;
    float estimate[4];
    plan->has_neutral = 1;
    if (auto_white_balance_asked(processor) && auto_white_balance(processor, estimate)) {
        m = estimate;
    } else if (analog_white_balance(processor, estimate)) {
        m = estimate;
    } else if (!(m[0] > 0 && m[1] > 0 && m[2] > 0)) {
        m = color.pre_mul;
        plan->has_neutral = 0;
    }
    for (int i = 0; i < 3; i++) {
        plan->preview_mul[i] = m[1] > 0 && m[i] > 0 ? m[i] / m[1] : 1.0f;
        plan->neutral[i] = 1.0 / plan->preview_mul[i];
    }
    return 0;
}
