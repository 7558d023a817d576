// The source's metadata as entries of the DNG's directories: IFD0's text
// tags, Software and DNGPrivateData; the EXIF tags, the source's well-formed
// values replacing those the writer computed; and the GPS and
// Interoperability directories of their own.
#ifndef KALVENOR_COMPOSE_META_H
#define KALVENOR_COMPOSE_META_H

#include "tiff/tiff_dir.h"

struct MetaRecord;

// Software ("kalvenor" and the version); the source's Make, Model,
// ImageDescription, Artist and Copyright as they are, over the writer's; its
// DateTime when well-formed; the DNGPrivateData block. rec may be null (Software alone). A tag that finds
// the directory full is left out. 0, or -1 when an addition failed for lack
// of memory.
int compose_meta_ifd0(const MetaRecord *rec, TiffDir *ifd0);

// Every EXIF tag of rec. A tag the directory already holds (the writer's
// exposure time, f-number, ISO, ExifVersion, DateTimeOriginal, focal
// length) is replaced only by a well-formed value: a positive rational, a
// non-zero ISO, four digits, a valid "YYYY:MM:DD HH:MM:SS". ExifVersion is
// raised to the lowest version that defines every tag carried. Same results
// as compose_meta_ifd0.
int compose_meta_exif(const MetaRecord *rec, TiffDir *exif);

// The entries of the GPS directory (GPSVersionID added when the source had
// none) or of the Interoperability directory. Returns how many entries the
// directory holds (0: the DNG gets no such directory), or -1 for lack of
// memory.
int compose_meta_gps(const MetaRecord *rec, TiffDir *gps);
int compose_meta_interop(const MetaRecord *rec, TiffDir *interop);

// Whether text of `length` bytes (its zero included) is a valid EXIF date
// and time "YYYY:MM:DD HH:MM:SS".
bool compose_meta_date_ok(const uint8_t *text, uint32_t length);

#endif
