// Which tags of the source's directories a DNG carries, with the types and
// counts their standards allow: a fixed table for EXIF 2.32, GPS,
// Interoperability and the IFD0 text tags. Pointers, maker notes, strips,
// thumbnails and tags the standards do not define are absent from it.
#ifndef KALVENOR_META_TAGS_H
#define KALVENOR_META_TAGS_H

#include <cstdint>

struct MetaTagRule {
    uint8_t dir;       // MetaDir
    uint16_t tag;
    uint16_t types;    // bit n set: TIFF type n allowed
    uint16_t count;    // required count; 0: any count above 0
    uint16_t version;  // lowest ExifVersion that defines the tag, as 230; 0: any
};

// The rule of a directory's tag, or null when the DNG does not carry it.
const MetaTagRule *meta_tag_rule(int dir, uint16_t tag);

// Whether a value of that type and count follows the rule.
bool meta_rule_accepts(const MetaTagRule *rule, uint32_t type, uint32_t count);

struct MetaRecord;

// Adds the tag (value big-endian) when the table carries it with that type
// and count, and raises rec->exif_version_needed to its version. 0, or -1
// when it is not carried or meta_add refuses it (the first one wins).
int meta_keep(MetaRecord *rec, int dir, int origin, uint16_t tag, uint16_t type, uint32_t count,
              const uint8_t *value, uint32_t length);

#endif
