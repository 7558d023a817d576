// MetaRecord: the metadata a conversion carries over from its source, filled
// while LibRaw opens the file and read by the DNG writer. Tags are kept per
// directory with their values already big-endian; the maker note is kept as
// the complete DNGPrivateData value. Everything is bounded by fixed limits,
// and adding never throws: what does not fit is left out.
#ifndef KALVENOR_META_RECORD_H
#define KALVENOR_META_RECORD_H

#include <cstdint>

// The directory a tag belongs to in the DNG.
enum MetaDir { META_IFD0 = 0, META_EXIF = 1, META_GPS = 2, META_INTEROP = 3 };

// Where a tag's value came from: the source's own directory, or what LibRaw
// parsed from elsewhere (maker notes, CIFF) when the source had no such tag.
enum MetaOrigin { META_FROM_SOURCE = 0, META_FROM_LIBRAW = 1 };

#define META_MAX_TAGS 256                  // over all directories
#define META_MAX_TAG_BYTES 65536u          // one value
#define META_MAX_TOTAL_BYTES (1u << 20)    // all values together
#define META_MAX_PRIVATE_BYTES (16u << 20) // the DNGPrivateData value

struct MetaTag {
    uint8_t dir;      // MetaDir
    uint8_t origin;   // MetaOrigin
    uint16_t tag;
    uint16_t type;    // TIFF field type 1..12
    uint32_t count;   // values, as the entry's Count
    uint32_t length;  // bytes of the value
    uint32_t at;      // where the value starts in bytes
};

struct MetaRecord {
    MetaTag tags[META_MAX_TAGS];  // in the order they were added
    int tag_count;
    uint8_t *bytes;               // the values, big-endian (malloc)
    uint32_t used, capacity;
    uint8_t *private_data;        // DNGPrivateData value, or null (malloc)
    uint32_t private_length;
    int exif_version_needed;      // lowest ExifVersion the EXIF tags need, as 230; 0: any
};

// An empty record.
void meta_record_init(MetaRecord *rec);

// Releases everything and leaves the record empty; safe to call again.
void meta_record_free(MetaRecord *rec);

// The tag of that directory, or null. Null records hold nothing.
const MetaTag *meta_find(const MetaRecord *rec, int dir, uint16_t tag);

// The value bytes of a tag of rec.
inline const uint8_t *meta_value(const MetaRecord *rec, const MetaTag *t) {
    return rec->bytes + t->at;
}

// Adds a tag whose value (length bytes, big-endian) is copied. 0, or -1 when
// the directory already holds the tag (the first one wins), the type is not
// 1..12, length does not match count, a limit would be passed or memory is
// short; the record is then unchanged.
int meta_add(MetaRecord *rec, int dir, int origin, uint16_t tag, uint16_t type, uint32_t count,
             const uint8_t *value, uint32_t length);

// Bytes per value of TIFF field types 1..12; 0 for any other.
uint32_t meta_type_size(uint32_t type);

#endif
