/*
 * Builds a directory in memory and serialises it as a 2-byte count, 12 bytes per entry, a 4-byte
 * next offset and then the longer payloads in tag order. The typed adders encode their values
 * big-endian and pass them to tiff_dir_add_raw, which keeps each tag unique. The size and offset
 * queries repeat the writer's layout arithmetic without sorting, so a change to the layout has to
 * be made in all of them. Their answers hold only while dir->offset, the tags and the payload
 * lengths stay as they are.
 */
#include "tiff/tiff_dir.h"

#include <cstdlib>
#include <cstring>

#include "core/byte_order.h"

namespace {

// Bytes per value; 0 for a type the builder does not know.
uint32_t type_size(uint16_t type) {
    switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
    }
}

// A linear search, because entries stay in the order they were added until a write sorts them. The
// index it returns is stale after that sort.
int find_tag(const TiffDir *dir, uint16_t tag) {
    for (int i = 0; i < dir->count; i++)
        if (dir->entries[i].tag == tag) return i;
    return -1;
}

int compare_tags(const void *a, const void *b) {
    uint16_t ta = static_cast<const TiffEntry *>(a)->tag;
    uint16_t tb = static_cast<const TiffEntry *>(b)->tag;
    return (ta > tb) - (ta < tb);
}

int put_stream(void *stream, const void *p, size_t n) {
    return n == 0 || fwrite(p, 1, n, static_cast<FILE *>(stream)) == n ? 0 : -1;
}

}  // namespace

