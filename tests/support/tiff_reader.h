// A small TIFF reader for checking the files the product writes, written
// apart from the product's own TIFF code. It never trusts the file: every
// offset and length is checked against the data and failures are reported.
#ifndef KALVENOR_TIFF_READER_H
#define KALVENOR_TIFF_READER_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct ReadTiff {
    std::string data;       // the whole file
    bool big_endian = false;
    uint32_t first_ifd = 0; // offset of IFD0 from the header
};

struct ReadEntry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    uint32_t field = 0;        // the 4-byte value/offset field, decoded as a LONG
    bool out_of_line = false;  // value longer than 4 bytes, lying at `field`
    uint32_t value_offset = 0; // where the value bytes lie (inside the entry when inline)
    std::string bytes;         // count * type size value bytes, in file byte order
};

struct ReadIfd {
    uint32_t offset = 0;       // where the directory starts
    std::vector<ReadEntry> entries;  // in file order
    uint32_t next = 0;         // next-IFD offset
};

// A byte range of the file and what lies there (tag 0: a directory itself).
struct ReadExtent {
    uint32_t offset;
    uint32_t length;
    uint16_t tag;
};

// Bytes of one value of a TIFF field type (1 to 12); 0 for unknown types.
uint32_t tiffr_type_size(uint16_t type);

// Takes the bytes and checks the header ("II"/"MM", 42). False with *error set
// (when error is not null) on a bad header.
bool tiffr_open(const std::string &bytes, ReadTiff *out, std::string *error);

// tiffr_open on a whole file; false when it cannot be read or is no TIFF.
bool tiffr_load(const std::string &path, ReadTiff *out, std::string *error);

// Reads the directory at offset with all its values resolved. False with
// *error set when the directory, an entry's type or a value lies outside the
// file or is malformed; *out is then unspecified.
bool tiffr_read_ifd(const ReadTiff &file, uint32_t offset, ReadIfd *out, std::string *error);

// The entry with the tag, or null.
const ReadEntry *tiffr_find(const ReadIfd &ifd, uint16_t tag);

// Values of a BYTE, SHORT or LONG entry (and of UNDEFINED, as bytes); empty
// for other types or a null entry.
std::vector<uint32_t> tiffr_uints(const ReadTiff &file, const ReadEntry *entry);

// Values of an SBYTE, SSHORT or SLONG entry (and of the unsigned integer
// types, widened); empty for other types or a null entry.
std::vector<int64_t> tiffr_ints(const ReadTiff &file, const ReadEntry *entry);

// Numerator/denominator pairs of a RATIONAL or SRATIONAL entry; empty for
// other types or a null entry.
std::vector<std::pair<int64_t, int64_t>> tiffr_rationals(const ReadTiff &file, const ReadEntry *entry);

// An ASCII entry's text up to its first zero byte; "" for other types or null.
std::string tiffr_ascii(const ReadEntry *entry);

// Where the directory lies (tag 0, 2 + 12 n + 4 bytes) and each of its
// out-of-line values, in file order.
std::vector<ReadExtent> tiffr_extents(const ReadIfd &ifd);

// Strips from StripOffsets and StripByteCounts (tag 273 on each); empty when
// either is missing or their counts differ.
std::vector<ReadExtent> tiffr_strips(const ReadTiff &file, const ReadIfd &ifd);

#endif
