// Where a DNG keeps its embedded original: OriginalRawFileData,
// OriginalRawFileDigest and OriginalRawFileName, and beside them the raw
// image's NewRawImageDigest, found by a walk of IFD0 that trusts no offset or
// count. Either byte order; a tag of an unexpected type or
// count is skipped, and only the first of repeated tags is taken.
#ifndef KALVENOR_ORIGINAL_TAGS_H
#define KALVENOR_ORIGINAL_TAGS_H

#include <cstdint>

#define ORIGINAL_NAME_READ 4097  // bytes of a name read at most: a path's 4096, and one to show more

struct OriginalTags {
    bool has_dng_version;   // DNGVersion, of any type: the file calls itself a DNG
    bool has_data;          // OriginalRawFileData, UNDEFINED or BYTE
    bool data_outside;      // ... whose value runs past the end of the file
    uint64_t data_offset;   // where its value lies (inside the file unless data_outside)
    uint32_t data_length;
    bool has_digest;        // OriginalRawFileDigest, 16 BYTE or UNDEFINED
    uint8_t digest[16];
    bool has_name;          // OriginalRawFileName, ASCII or BYTE, lying inside the file
    uint32_t name_bytes;    // bytes of name: the value up to its first zero, at most ORIGINAL_NAME_READ
    char name[ORIGINAL_NAME_READ];
    bool has_raw_digest;    // NewRawImageDigest, 16 BYTE or UNDEFINED
    uint8_t raw_digest[16];
};

enum OriginalTagsStatus {
    TAGS_OK = 0,
    TAGS_NOT_TIFF,      // no TIFF header (II or MM, 42)
    TAGS_DAMAGED,       // IFD0 does not lie inside the file
    TAGS_READ_FAILED,
    TAGS_NO_MEMORY,
};

// Reads the header and IFD0 of the file open on fd, file_size bytes long,
// with pread only. TAGS_OK with *out filled (each has_ flag telling whether
// its tag was usable), or another status with *out unspecified.
int original_tags_read(int fd, uint64_t file_size, OriginalTags *out);

#endif
