// LibRaw's grey world, step for step as its raw2image_ex, adjust_bl,
// adjust_maximum and scale_colors do it with the default parameters: black
// subtracted per colour (the common level and a pattern of up to 2 x 2
// folded in), the white level lowered by the common black and raised to the
// image's maximum when that is within its threshold, then blocks of 8 x 8
// summed unless one sample comes within 25 of the white level.
#include "convert/auto_white_balance.h"

#include <cstring>
#include <vector>

bool auto_white_balance_asked(const LibRaw *processor) {
    return processor->imgdata.color.cam_mul[0] < -0.5f;
}

namespace {

// The per-colour levels LibRaw subtracts while copying a Bayer image, and
// the common part that it takes off the white level.
void bayer_levels(LibRaw *p, unsigned cblack[4], unsigned *common) {
    const libraw_colordata_t &color = p->imgdata.color;
    unsigned cb[4], black = color.black;
    for (int c = 0; c < 4; c++) cb[c] = color.cblack[c];
    unsigned rows = color.cblack[4], cols = color.cblack[5];
    if ((rows + 1) / 2 == 1 && (cols + 1) / 2 == 1) {
        // A pattern of at most 2 x 2 goes to the colours of its cells, the
        // second green of the pattern counting as colour 3.
        int colours[4], last_green = -1, greens = 0;
        for (int c = 0; c < 4; c++) {
            colours[c] = p->FC(c / 2, c % 2);
            if (colours[c] == 1) {
                greens++;
                last_green = c;
            }
        }
        if (greens > 1 && last_green >= 0) colours[last_green] = 3;
        for (int c = 0; c < 4; c++)
            cb[colours[c]] += color.cblack[6 + c / 2 % rows * cols + c % 2 % cols];
        rows = cols = 0;
    }
    unsigned least = cb[3];
    for (int c = 0; c < 3; c++)
        if (least > cb[c]) least = cb[c];
    for (int c = 0; c < 4; c++) cb[c] -= least;
    black += least;
    if (rows && cols) {
        // A larger pattern gives its own least level to the common one; the
        // rest of it is not subtracted before the estimate.
        unsigned n = rows * cols, lowest = color.cblack[6];
        for (unsigned i = 1; i < n && 6 + i < sizeof color.cblack / sizeof color.cblack[0]; i++)
            if (lowest > color.cblack[6 + i]) lowest = color.cblack[6 + i];
        black += lowest;
    }
    for (int c = 0; c < 4; c++) cblack[c] = cb[c] + black;
    *common = black;
}

}  // namespace

bool auto_white_balance(LibRaw *p, float mul[4]) {
    const libraw_data_t &d = p->imgdata;
    const unsigned filters = d.idata.filters;
    if (filters < 1000 || !d.rawdata.raw_image) return false;
    const libraw_internal_output_params_t &io =
        p->get_internal_data_pointer()->internal_output_params;
    if (io.zero_is_bad || io.fuji_width) return false;
    if (!strcmp(p->unpack_function_name(), "canon_600_load_raw")) return false;

    const unsigned width = d.sizes.width, height = d.sizes.height;
    const size_t pitch = d.sizes.raw_pitch / 2;
    const unsigned copy_h = height < (unsigned)(d.sizes.raw_height - d.sizes.top_margin)
                                ? height
                                : (unsigned)(d.sizes.raw_height - d.sizes.top_margin);
    const unsigned copy_w = width < (unsigned)(d.sizes.raw_width - d.sizes.left_margin)
                                ? width
                                : (unsigned)(d.sizes.raw_width - d.sizes.left_margin);
    if (d.sizes.raw_height < d.sizes.top_margin || d.sizes.raw_width < d.sizes.left_margin)
        return false;
    unsigned cblack[4], common;
    bayer_levels(p, cblack, &common);

    // The image as LibRaw copies it: black-subtracted, zero outside the
    // samples it holds; and the largest value it copied.
    auto value = [&](unsigned y, unsigned x) -> unsigned {
        if (y >= copy_h || x >= copy_w) return 0;
        unsigned v = d.rawdata.raw_image[(y + d.sizes.top_margin) * pitch + x + d.sizes.left_margin];
        unsigned b = cblack[p->FC((int)y, (int)x)];
        return v > b ? v - b : 0;
    };
    unsigned short data_maximum = 0;
    for (unsigned y = 0; y < copy_h; y++)
        for (unsigned x = 0; x < copy_w; x++) {
            unsigned v = value(y, x);
            if (v > data_maximum) data_maximum = (unsigned short)v;
        }
    unsigned maximum = d.color.maximum - common;
    libraw_decoder_info_t info = {nullptr, 0};
    p->get_decoder_info(&info);
    float threshold = d.params.adjust_maximum_thr;
    if (!(info.decoder_flags & LIBRAW_DECODER_FIXEDMAXC) && threshold >= 0.00001f) {
        if (threshold > 0.99999f) threshold = LIBRAW_DEFAULT_ADJUST_MAXIMUM_THRESHOLD;
        if (data_maximum > 0 && data_maximum < maximum && data_maximum > maximum * threshold)
            maximum = data_maximum;
    }
    if (d.params.user_sat > 0) maximum = (unsigned)d.params.user_sat;

    double dsum[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (unsigned row = 0; row < height; row += 8)
        for (unsigned col = 0; col < width; col += 8) {
            unsigned sum[8] = {0, 0, 0, 0, 0, 0, 0, 0};
            bool clipped = false;
            for (unsigned y = row; y < row + 8 && y < height && !clipped; y++)
                for (unsigned x = col; x < col + 8 && x < width; x++) {
                    int c = p->FC((int)y, (int)x);
                    int v = (int)value(y, x);
                    if (v > (int)maximum - 25) {
                        clipped = true;
                        break;
                    }
                    sum[c] += (unsigned)v;
                    sum[c + 4]++;
                }
            if (clipped) continue;
            for (int c = 0; c < 8; c++) dsum[c] += sum[c];
        }
    for (int c = 0; c < 4; c++) mul[c] = d.color.pre_mul[c];
    for (int c = 0; c < 4; c++)
        if (dsum[c] != 0) mul[c] = (float)(dsum[c + 4] / dsum[c]);
    if (mul[1] == 0) mul[1] = 1;
    if (mul[3] == 0) mul[3] = d.idata.colors < 4 ? mul[1] : 1;
    return true;
}