extern "C" {

void tiff_dir_init(TiffDir *dir) { memset(dir, 0, sizeof *dir); }

void tiff_dir_free(TiffDir *dir) {
    for (int i = 0; i < dir->count; i++) {
        free(dir->entries[i].data);
        dir->entries[i].data = nullptr;
    }
    dir->count = 0;
}

int tiff_dir_add_raw(TiffDir *dir, uint16_t tag, uint16_t type, int32_t count, const void *payload) {
    uint32_t unit = type_size(type);
    if (unit == 0 || count < 0) return -1;
    // Widened to 64 bits before multiplying: 0x20000000 values of 8 bytes make 2^32, which the
    // next line refuses instead of storing a length of 0.
    uint64_t length = (uint64_t)(uint32_t)count * unit;
    if (length > 0xFFFFFFFFu) return -1;
    int at = find_tag(dir, tag);
    if (at < 0 && dir->count >= TIFF_DIR_MAX_ENTRIES) return -1;
    if (length > 0 && !payload) return -1;
    // Asking for at least one byte means a null result is a real failure, even for an empty value.
    // The copy is made before the old payload is freed, so a failure leaves the old entry whole
    // and the payload may even point into the entry being replaced.
    uint8_t *copy = static_cast<uint8_t *>(malloc(length ? (size_t)length : 1));
    if (!copy) return -1;
    if (length) memcpy(copy, payload, (size_t)length);
    if (at >= 0) {
        free(dir->entries[at].data);
    } else {
        at = dir->count++;
    }
    TiffEntry &e = dir->entries[at];
    e.tag = tag;
    e.type = type;
    e.count = count;
    e.length = (uint32_t)length;
    e.data = copy;
    // Cleared because the slot may have held an external value, whose flag would make the writer
    // treat the new payload as an offset.
    e.external = 0;
    return 0;
}

int tiff_dir_add_external(TiffDir *dir, uint16_t tag, uint16_t type, int32_t count,
                       uint32_t offset) {
    uint32_t unit = type_size(type);
    // An unknown type gives length 0 and a negative count turns into a huge one; the next line
    // rejects both before anything is stored.
    uint64_t length = (uint64_t)(uint32_t)count * unit;
    if (unit == 0 || count < 0 || length <= 4 || length > 0xFFFFFFFFu) return -1;
    uint8_t field[4];
    // Kept in file byte order, so the writer can copy it straight into the value field and
    // tiff_dir_value_offset can decode it again.
    be_put32(field, offset);
    // Stored as a 4-byte value first, then given its real type and count.
    if (tiff_dir_add_raw(dir, tag, 7, 4, field) != 0) return -1;
    TiffEntry &e = dir->entries[find_tag(dir, tag)];
    e.type = type;
    e.count = count;
    e.length = (uint32_t)length;
    e.external = 1;
    return 0;
}

int tiff_dir_add_byte(TiffDir *dir, uint16_t tag, int32_t count, const uint8_t *bytes) {
    return tiff_dir_add_raw(dir, tag, 1, count, bytes);
}

int tiff_dir_add_ascii(TiffDir *dir, uint16_t tag, const char *text) {
    // The count includes the terminator: "abc" has count 4 and still fits inside the entry, while
    // "abcd" has 5 and goes behind the directory.
    size_t n = strlen(text) + 1;
    if (n > 0x7FFFFFFF) return -1;
    return tiff_dir_add_raw(dir, tag, 2, (int32_t)n, text);
}

int tiff_dir_add_short(TiffDir *dir, uint16_t tag, int32_t count, const int32_t *values) {
    if (count > 64 || count < 0) return -1;
    // Room for exactly the 64 two-byte values allowed above, so that check must come before the
    // loop.
    uint8_t buffer[128];
    for (int32_t i = 0; i < count; i++) be_put16(buffer + 2 * i, (uint32_t)values[i]);
    return tiff_dir_add_raw(dir, tag, 3, count, buffer);
}

int tiff_dir_add_long(TiffDir *dir, uint16_t tag, int32_t count, const int32_t *values) {
    if (count < 0) return -1;
    uint8_t *buffer = static_cast<uint8_t *>(malloc(count ? (size_t)count * 4 : 4));
    if (!buffer) return -1;
    for (int32_t i = 0; i < count; i++) be_put32(buffer + 4 * (size_t)i, (uint32_t)values[i]);
    int result = tiff_dir_add_raw(dir, tag, 4, count, buffer);
    free(buffer);
    return result;
}

int tiff_dir_add_short1(TiffDir *dir, uint16_t tag, int32_t value) {
    return tiff_dir_add_short(dir, tag, 1, &value);
}

int tiff_dir_add_long1(TiffDir *dir, uint16_t tag, int32_t value) {
    uint8_t buffer[4];
    be_put32(buffer, (uint32_t)value);
    return tiff_dir_add_raw(dir, tag, 4, 1, buffer);
}

static int add_rationals(TiffDir *dir, uint16_t tag, uint16_t type, int32_t count,
                         const uint32_t *words) {
    if (count > 16 || count < 0) return -1;
    // 16 rationals of two 4-byte words fill these 128 bytes exactly; raising the limit above means
    // enlarging the buffer too.
    uint8_t buffer[128];
    for (int32_t i = 0; i < 2 * count; i++) be_put32(buffer + 4 * i, words[i]);
    return tiff_dir_add_raw(dir, tag, type, count, buffer);
}

int tiff_dir_add_rational(TiffDir *dir, uint16_t tag, int32_t count, const uint32_t *words) {
    return add_rationals(dir, tag, 5, count, words);
}

int tiff_dir_add_srational(TiffDir *dir, uint16_t tag, int32_t count, const int32_t *words) {
    // Signed and unsigned words share their two's-complement bytes.
    return add_rationals(dir, tag, 10, count, reinterpret_cast<const uint32_t *>(words));
}

int32_t tiff_dir_size(const TiffDir *dir) {
    // The 6 is the entry count (2) plus the next offset (4). A directory with one SHORT and one
    // 5-byte string takes 6 + 24 + 6 = 36 bytes, the string being padded to 6.
    uint64_t size = 6 + 12 * (uint64_t)dir->count;
    for (int i = 0; i < dir->count; i++) {
        uint32_t n = dir->entries[i].length;
        if (n > 4 && !dir->entries[i].external) size += (uint64_t)n + (n & 1);
    }
    return size > 0x7FFFFFFF ? -1 : (int32_t)size;
}

int tiff_dir_entry_offset(const TiffDir *dir, uint16_t tag, uint32_t *offset) {
    if (find_tag(dir, tag) < 0) return -1;
    uint64_t rank = 0;
    // The number of smaller tags is the entry's index after sorting. With tags 256, 257 and 273
    // and the directory at 8, tag 273 has rank 2 and lands at 8 + 2 + 24 = 34.
    for (int i = 0; i < dir->count; i++) rank += dir->entries[i].tag < tag;
    uint64_t at = (uint64_t)dir->offset + 2 + 12 * rank;
    if (at > 0xFFFFFFFFu) return -1;
    *offset = (uint32_t)at;
    return 0;
}

int tiff_dir_value_offset(const TiffDir *dir, uint16_t tag, uint32_t *offset) {
    int at = find_tag(dir, tag);
    if (at < 0) return -1;
    const TiffEntry &e = dir->entries[at];
    if (e.external) {
        *offset = be_get32(e.data);
        return 0;
    }
    if (e.length <= 4) {
        uint32_t entry;
        if (tiff_dir_entry_offset(dir, tag, &entry) != 0 || entry > 0xFFFFFFFFu - 8) return -1;
        *offset = entry + 8;
        return 0;
    }
    // Starts just behind the next offset, then skips the padded payloads of smaller tags, which
    // are written first. The conditions must match those in tiff_dir_write_to, or the reported
    // offset would differ from the written one.
    uint64_t cursor = (uint64_t)dir->offset + 6 + 12 * (uint64_t)dir->count;
    for (int i = 0; i < dir->count; i++) {
        const TiffEntry &o = dir->entries[i];
        if (o.tag < tag && o.length > 4 && !o.external) cursor += (uint64_t)o.length + (o.length & 1);
    }
    if (cursor > 0xFFFFFFFFu) return -1;
    *offset = (uint32_t)cursor;
    return 0;
}

int tiff_dir_write_to(TiffDir *dir, uint32_t next_offset, TiffDirSink put, void *context) {
    // Sorts the caller's directory itself; each payload pointer moves with its entry, so ownership
    // is unchanged.
    qsort(dir->entries, (size_t)dir->count, sizeof(TiffEntry), compare_tags);
    uint8_t b[12];
    be_put16(b, (uint32_t)dir->count);
    if (put(context, b, 2) != 0) return -1;
    uint32_t cursor = dir->offset + 6 + 12 * (uint32_t)dir->count;
    for (int i = 0; i < dir->count; i++) {
        const TiffEntry &e = dir->entries[i];
        be_put16(b, e.tag);
        be_put16(b + 2, e.type);
        be_put32(b + 4, (uint32_t)e.count);
        if (e.external) {
            memcpy(b + 8, e.data, 4);
        } else if (e.length > 4) {
            be_put32(b + 8, cursor);
            cursor += e.length + (e.length & 1);
        } else {
            // Short values sit at the start of the field with zeros behind them: a SHORT of 1 is
            // written as 00 01 00 00.
            memset(b + 8, 0, 4);
            memcpy(b + 8, e.data, e.length);
        }
        if (put(context, b, 12) != 0) return -1;
    }
    be_put32(b, next_offset);
    if (put(context, b, 4) != 0) return -1;
    // This pass must visit the payloads in the order the first pass gave them offsets, with the
    // same skips and the same padding byte, or the offsets already written would point at the
    // wrong data.
    for (int i = 0; i < dir->count; i++) {
        const TiffEntry &e = dir->entries[i];
        if (e.length <= 4 || e.external) continue;
        if (put(context, e.data, e.length) != 0) return -1;
        static const uint8_t zero = 0;
        if ((e.length & 1) && put(context, &zero, 1) != 0) return -1;
    }
    return 0;
}

int tiff_dir_write(TiffDir *dir, FILE *out, uint32_t next_offset) {
    return tiff_dir_write_to(dir, next_offset, put_stream, out);
}

}  // extern "C"
