// The entries that tie the directories beyond the first three into a DNG:
// GPSInfo in the first directory, the Interoperability pointer in the EXIF
// directory, and SubIFDs naming the raw directory and then the JPEG
// preview's.
#ifndef KALVENOR_COMPOSE_LINKS_H
#define KALVENOR_COMPOSE_LINKS_H

#include "tiff/tiff_dir.h"

// Adds GPSInfo (LONG) to ifd0 when gps holds entries, InteroperabilityIFD
// (LONG) to exif when interop does, and, when jpeg_preview holds entries,
// SubIFDs as two LONGs, raw's offset then jpeg_preview's, in place of the one
// the first directory holds. Each offset is read from its directory's
// offset field; gps, interop and jpeg_preview may be null (absent). Types and
// counts depend only on which directories are present. 0, or -1 when an
// addition failed (the directories must then not be written).
int compose_links(TiffDir *ifd0, TiffDir *exif, const TiffDir *raw, const TiffDir *gps,
                  const TiffDir *interop, const TiffDir *jpeg_preview);

#endif
