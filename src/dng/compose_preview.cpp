/*
 * Describes an already encoded JPEG as a TIFF directory, taking size, subsampling and byte count
 * from the image and its place in the file from the caller.
 */
#include "dng/compose_preview.h"

#include "tiff/tiff_tags.h"

int compose_jpeg_preview(const JpegImage *jpeg, uint32_t offset, TiffDir *d) {
    static const int32_t bits[3] = {8, 8, 8};
    const int32_t sampling[2] = {jpeg->h_sampling, jpeg->v_sampling};
    bool ok = true;
    ok &= tiff_dir_add_long1(d, TAG_NewSubFileType, 1) == 0;
    ok &= tiff_dir_add_long1(d, TAG_ImageWidth, (int32_t)jpeg->width) == 0;
    ok &= tiff_dir_add_long1(d, TAG_ImageLength, (int32_t)jpeg->height) == 0;
    ok &= tiff_dir_add_short(d, TAG_BitsPerSample, 3, bits) == 0;
    ok &= tiff_dir_add_short1(d, TAG_Compression, 7) == 0;
    ok &= tiff_dir_add_short1(d, TAG_PhotometricInterpretation, 6) == 0;
    // The whole stream is a single strip, so RowsPerStrip below equals the image height and
    // StripByteCounts the full stream size.
    ok &= tiff_dir_add_long1(d, TAG_StripOffsets, (int32_t)offset) == 0;
    ok &= tiff_dir_add_short1(d, TAG_SamplesPerPixel, 3) == 0;
    ok &= tiff_dir_add_long1(d, TAG_RowsPerStrip, (int32_t)jpeg->height) == 0;
    ok &= tiff_dir_add_long1(d, TAG_StripByteCounts, (int32_t)jpeg->size) == 0;
    ok &= tiff_dir_add_short1(d, TAG_PlanarConfiguration, 1) == 0;
    ok &= tiff_dir_add_short(d, TAG_YCbCrSubSampling, 2, sampling) == 0;
    ok &= tiff_dir_add_long1(d, TAG_PreviewColorSpace, 2) == 0;
    // One failed addition is enough for -1, even if later ones succeeded.
    return ok ? 0 : -1;
}
