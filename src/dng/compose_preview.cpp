#include "dng/compose_preview.h"

int compose_jpeg_preview(const JpegImage *jpeg, uint32_t offset, TiffDir *d) {
    static const int32_t bits[3] = {8, 8, 8};
    const int32_t sampling[2] = {jpeg->h_sampling, jpeg->v_sampling};
    bool ok = true;
    ok &= tiff_dir_add_long1(d, 254, 1) == 0;
    ok &= tiff_dir_add_long1(d, 256, (int32_t)jpeg->width) == 0;
    ok &= tiff_dir_add_long1(d, 257, (int32_t)jpeg->height) == 0;
    ok &= tiff_dir_add_short(d, 258, 3, bits) == 0;
    ok &= tiff_dir_add_short1(d, 259, 7) == 0;
    ok &= tiff_dir_add_short1(d, 262, 6) == 0;
    ok &= tiff_dir_add_long1(d, 273, (int32_t)offset) == 0;
    ok &= tiff_dir_add_short1(d, 277, 3) == 0;
    ok &= tiff_dir_add_long1(d, 278, (int32_t)jpeg->height) == 0;
    ok &= tiff_dir_add_long1(d, 279, (int32_t)jpeg->size) == 0;
    ok &= tiff_dir_add_short1(d, 284, 1) == 0;
    ok &= tiff_dir_add_short(d, 530, 2, sampling) == 0;
    ok &= tiff_dir_add_long1(d, 50970, 2) == 0;
    return ok ? 0 : -1;
}
