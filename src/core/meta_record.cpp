/*
 * Stores tags in a fixed table and their values back to back in one growing buffer, each tag
 * finding its value by offset. A record must be initialised before anything is added, since adding
 * relies on its counts and pointers.
 */
#include "core/meta_record.h"

#include <cstdlib>
#include <cstring>

void meta_record_init(MetaRecord *rec) { memset(rec, 0, sizeof *rec); }

void meta_record_free(MetaRecord *rec) {
    free(rec->bytes);
    free(rec->private_data);
    // Clearing the pointers is what makes a second call harmless.
    meta_record_init(rec);
}

uint32_t meta_type_size(uint32_t type) {
    static const uint8_t sizes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    return type < sizeof sizes ? sizes[type] : 0;
}

const MetaTag *meta_find(const MetaRecord *rec, int dir, uint16_t tag) {
    if (!rec) return nullptr;
    for (int i = 0; i < rec->tag_count; i++)
        if (rec->tags[i].dir == dir && rec->tags[i].tag == tag) return &rec->tags[i];
    return nullptr;
}

int meta_add(MetaRecord *rec, int dir, int origin, uint16_t tag, uint16_t type, uint32_t count,
             const uint8_t *value, uint32_t length) {
    uint32_t unit = meta_type_size(type);
    // The product is taken in 64 bits so that a huge count cannot wrap round to a matching length.
    if (unit == 0 || (uint64_t)count * unit != length || length > META_MAX_TAG_BYTES) return -1;
    if (length > 0 && !value) return -1;
    if (rec->tag_count >= META_MAX_TAGS || meta_find(rec, dir, tag)) return -1;
    // used never exceeds the total limit, so this subtraction cannot wrap.
    if (length > META_MAX_TOTAL_BYTES - rec->used) return -1;
    if (rec->used + length > rec->capacity) {
        // Doubles from the present capacity: 4096 with 9000 bytes needed becomes 16384.
        uint32_t want = rec->capacity ? rec->capacity : 4096;
        while (want < rec->used + length) want *= 2;
        if (want > META_MAX_TOTAL_BYTES) want = META_MAX_TOTAL_BYTES;
        uint8_t *grown = static_cast<uint8_t *>(realloc(rec->bytes, want));
        // The old buffer is still owned by rec here, so its values survive a failed growth.
        if (!grown) return -1;
        rec->bytes = grown;
        rec->capacity = want;
    }
    if (length) memcpy(rec->bytes + rec->used, value, length);
    MetaTag &t = rec->tags[rec->tag_count++];
    t.dir = (uint8_t)dir;
    t.origin = (uint8_t)origin;
    t.tag = tag;
    t.type = type;
    t.count = count;
    t.length = length;
    // An offset stays valid when realloc moves the buffer; a pointer would not.
    t.at = rec->used;
    rec->used += length;
    return 0;
}
