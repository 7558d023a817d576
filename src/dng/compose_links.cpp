/*
 * Links the optional directories to the first and EXIF ones by copying their offset fields, so the
 * entries are only final once those offsets are.
 */
#include "dng/compose_links.h"

#include "tiff/tiff_tags.h"

namespace {

bool present(const TiffDir *d) { return d && d->count > 0; }

}  // namespace

int compose_links(TiffDir *ifd0, TiffDir *exif, const TiffDir *raw, const TiffDir *gps,
                  const TiffDir *interop, const TiffDir *jpeg_preview) {
    bool ok = true;
    // A failure is remembered in ok while the remaining entries are still attempted.
    if (present(gps)) ok &= tiff_dir_add_long1(ifd0, TAG_GPSInfo, (int32_t)gps->offset) == 0;
    if (present(interop)) ok &= tiff_dir_add_long1(exif, TAG_InteroperabilityIFD, (int32_t)interop->offset) == 0;
    if (present(jpeg_preview)) {
        // The raw image first: readers that take only the first SubIFD find it.
        const int32_t sub[2] = {(int32_t)raw->offset, (int32_t)jpeg_preview->offset};
        ok &= tiff_dir_add_long(ifd0, TAG_SubIFDs, 2, sub) == 0;
    }
    return ok ? 0 : -1;
}
