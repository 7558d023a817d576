// An in-memory TIFF directory: entries added in any order, each holding its
// own copy of its value bytes in file (big-endian) byte order, sized before
// and written sorted by tag. Every call that can fail returns 0 or -1 and
// leaves the directory as it was on failure.
#ifndef KALVENOR_TIFF_DIR_H
#define KALVENOR_TIFF_DIR_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#define TIFF_DIR_MAX_ENTRIES 128

struct TiffEntry {
    uint16_t tag;
    uint16_t type;
    int32_t count;    // as written into the entry
    uint32_t length;  // payload bytes: count times the size of one value
    uint8_t *data;    // owned, at least one byte even when length is 0; for an
                      // external value, the 4 bytes of its offset
    uint8_t external; // the value lies elsewhere in the file, not behind the directory
};

struct TiffDir {
    TiffEntry entries[TIFF_DIR_MAX_ENTRIES];
    int32_t count;    // entries in use
    uint32_t offset;  // file offset of the entry count; set by the caller
};

extern "C" {

// Empties the directory and sets its offset to 0; call once before first use.
void tiff_dir_init(TiffDir *dir);

// Releases every payload and empties the directory; offset is kept. Safe to
// call again.
void tiff_dir_free(TiffDir *dir);

// Adds the tag, or replaces its entry in place, with a copy of the payload
// (count values of the type, already in file byte order). -1 for a full
// directory, an unknown type, a negative count or lack of memory.
int tiff_dir_add_raw(TiffDir *dir, uint16_t tag, uint16_t type, int32_t count, const void *payload);

// Type 1 (BYTE).
int tiff_dir_add_byte(TiffDir *dir, uint16_t tag, int32_t count, const uint8_t *bytes);

// Type 2 (ASCII); the terminating zero is part of the value.
int tiff_dir_add_ascii(TiffDir *dir, uint16_t tag, const char *text);

// Type 3 (SHORT): the low 16 bits of each value; at most 64 values.
int tiff_dir_add_short(TiffDir *dir, uint16_t tag, int32_t count, const int32_t *values);

// Type 4 (LONG), any count; converted through a temporary heap buffer.
int tiff_dir_add_long(TiffDir *dir, uint16_t tag, int32_t count, const int32_t *values);

// One SHORT (low 16 bits) or one LONG.
int tiff_dir_add_short1(TiffDir *dir, uint16_t tag, int32_t value);
int tiff_dir_add_long1(TiffDir *dir, uint16_t tag, int32_t value);

// Type 5 (RATIONAL) or 10 (SRATIONAL): count pairs numerator, denominator;
// at most 16 rationals.
int tiff_dir_add_rational(TiffDir *dir, uint16_t tag, int32_t count, const uint32_t *words);
int tiff_dir_add_srational(TiffDir *dir, uint16_t tag, int32_t count, const int32_t *words);

// Adds or replaces an entry whose value (count values of the type, more
// than 4 bytes) lies elsewhere in the file, at offset: the entry holds only
// that offset and the directory's size does not include the value. For a
// value written apart from the directories, such as one streamed after the
// image data, whose offset and count may be patched once known. -1 for 4
// bytes or fewer, as tiff_dir_add_raw otherwise.
int tiff_dir_add_external(TiffDir *dir, uint16_t tag, uint16_t type, int32_t count,
                       uint32_t offset);

// Bytes tiff_dir_write will produce now: 6 + 12 per entry + every payload longer
// than 4 bytes rounded up to even (external values excluded). -1 if that does
// not fit 31 bits.
int32_t tiff_dir_size(const TiffDir *dir);

// Where the tag's entry lands when the directory is written at dir->offset:
// its first byte (the count field is 4 bytes further, the value field 8).
// Depends only on the tags present, not on their order. 0, or -1 when the tag
// is absent.
int tiff_dir_entry_offset(const TiffDir *dir, uint16_t tag, uint32_t *offset);

// Where the first byte of the tag's value lands: in the entry's value field
// for 4 bytes or fewer, behind the directory for more, at its own offset for
// an external value. 0, or -1 when the tag is absent or its offset would not
// fit 32 bits.
int tiff_dir_value_offset(const TiffDir *dir, uint16_t tag, uint32_t *offset);

// Sorts the entries by tag and writes the directory, next_offset and the
// out-of-line payloads at the stream's position, which must be dir->offset.
// 0, or -1 at the first short write.
int tiff_dir_write(TiffDir *dir, FILE *out, uint32_t next_offset);

// The same bytes handed to put in order: 0, or -1 at the first put that
// does not return 0.
typedef int (*TiffDirSink)(void *context, const void *bytes, size_t n);
int tiff_dir_write_to(TiffDir *dir, uint32_t next_offset, TiffDirSink put, void *context);

}

#endif
