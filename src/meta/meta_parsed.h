// What LibRaw parsed beyond the source's own directories (maker notes, CIFF,
// its GPS reader) as EXIF and GPS tags, for the fields the source's
// directories did not give: lens make, model, specification and serial
// number, body serial number, owner, 35 mm focal length, GPS position; for a
// source without EXIF, the metering mode and exposure program of Canon's
// camera settings, and the 35 mm focal length where the sensor format tells
// the crop factor. From a CIFF file's own records: the camera's model text
// and the exposure compensation.
#ifndef KALVENOR_META_PARSED_H
#define KALVENOR_META_PARSED_H

#include "core/libraw_compat.h"

struct CiffRecords;
struct MetaRecord;

// Adds to rec, as META_FROM_LIBRAW, each field that rec lacks and LibRaw
// knows with a value that can be trusted (printable text, sane numbers).
void meta_add_parsed(const LibRaw *processor, MetaRecord *rec);

// Adds the CIFF records (ciff may be null) the same way: Model (as the
// camera wrote it, over LibRaw's shortened one) and ExposureBiasValue.
void meta_add_ciff(const CiffRecords *ciff, MetaRecord *rec);

#endif
