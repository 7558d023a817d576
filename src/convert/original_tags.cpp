/*
 * Walks the first directory of a TIFF file and records where the embedded original lies, together
 * with its digest, its name and the raw image digest. The header and entry count are read through
 * the descriptor, then the whole directory is loaded once and its entries are decoded from memory.
 * Digests and the name are copied out with further reads, while the original's data is only
 * located. A failed read ends the walk, whereas an unusable tag just leaves its flag false.
 */
#include "convert/original_tags.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/fd_io.h"
#include "tiff/ifd_reader.h"
#include "tiff/tiff_tags.h"

namespace {

bool is_bytes(uint32_t type) { return type == 1 || type == 7; }

// Where the value of an entry of one-byte values lies: inside the entry for
// 4 bytes or fewer.
struct Value {
    uint64_t offset;
    uint64_t length;
};

Value value_of(const IfdEntry &e) { return {ifd_value_offset(&e, e.count, 0), e.count}; }

// Subtracting after the offset test keeps a huge offset from wrapping a sum: with file_size 100,
// offset 90 and length 20, 20 exceeds the remaining 10, so false.
bool inside(const Value &v, uint64_t file_size) {
    return v.offset <= file_size && v.length <= file_size - v.offset;
}

// Without a zero byte in what was read, name is left unterminated, so readers must go by
// name_bytes; a 5000-byte value gives 4097.
bool read_name(int fd, const Value &v, OriginalTags *out) {
    size_t n = v.length < ORIGINAL_NAME_READ ? (size_t)v.length : ORIGINAL_NAME_READ;
    if (!read_at(fd, v.offset, out->name, n)) return false;
    const void *zero = memchr(out->name, 0, n);
    out->name_bytes = zero ? (uint32_t)(static_cast<const char *>(zero) - out->name) : (uint32_t)n;
    return true;
}

bool fd_read(void *context, uint64_t offset, void *buffer, size_t length) {
    return read_at(*static_cast<const int *>(context), offset, buffer, length);
}

}  // namespace

int original_tags_read(int fd, uint64_t file_size, OriginalTags *out) {
    memset(out, 0, sizeof *out);
    IfdSource file = ifd_read_source(fd_read, &fd, 0, file_size);
    uint32_t ifd, entries;
    int r = ifd_read_header(&file, 0, &ifd);
    if (r == IFD_READ_FAILED) return TAGS_READ_FAILED;
    if (r != IFD_OK) return TAGS_NOT_TIFF;
    // The TIFF header fills bytes 0 to 7, so a directory cannot start there.
    if (ifd < 8) return TAGS_DAMAGED;
    r = ifd_read_count(&file, ifd, &entries);
    if (r == IFD_READ_FAILED) return TAGS_READ_FAILED;
    if (r != IFD_OK || !ifd_inside(&file, ifd + 2, 12 * (uint64_t)entries)) return TAGS_DAMAGED;
    // The directory in one read, its entries taken from memory.
    size_t dir_bytes = 12 * (size_t)entries;
    // malloc(0) may return null, which would pass for a memory shortage.
    uint8_t *dir = static_cast<uint8_t *>(malloc(entries ? dir_bytes : 1));
    if (!dir) return TAGS_NO_MEMORY;
    if (!read_at(fd, ifd + 2, dir, dir_bytes)) {
        free(dir);
        return TAGS_READ_FAILED;
    }
    // Based at ifd + 2, so entries are still addressed by their file offsets.
    IfdSource held = ifd_memory_source(dir, ifd + 2, dir_bytes, file.order);

    int result = TAGS_OK;
    bool seen_data = false, seen_digest = false, seen_name = false, seen_raw_digest = false;
    for (uint32_t i = 0; i < entries && result == TAGS_OK; i++) {
        IfdEntry e;
        ifd_read_entry(&held, ifd, i, &e);  // inside what was read
        uint32_t tag = e.tag, type = e.type;
        if (tag == TAG_DNGVersion) out->has_dng_version = true;
        if (tag == TAG_OriginalRawFileData && !seen_data) {
            // Set before the type check, so an unusable first tag still shuts out a later
            // duplicate.
            seen_data = true;
            if (!is_bytes(type)) continue;
            Value v = value_of(e);
            out->has_data = true;
            out->data_offset = v.offset;
            out->data_length = (uint32_t)v.length;
            // Unlike the other tags, a value outside the file is kept and flagged, not skipped.
            out->data_outside = !inside(v, file_size);
        } else if (tag == TAG_OriginalRawFileDigest && !seen_digest) {
            seen_digest = true;
            Value v = value_of(e);
            if (!is_bytes(type) || v.length != 16 || !inside(v, file_size)) continue;
            if (!read_at(fd, v.offset, out->digest, 16)) result = TAGS_READ_FAILED;
            out->has_digest = result == TAGS_OK;
        } else if (tag == TAG_NewRawImageDigest && !seen_raw_digest) {
            seen_raw_digest = true;
            Value v = value_of(e);
            if (!is_bytes(type) || v.length != 16 || !inside(v, file_size)) continue;
            if (!read_at(fd, v.offset, out->raw_digest, 16)) result = TAGS_READ_FAILED;
            out->has_raw_digest = result == TAGS_OK;
        } else if (tag == TAG_OriginalRawFileName && !seen_name) {
            seen_name = true;
            Value v = value_of(e);
            if ((type != 1 && type != 2) || !inside(v, file_size)) continue;
            if (!read_name(fd, v, out)) result = TAGS_READ_FAILED;
            out->has_name = result == TAGS_OK;
        }
    }
    free(dir);
    return result;
}
