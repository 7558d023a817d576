// A bounded reader of TIFF directories, in either byte order: the header,
// a directory's entry count and entries, and where an entry's value lies.
// It reads through a source of the caller's (bytes in memory, a file, a
// LibRaw stream) and never asks it for a byte outside [begin, end), whatever
// the offsets and counts it meets say.
#ifndef KALVENOR_IFD_READER_H
#define KALVENOR_IFD_READER_H

#include <cstddef>
#include <cstdint>

struct IfdSource {
    const uint8_t *bytes;  // when not null, the bytes themselves (bytes[0] at begin)
    // Otherwise: copies length bytes at offset into buffer; false when they
    // cannot be read. Only called for bytes inside [begin, end).
    bool (*read)(void *context, uint64_t offset, void *buffer, size_t length);
    void *context;
    uint64_t begin, end;
    unsigned order;  // ORDER_II or ORDER_MM (core/byte_order.h)
};

struct IfdEntry {
    uint16_t tag, type;
    uint32_t count;
    uint32_t field;  // the value field as a number: the value's offset when it does not fit
    uint64_t at;     // offset of the entry's first byte
};

enum IfdStatus { IFD_OK = 0, IFD_OUTSIDE, IFD_READ_FAILED, IFD_NOT_TIFF };

// A source over size bytes held in memory, data[0] being at offset begin.
IfdSource ifd_memory_source(const uint8_t *data, uint64_t begin, uint64_t size, unsigned order);

// A source read through read(context, ...), over [begin, end).
IfdSource ifd_read_source(bool (*read)(void *, uint64_t, void *, size_t), void *context,
                          uint64_t begin, uint64_t end);

// Whether [offset, offset + length) lies inside the source.
bool ifd_inside(const IfdSource *s, uint64_t offset, uint64_t length);

// The 8 bytes of a TIFF header ("II" or "MM", 42, the first directory's
// offset): 0 with *order and *first set, or -1 when they are not one.
int ifd_header_decode(const uint8_t header[8], unsigned *order, uint32_t *first);

// Reads the header at offset at and sets s->order from it.
int ifd_read_header(IfdSource *s, uint64_t at, uint32_t *first);

// The entry count of the directory at ifd.
int ifd_read_count(const IfdSource *s, uint64_t ifd, uint32_t *count);

// Entry i of the directory at ifd (its 12 bytes at ifd + 2 + 12 i).
int ifd_read_entry(const IfdSource *s, uint64_t ifd, uint32_t i, IfdEntry *e);

// Where a value of bytes bytes lies: in the entry's value field for 4 bytes
// or fewer, else at base plus the field (base: what the source's offsets
// count from). Computed modulo 2^64, so that a base below the source's start
// gives an offset ifd_inside refuses.
uint64_t ifd_value_offset(const IfdEntry *e, uint64_t bytes, uint64_t base);

#endif
