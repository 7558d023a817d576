// Whether and how a file can be converted, and the colour matrices its DNG
// carries, decided from LibRaw's identification alone.
#include "convert/classify.h"

#include <cmath>
#include <cstdio>

#include "core/message.h"
#include "core/plan.h"

// Process-wide buffer that each classify_raw call overwrites, so it describes the latest file
// only. snprintf cuts a longer make and model to 159 bytes and still terminates it.
char camera_suffix[160];

// Returns -1 so that classify_raw can write the message and leave in one statement. It reads
// camera_suffix, which must be filled before the first refusal.
static int refuse(char *message, int size, const char *en, const char *ja) {
    msg_put_suffix(message, size, en, ja, camera_suffix);
    return -1;
}

int classify_raw(LibRaw *processor, char *message, int size, int six_by_six_cfa) {
    const libraw_iparams_t &id = processor->imgdata.idata;
    snprintf(camera_suffix, sizeof camera_suffix, "(%s %s)", id.make, id.model);

    libraw_decoder_info_t info = {nullptr, 0};
    if (processor->get_decoder_info(&info) == 0 &&
        (info.decoder_flags & LIBRAW_DECODER_UNSUPPORTED_FORMAT))
        return refuse(message, size, "This compression format is not supported",
                      "この圧縮形式は未対応です");
    if (id.is_foveon)
        return refuse(message, size, "Foveon sensors are not supported",
                      "Foveonセンサーは未対応です");
    if (processor->is_fuji_rotated())
        return refuse(message, size, "Fuji SuperCCD (diagonal layout) is not supported",
                      "Fuji SuperCCD(斜め配列)は未対応です");
    if (processor->is_sraw())
        return refuse(message, size,
                      "sRAW / mRAW is not supported. Please use files shot in regular RAW",
                      "sRAW / mRAW は未対応です。通常のRAWで撮影したファイルを使ってください");
    if (id.colors != 3)
        return refuse(message, size, "Non-RGB sensors (monochrome, CMYG, etc.) are not supported",
                      "RGB以外のセンサー(モノクロ・CMYG等)は未対応です");
    if (id.filters == 0)
        return refuse(message, size, "Non-Bayer formats (linear DNG, etc.) are not supported",
                      "ベイヤー配列でない形式(リニアDNG等)は未対応です");
    const libraw_image_sizes_t &sz = processor->imgdata.sizes;
    if (sz.width < 16 || sz.height < 16)
        return refuse(message, size, "Invalid image size information", "画像サイズの情報が不正です");
    // LibRaw marks a six-by-six CFA with filters 9 and packs Bayer patterns into values above 999.
    // What remains, 1 to 8 and 10 to 999, is refused below.
    if (id.filters == 9) return six_by_six_cfa ? 0 : 1;
    if (id.filters > 999) return 0;
    return refuse(message, size, "Unusual color filter arrays are not supported",
                  "特殊なカラーフィルター配列は未対応です");
}

// Copies the upper-left 3x3 of a 4x3 XYZ-to-camera matrix; returns the sum of
// the absolute values, by which an all-zero (unknown) matrix is recognised.
static double copy_matrix(const float m[4][3], double *to) {
    double sum = 0;
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) {
            to[r * 3 + c] = m[r][c];
            // Absolute values keep coefficients of opposite sign from cancelling: a row of 0.5,
            // -0.5, 0 adds 1, not 0.
            sum += std::fabs((double)m[r][c]);
        }
    return sum;
}

int pick_color_matrices(LibRaw *processor, DngPlan *plan) {
    const libraw_colordata_t &color = processor->imgdata.color;
    plan->matrix_count = 0;
    if (processor->imgdata.idata.dng_version) {
        for (int i = 0; i < 2; i++) {
            double m[9];
            // Slots are filled by matrix_count, not by i: if the first DNG matrix is all zero and
            // the second is not, the second lands in matrix[0] and the count is 1.
            if (copy_matrix(color.dng_color[i].colormatrix, m) < 0.01) continue;
            int n = plan->matrix_count;
            for (int k = 0; k < 9; k++) plan->matrix[n][k] = m[k];
            unsigned code = color.dng_color[i].illuminant;
            // 21 is D65 in EXIF's light source codes. It stands in for a code of 0 (unknown) or
            // one above 255.
            plan->illuminant[n] = code >= 1 && code <= 255 ? (int)code : 21;
            plan->matrix_count = n + 1;
        }
        if (plan->matrix_count > 0) return 1;
    }
    // A DNG source without a usable matrix of its own also arrives here. On failure matrix[0] has
    // been written, so callers must go by the count or the return value.
    if (copy_matrix(color.cam_xyz, plan->matrix[0]) < 0.01) return 0;
    plan->illuminant[0] = 21;
    plan->matrix_count = 1;
    return 1;
}
