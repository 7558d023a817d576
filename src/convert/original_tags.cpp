#include "convert/original_tags.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/fd_io.h"
#include "tiff/tiff_tags.h"
#include "core/byte_order.h"

namespace {

bool is_bytes(uint32_t type) { return type == 1 || type == 7; }

// Where the value of an entry of one-byte values lies: inside the entry for
// 4 bytes or fewer.
struct Value {
    uint64_t offset;
    uint64_t length;
};

Value value_of(unsigned o, const uint8_t *entry, uint64_t entry_offset) {
    uint64_t length = order_get32(entry + 4, o);
    if (length <= 4) return {entry_offset + 8, length};
    return {order_get32(entry + 8, o), length};
}

bool inside(const Value &v, uint64_t file_size) {
    return v.offset <= file_size && v.length <= file_size - v.offset;
}

bool read_name(int fd, const Value &v, OriginalTags *out) {
    size_t n = v.length < ORIGINAL_NAME_READ ? (size_t)v.length : ORIGINAL_NAME_READ;
    if (!read_at(fd, v.offset, out->name, n)) return false;
    const void *zero = memchr(out->name, 0, n);
    out->name_bytes = zero ? (uint32_t)(static_cast<const char *>(zero) - out->name) : (uint32_t)n;
    return true;
}

}  // namespace

int original_tags_read(int fd, uint64_t file_size, OriginalTags *out) {
    memset(out, 0, sizeof *out);
    uint8_t header[8];
    if (file_size < sizeof header) return TAGS_NOT_TIFF;
    if (!read_at(fd, 0, header, sizeof header)) return TAGS_READ_FAILED;
    unsigned o;
    if (header[0] == 'M' && header[1] == 'M') o = ORDER_MM;
    else if (header[0] == 'I' && header[1] == 'I') o = ORDER_II;
    else return TAGS_NOT_TIFF;
    if (order_get16(header + 2, o) != 42) return TAGS_NOT_TIFF;

    uint64_t ifd = order_get32(header + 4, o);
    uint8_t count_bytes[2];
    if (ifd < sizeof header || ifd > file_size || file_size - ifd < 2) return TAGS_DAMAGED;
    if (!read_at(fd, ifd, count_bytes, 2)) return TAGS_READ_FAILED;
    uint64_t entries = order_get16(count_bytes, o);
    if (file_size - ifd - 2 < 12 * entries) return TAGS_DAMAGED;
    uint8_t *dir = static_cast<uint8_t *>(malloc(entries ? (size_t)(12 * entries) : 1));
    if (!dir) return TAGS_NO_MEMORY;
    if (!read_at(fd, ifd + 2, dir, (size_t)(12 * entries))) {
        free(dir);
        return TAGS_READ_FAILED;
    }

    int result = TAGS_OK;
    bool seen_data = false, seen_digest = false, seen_name = false, seen_raw_digest = false;
    for (uint64_t i = 0; i < entries && result == TAGS_OK; i++) {
        const uint8_t *e = dir + 12 * i;
        uint64_t at = ifd + 2 + 12 * i;
        uint32_t tag = order_get16(e, o), type = order_get16(e + 2, o);
        if (tag == TAG_DNGVersion) out->has_dng_version = true;
        if (tag == TAG_OriginalRawFileData && !seen_data) {
            seen_data = true;
            if (!is_bytes(type)) continue;
            Value v = value_of(o, e, at);
            out->has_data = true;
            out->data_offset = v.offset;
            out->data_length = (uint32_t)v.length;
            out->data_outside = !inside(v, file_size);
        } else if (tag == TAG_OriginalRawFileDigest && !seen_digest) {
            seen_digest = true;
            Value v = value_of(o, e, at);
            if (!is_bytes(type) || v.length != 16 || !inside(v, file_size)) continue;
            if (!read_at(fd, v.offset, out->digest, 16)) result = TAGS_READ_FAILED;
            out->has_digest = result == TAGS_OK;
        } else if (tag == TAG_NewRawImageDigest && !seen_raw_digest) {
            seen_raw_digest = true;
            Value v = value_of(o, e, at);
            if (!is_bytes(type) || v.length != 16 || !inside(v, file_size)) continue;
            if (!read_at(fd, v.offset, out->raw_digest, 16)) result = TAGS_READ_FAILED;
            out->has_raw_digest = result == TAGS_OK;
        } else if (tag == TAG_OriginalRawFileName && !seen_name) {
            seen_name = true;
            Value v = value_of(o, e, at);
            if ((type != 1 && type != 2) || !inside(v, file_size)) continue;
            if (!read_name(fd, v, out)) result = TAGS_READ_FAILED;
            out->has_name = result == TAGS_OK;
        }
    }
    free(dir);
    return result;
}
