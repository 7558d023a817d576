// Hands the maker-note entries that LibRaw parses to look_makernote_cb.
// A LibRaw that reports the entries itself (set_makernotes_handler) and keeps
// Nikon's picture-control name (0.22) does this itself; with any other the
// maker note is reached through the EXIF callback and walked by our own
// reader, which also keeps Nikon's picture-control name.
#ifndef KALVENOR_MAKERNOTE_READER_H
#define KALVENOR_MAKERNOTE_READER_H

#include "core/libraw_compat.h"

struct LookSource;

// Installs the capture into look for the next open of processor. look must
// outlive the processor's opening of the file.
void makernote_reader_install(LibRaw *processor, LookSource *look);

// Nikon picture-control name of the opened file ("" when none, never null).
const char *look_picture_control_name(const LibRaw *processor, const LookSource *look);

// The EXIF callback installed when LibRaw does not report the entries itself
// (context: the LookSource).
// Reads the MakerNote (0x927C) and the DNG's private data (0xC634) of the
// stream positioned at the value; ignores every other tag. Restores the
// stream position.
void makernote_exif_cb(void *context, int tag, int type, int count, unsigned byte_order,
                       void *stream, long long base);

// Walks the maker note of `length` bytes at the stream's current position:
// Canon-style plain IFD (offsets from tiff_base, byte order file_order), Nikon
// ("Nikon\0" and its own TIFF header) or Fujifilm ("FUJIFILM", offsets from the
// note, little-endian). Each entry whose value lies inside the note goes to
// entry_cb (if not null) as LibRaw's own handler reports it: tag, type, count, the
// note's byte order, the stream at the value (inline values at the entry's
// value field) and the offsets' base. Nikon's entry 0x0023 also fills
// picture_control (21 bytes, if not null). A malformed note is skipped.
// Never reads outside the note or the stream; restores the stream position.
void makernote_read(LibRaw_abstract_datastream *stream, long long length, unsigned file_order,
                    long long tiff_base, exif_parser_callback entry_cb, void *entry_context,
                    char *picture_control);

#endif
