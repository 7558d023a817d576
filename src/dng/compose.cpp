/*
 * Fills the three directories of a DNG: the first one with its preview and camera data, the Exif
 * one and the raw image's. compose_directories formats the date once and hands it, with LibRaw's
 * metadata, the plan and the file layout, to one helper per directory. The first directory records
 * the offsets of the other two, and the image tags copy offsets from the layout, so all of these
 * must be settled before the call. Each helper gathers the results of its adds in one flag, and a
 * single failure makes the whole call return -1.
 */
#include "dng/compose.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/plan.h"
#include "core/raw_view.h"
#include "core/saturate.h"
#include "dng/compose_meta.h"
#include "dng/write_inputs.h"
#include "tiff/tiff_tags.h"

namespace {

// LibRaw's text fields are fixed arrays; never read past their end.
template <size_t N>
void field_text(const char (&field)[N], char (&out)[N]) {
    // Stopping at N - 1 leaves room for the terminator; a field filled to its last byte without
    // one loses that byte.
    size_t n = strnlen(field, N - 1);
    memcpy(out, field, n);
    out[n] = 0;
}

// Turns a flip value into the TIFF Orientation code. It may be an angle in degrees, also negative:
// -90 becomes 3510 % 360 = 270 and gives 8. Anything else is taken as a bit code whose low three
// bits index the table, so 0 gives 1, 3 gives 3, 5 gives 8 and 6 gives 6. The sum is made in long
// long so that it cannot overflow.
int orientation_code(int flip) {
    long long a = ((long long)flip + 3600) % 360;
    if (a == 180) return 3;
    if (a == 270) return 8;
    if (a == 90) return 6;
    return "12435867"[flip & 7] - '0';
}

// Writes t seconds as a fraction, preferring the familiar 1/n. 0.004 gives n = 250 and is stored
// as 1/250. 0.3 gives n = 3, but 0.3 * 3 misses 1 by 0.1, more than the 0.02 allowed, so it
// becomes 3000/10000. Times of a second or more go straight to ten-thousandths. t must be above 0,
// which the caller checks.
void exposure_time(double t, uint32_t out[2]) {
    if (t < 1) {
        uint32_t n = sat_u32(std::trunc(1 / t + 0.5));
        if (n > 0 && std::fabs(std::fma(t, (double)n, -1.0)) < 0.02) {
            out[0] = 1;
            out[1] = n;
            return;
        }
    }
    out[0] = sat_u32(std::fma(t, 10000.0, 0.5));
    out[1] = 10000;
}

// Leaves out empty when the time is unknown (0) or cannot be expressed, and callers then omit the
// tag. The text is 19 characters plus the terminator; a year of five digits does not fit, strftime
// returns 0 and the buffer is emptied because its contents are then unspecified. gmtime_r keeps
// the machine's time zone out of the result.
void date_text(time_t timestamp, char (&out)[20]) {
    out[0] = 0;
    if (timestamp == 0) return;
    struct tm tm;
    if (!gmtime_r(&timestamp, &tm)) return;
    if (strftime(out, sizeof out, "%Y:%m:%d %H:%M:%S", &tm) == 0) out[0] = 0;
}

// Only the last component is kept, so the source's folders do not end up in the DNG.
const char *base_name(const char *path) {
    if (!path) return "";
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Number of black levels to read, held to 1..576 because plan->black has 576 entries.
int black_cells(const DngPlan *plan) {
    int n = plan->black_rows * plan->black_cols;
    if (n < 1) return 1;
    return n > 576 ? 576 : n;
}

bool add_first_directory(LibRaw *processor, const DngPlan *plan, const WriteInputs *in,
                         const DngLayout *layout, const char *date,
                         TiffDir *d, const TiffDir *exif, const TiffDir *raw) {
    // The &= operator does not short-circuit: every add below is attempted, and one failure is
    // enough to leave ok false.
    bool ok = true;
    const libraw_data_t &im = processor->imgdata;
    char make[sizeof im.idata.make], model[sizeof im.idata.model];
    char unique[sizeof im.color.UniqueCameraModel], artist[sizeof im.other.artist];
    field_text(im.idata.make, make);
    field_text(im.idata.model, model);
    field_text(im.color.UniqueCameraModel, unique);
    field_text(im.other.artist, artist);
    char camera[160];
    if (unique[0])
        snprintf(camera, sizeof camera, "%s", unique);
    else
        snprintf(camera, sizeof camera, "%s %s", make, model);

    static const int32_t rgb_bits[3] = {8, 8, 8};
    // NewRawImageDigest is a 1.4 tag; readers of 1.1 read the rest.
    static const uint8_t dng_version[4] = {1, 4, 0, 0};
    static const uint8_t dng_backward[4] = {1, 1, 0, 0};

    // 1 marks a reduced-size image: this directory describes the preview, uncompressed 8-bit RGB
    // in a single strip, while the raw image's directory carries 0 in the same tag.
    ok &= tiff_dir_add_long1(d, TAG_NewSubFileType, 1) == 0;
    ok &= tiff_dir_add_long1(d, TAG_ImageWidth, (int32_t)layout->preview_width) == 0;
    ok &= tiff_dir_add_long1(d, TAG_ImageLength, (int32_t)layout->preview_height) == 0;
    ok &= tiff_dir_add_short(d, TAG_BitsPerSample, 3, rgb_bits) == 0;
    ok &= tiff_dir_add_short1(d, TAG_Compression, 1) == 0;
    ok &= tiff_dir_add_short1(d, TAG_PhotometricInterpretation, 2) == 0;
    ok &= tiff_dir_add_ascii(d, TAG_Make, make) == 0;
    ok &= tiff_dir_add_ascii(d, TAG_Model, model) == 0;
    ok &= tiff_dir_add_long1(d, TAG_StripOffsets, (int32_t)layout->preview_offset) == 0;
    ok &= tiff_dir_add_short1(d, TAG_Orientation, orientation_code(im.sizes.flip)) == 0;
    ok &= tiff_dir_add_short1(d, TAG_SamplesPerPixel, 3) == 0;
    ok &= tiff_dir_add_long1(d, TAG_RowsPerStrip, (int32_t)layout->preview_height) == 0;
    ok &= tiff_dir_add_long1(d, TAG_StripByteCounts, (int32_t)(layout->preview_width * layout->preview_height * 3)) == 0;
    ok &= tiff_dir_add_short1(d, TAG_PlanarConfiguration, 1) == 0;
    if (date[0]) ok &= tiff_dir_add_ascii(d, TAG_DateTime, date) == 0;
    if (artist[0]) ok &= tiff_dir_add_ascii(d, TAG_Artist, artist) == 0;
    ok &= tiff_dir_add_long1(d, TAG_SubIFDs, (int32_t)raw->offset) == 0;
    ok &= tiff_dir_add_long1(d, TAG_ExifIFD, (int32_t)exif->offset) == 0;
    ok &= tiff_dir_add_byte(d, TAG_DNGVersion, 4, dng_version) == 0;
    ok &= tiff_dir_add_byte(d, TAG_DNGBackwardVersion, 4, dng_backward) == 0;
    ok &= tiff_dir_add_ascii(d, TAG_UniqueCameraModel, camera) == 0;

    // The plan has room for two matrices, so the count is held to 0..2 before it is used as an
    // index.
    int matrices = plan->matrix_count < 0 ? 0 : plan->matrix_count > 2 ? 2 : plan->matrix_count;
    for (int i = 0; i < matrices; i++) {
        int32_t words[18];
        for (int k = 0; k < 9; k++) {
            // Adding 0.5 and taking the floor rounds to the nearest for negative values too:
            // -0.12346 becomes -1234.1 and then -1235, where plain truncation would give -1234.
            words[2 * k] = sat_i32(std::floor(std::fma(plan->matrix[i][k], 10000.0, 0.5)));
            words[2 * k + 1] = 10000;
        }
        ok &= tiff_dir_add_srational(d, i == 0 ? TAG_ColorMatrix1 : TAG_ColorMatrix2, 9, words) == 0;
        ok &= tiff_dir_add_short1(d, i == 0 ? TAG_CalibrationIlluminant1 : TAG_CalibrationIlluminant2, plan->illuminant[i]) == 0;
    }
    if (plan->has_neutral) {
        uint32_t words[6];
        for (int k = 0; k < 3; k++) {
            // The words are unsigned, so a negative value is stored as 0; 0.5 becomes
            // 500000/1000000.
            double v = plan->neutral[k] < 0 ? 0.0 : plan->neutral[k];
            words[2 * k] = sat_u32(std::fma(v, 1000000.0, 0.5));
            words[2 * k + 1] = 1000000;
        }
        ok &= tiff_dir_add_rational(d, TAG_AsShotNeutral, 3, words) == 0;
    }
    ok &= tiff_dir_add_ascii(d, TAG_OriginalRawFileName, base_name(in->source)) == 0;

    double e = in->baseline_exposure;
    if (e != 0) {
        // Stored in hundredths of an EV, rounded as the matrices are: -0.35 gives -35/100.
        int32_t words[2] = {sat_i32(std::floor(std::fma(e, 100.0, 0.5))), 100};
        ok &= tiff_dir_add_srational(d, TAG_BaselineExposure, 1, words) == 0;
    }
    if (in->xmp && in->xmp_length > 0) ok &= tiff_dir_add_raw(d, TAG_XMP, 1, in->xmp_length, in->xmp) == 0;
    // Software, and the source's text tags over the ones above.
    ok &= compose_meta_ifd0(in->meta, d) == 0;
    // NewRawImageDigest belongs to the first directory, where readers look
    // for it; its value is patched once the image data is written.
    static const uint8_t no_digest_yet[16] = {};
    ok &= tiff_dir_add_byte(d, TAG_NewRawImageDigest, 16, no_digest_yet) == 0;
    return ok;
}

bool add_exif_directory(LibRaw *processor, const WriteInputs *in, const char *date, TiffDir *d) {
    bool ok = true;
    const libraw_data_t &im = processor->imgdata;
    double shutter = im.other.shutter, aperture = im.other.aperture;
    double iso = im.other.iso_speed, focal = im.other.focal_len;
    // A value of 0 or below, or NaN, counts as unknown in this and the following tests, and its
    // tag is left out.
    if (shutter > 0) {
        uint32_t words[2];
        exposure_time(shutter, words);
        ok &= tiff_dir_add_rational(d, TAG_ExposureTime, 1, words) == 0;
    }
    if (aperture > 0) {
        // Tenths are enough for an f-number: 2.8 gives 28.5, cut to 28/10.
        uint32_t words[2] = {sat_u32(std::fma(aperture, 10.0, 0.5)), 10};
        ok &= tiff_dir_add_rational(d, TAG_FNumber, 1, words) == 0;
    }
    // The field is 16 bits wide, so higher speeds are capped: 102400 is stored as 65535.
    if (iso > 0) ok &= tiff_dir_add_short1(d, TAG_PhotographicSensitivity, (int32_t)sat_u16(iso + 0.5)) == 0;
    // Type 7 is UNDEFINED, and the count of 4 leaves out the literal's terminator, as Exif wants
    // for this tag.
    ok &= tiff_dir_add_raw(d, TAG_ExifVersion, 7, 4, "0220") == 0;
    if (date[0]) ok &= tiff_dir_add_ascii(d, TAG_DateTimeOriginal, date) == 0;
    if (focal > 0) {
        uint32_t words[2] = {sat_u32(std::fma(focal, 10.0, 0.5)), 10};
        ok &= tiff_dir_add_rational(d, TAG_FocalLength, 1, words) == 0;
    }
    // The source's own tags win where they are well-formed.
    ok &= compose_meta_exif(in->meta, d) == 0;
    return ok;
}

bool add_raw_directory(LibRaw *processor, const DngPlan *plan, const DngLayout *layout,
                       TiffDir *d) {
    bool ok = true;
    const int samples = plan->mode == 1 ? 3 : 1;
    const int32_t bits[3] = {16, 16, 16};
    ok &= tiff_dir_add_long1(d, TAG_NewSubFileType, 0) == 0;
    ok &= tiff_dir_add_long1(d, TAG_ImageWidth, plan->width) == 0;
    ok &= tiff_dir_add_long1(d, TAG_ImageLength, plan->height) == 0;
    const int32_t chunks = (int32_t)layout->chunk_count;
    // The layout's arrays are read in place as signed words to suit the adder. An offset of 2 GiB
    // or more looks negative here, but its bits are not changed.
    const int32_t *offsets = reinterpret_cast<const int32_t *>(layout->chunk_offsets);
    const int32_t *counts = reinterpret_cast<const int32_t *>(layout->chunk_byte_counts);
    ok &= tiff_dir_add_short(d, TAG_BitsPerSample, samples, bits) == 0;
    // 7 is JPEG, which DNG uses for lossless raw tiles; 1 is uncompressed.
    ok &= tiff_dir_add_short1(d, TAG_Compression, layout->tiled ? 7 : 1) == 0;
    // 34892 is LinearRaw, with three samples per pixel, and 32803 is CFA, with one.
    ok &= tiff_dir_add_short1(d, TAG_PhotometricInterpretation, plan->mode == 1 ? 34892 : 32803) == 0;
    // Strips and tiles exclude each other, so the same two arrays are written under either the
    // strip tags or the tile tags, never both.
    if (!layout->tiled) ok &= tiff_dir_add_long(d, TAG_StripOffsets, chunks, offsets) == 0;
    ok &= tiff_dir_add_short1(d, TAG_SamplesPerPixel, samples) == 0;
    if (!layout->tiled) {
        ok &= tiff_dir_add_long1(d, TAG_RowsPerStrip, (int32_t)layout->rows_per_strip) == 0;
        ok &= tiff_dir_add_long(d, TAG_StripByteCounts, chunks, counts) == 0;
    }
    ok &= tiff_dir_add_short1(d, TAG_PlanarConfiguration, 1) == 0;
    if (layout->tiled) {
        ok &= tiff_dir_add_long1(d, TAG_TileWidth, (int32_t)layout->tile_width) == 0;
        ok &= tiff_dir_add_long1(d, TAG_TileLength, (int32_t)layout->tile_length) == 0;
        ok &= tiff_dir_add_long(d, TAG_TileOffsets, chunks, offsets) == 0;
        ok &= tiff_dir_add_long(d, TAG_TileByteCounts, chunks, counts) == 0;
    }
    if (plan->mode == 1) {
        // One level per sample of a pixel, as LinearRaw requires.
        const int32_t black[3] = {0, 0, 0};
        // With a white of 16383 and black levels of 512 and 514, the white here is 16383 - 512 =
        // 15871. The subtraction is unsigned, so the plan's white must not lie below its smallest
        // black level.
        const int32_t w = (int32_t)(plan->white - plan_min_black(plan)), white[3] = {w, w, w};
        ok &= tiff_dir_add_long(d, TAG_BlackLevel, 3, black) == 0;
        ok &= tiff_dir_add_long(d, TAG_WhiteLevel, 3, white) == 0;
    } else {
        // Held to the 8 by 8 size of plan->cfa, which also keeps the loops inside the 64 bytes of
        // pattern.
        int rows = plan->cfa_rows < 0 ? 0 : plan->cfa_rows > 8 ? 8 : plan->cfa_rows;
        int cols = plan->cfa_cols < 0 ? 0 : plan->cfa_cols > 8 ? 8 : plan->cfa_cols;
        const int32_t repeat[2] = {plan->cfa_rows, plan->cfa_cols};
        uint8_t pattern[64];
        // Rows are packed without gaps, so a 2 by 2 pattern starting with red gives the four bytes
        // 0, 1, 1, 2.
        for (int r = 0; r < rows; r++)
            for (int c = 0; c < cols; c++) pattern[r * cols + c] = plan->cfa[r][c];
        static const uint8_t plane_colours[3] = {0, 1, 2};
        // A pattern of equal levels is stated once: the same description, and
        // the DNG SDK mishandles a repeated pattern when white - black < 512.
        const int cells = black_cells(plan);
        bool uniform = true;
        for (int i = 1; i < cells; i++) uniform &= plan->black[i] == plan->black[0];
        // The dimensions must agree with the number of levels written below: four cells of 512
        // become 1 by 1 with one level, while 512, 512, 513, 512 stay 2 by 2 with four.
        const int32_t black_dim[2] = {uniform ? 1 : plan->black_rows, uniform ? 1 : plan->black_cols};
        ok &= tiff_dir_add_short(d, TAG_CFARepeatPatternDim, 2, repeat) == 0;
        ok &= tiff_dir_add_byte(d, TAG_CFAPattern, rows * cols, pattern) == 0;
        ok &= tiff_dir_add_byte(d, TAG_CFAPlaneColor, 3, plane_colours) == 0;
        ok &= tiff_dir_add_short1(d, TAG_CFALayout, 1) == 0;
        ok &= tiff_dir_add_short(d, TAG_BlackLevelRepeatDim, 2, black_dim) == 0;
        ok &= tiff_dir_add_long(d, TAG_BlackLevel, uniform ? 1 : cells,
                             reinterpret_cast<const int32_t *>(plan->black)) == 0;
        ok &= tiff_dir_add_long1(d, TAG_WhiteLevel, (int32_t)plan->white) == 0;
    }
    double p = processor->imgdata.sizes.pixel_aspect;
    // Square pixels need no tag, since 1 is the default scale, and NaN fails the first test.
    if (p > 0 && p != 1 && p == p) {
        uint32_t words[4] = {10000, 10000, 10000, 10000};
        // The first pair is the horizontal scale, the second the vertical. Only the one above 1
        // changes, so the picture is stretched and never shrunk: an aspect of 2 gives 20000/10000
        // across, 0.5 gives 20000/10000 down.
        if (p > 1)
            words[0] = sat_u32(std::fma(p, 10000.0, 0.5));
        else
            words[2] = sat_u32(std::fma(1 / p, 10000.0, 0.5));
        ok &= tiff_dir_add_rational(d, TAG_DefaultScale, 2, words) == 0;
    }
    return ok;
}

}  // namespace

// Returns 0, or -1 when an add failed; the directories may then be partly filled and should not be
// written.
int compose_directories(LibRaw *processor, const DngPlan *plan, const WriteInputs *in,
                        const DngLayout *layout, TiffDir *ifd0, TiffDir *exif, TiffDir *raw) {
    char date[20];
    date_text(processor->imgdata.other.timestamp, date);
    bool ok = add_first_directory(processor, plan, in, layout, date, ifd0, exif, raw);
    // The helper is called even if the first directory failed, again because &= evaluates its
    // right side.
    ok &= add_exif_directory(processor, in, date, exif);
    ok &= add_raw_directory(processor, plan, layout, raw);
    return ok ? 0 : -1;
}
