// What LibRaw parsed beyond the source's own directories (maker notes, CIFF,
// its GPS reader) as EXIF and GPS tags, for the fields the source's
// directories did not give: lens make, model, specification and serial
// number, body serial number, owner, 35 mm focal length, GPS position.
#ifndef KALVENOR_META_PARSED_H
#define KALVENOR_META_PARSED_H

#include "core/libraw_compat.h"

struct MetaRecord;

// Adds to rec, as META_FROM_LIBRAW, each field that rec lacks and LibRaw
// knows with a value that can be trusted (printable text, sane numbers).
void meta_add_parsed(const LibRaw *processor, MetaRecord *rec);

#endif
