// The capture of a source's metadata through LibRaw's EXIF callback: the
// EXIF, GPS, Interoperability and IFD0 text tags, copied verbatim (values
// turned big-endian element by element), and the maker note with its byte
// order and original offset as a DNGPrivateData value. Every read is bounded
// by the stream it is handed; whatever cannot be trusted is left out.
#ifndef KALVENOR_META_CAPTURE_H
#define KALVENOR_META_CAPTURE_H

#include "core/libraw_compat.h"

struct MetaRecord;

struct MetaCapture {
    MetaRecord *rec;          // null: capture nothing
    const void *file_stream;  // the source file's stream: only there are offsets file offsets
    bool private_from_source; // the DNGPrivateData is the source's own, not built from its note
};

// Starts a capture into rec (which may be null) of the file read through
// file_stream.
void meta_capture_begin(MetaCapture *capture, MetaRecord *rec, const void *file_stream);

// LibRaw's EXIF callback (context: the MetaCapture). The tag number carries
// the directory in its upper bits as LibRaw delivers it: none for EXIF,
// 0x40000 Interoperability, 0x50000 GPS, 0x30000 or (IFD number + 1) << 20 for
// TIFF directories (only the first is IFD0), 0x7927C a CR3's maker-note box.
// The stream stands at the value; the callback restores its position.
void meta_exif_cb(void *context, int tag, int type, int count, unsigned byte_order,
                  void *stream, long long base);

// Completes the record from what LibRaw parsed (meta_add_parsed); call once
// after a successful open.
void meta_capture_finish(MetaCapture *capture, const LibRaw *processor);

// Copies count values of a TIFF type from order (0x4949 "II" or 0x4D4D "MM")
// into big-endian, element by element (rationals as two 32-bit halves). 0, or
// -1 for an unknown type or byte order.
int meta_to_big_endian(uint32_t type, uint32_t count, unsigned order, const uint8_t *in,
                       uint8_t *out);

#endif
