/*
 * Reads TIFF structure from a byte string, with bounds checks, into plain records. Opening a file
 * fixes the byte order and keeps a copy of the data; reading a directory at an offset then slices
 * out the bytes of each entry. The typed accessors decode those bytes on request with the same
 * byte order, so they need the opened file as well as the entry. Failures return false with a
 * message, and the output object is written only on success.
 */
#include "tiff_reader.h"

#include <fstream>
#include <sstream>

namespace {

// Builds the value from the most significant byte down: 2A 00 in a little-endian file is read as
// 00 then 2A, giving 42. It handles up to 4 bytes and checks no bounds, so callers do that first.
uint32_t get(const ReadTiff &f, const std::string &s, size_t at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; i++) {
        uint32_t b = (unsigned char)s[at + (f.big_endian ? i : n - 1 - i)];
        v = v << 8 | b;
    }
    return v;
}

bool fail(std::string *error, const std::string &what) {
    if (error) *error = what;
    return false;
}

bool fits(const ReadTiff &f, uint64_t at, uint64_t len) {
    // Subtracting after the first test avoids computing at + len, which could wrap.
    return at <= f.data.size() && len <= f.data.size() - at;
}

} // namespace

uint32_t tiffr_type_size(uint16_t type) {
    switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: return 4;
    case 5: case 10: case 12: return 8;
    // Zero means an unknown type, which tiffr_read_ifd rejects because the value's length cannot
    // be known.
    default: return 0;
    }
}

bool tiffr_open(const std::string &bytes, ReadTiff *out, std::string *error) {
    if (bytes.size() < 8) return fail(error, "file shorter than a TIFF header");
    ReadTiff f;
    if (bytes.compare(0, 2, "II") == 0) f.big_endian = false;
    else if (bytes.compare(0, 2, "MM") == 0) f.big_endian = true;
    else return fail(error, "no II/MM byte-order mark");
    if (get(f, bytes, 2, 2) != 42) return fail(error, "magic number is not 42");
    // The offset is stored unchecked here; tiffr_read_ifd tests it when it is used.
    f.first_ifd = get(f, bytes, 4, 4);
    f.data = bytes;
    *out = std::move(f);
    return true;
}

bool tiffr_load(const std::string &path, ReadTiff *out, std::string *error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(error, "cannot open " + path);
    std::ostringstream ss;
    ss << in.rdbuf();
    return tiffr_open(ss.str(), out, error);
}

bool tiffr_read_ifd(const ReadTiff &f, uint32_t offset, ReadIfd *out, std::string *error) {
    // The count itself must lie in the file before it can be used to size the rest of the
    // directory.
    if (!fits(f, offset, 2)) return fail(error, "directory offset " + std::to_string(offset) + " outside the file");
    uint32_t n = get(f, f.data, offset, 2);
    if (!fits(f, offset, 2 + 12ull * n + 4))
        return fail(error, "directory at " + std::to_string(offset) + " with " + std::to_string(n) +
                               " entries runs past the end");
    ReadIfd ifd;
    ifd.offset = offset;
    for (uint32_t i = 0; i < n; i++) {
        size_t at = offset + 2 + 12 * (size_t)i;
        ReadEntry e;
        e.tag = (uint16_t)get(f, f.data, at, 2);
        e.type = (uint16_t)get(f, f.data, at + 2, 2);
        e.count = get(f, f.data, at + 4, 4);
        e.field = get(f, f.data, at + 8, 4);
        uint32_t unit = tiffr_type_size(e.type);
        std::string where = "tag " + std::to_string(e.tag) + " at " + std::to_string(at);
        if (!unit) return fail(error, where + ": unknown type " + std::to_string(e.type));
        // The product is taken in 64 bits, since a count near the 32-bit limit times 8 would wrap
        // and pass the bounds check.
        uint64_t len = (uint64_t)unit * e.count;
        // Two shorts take 4 bytes and sit in the entry; three take 6 and are stored elsewhere.
        e.out_of_line = len > 4;
        // An inline value gets the position of its own field, so the check and the slice below
        // serve both cases.
        e.value_offset = e.out_of_line ? e.field : (uint32_t)(at + 8);
        if (!fits(f, e.value_offset, len))
            return fail(error, where + ": value of " + std::to_string(len) + " bytes at " +
                                   std::to_string(e.value_offset) + " outside the file");
        e.bytes = f.data.substr(e.value_offset, (size_t)len);
        ifd.entries.push_back(std::move(e));
    }
    ifd.next = get(f, f.data, offset + 2 + 12 * (size_t)n, 4);
    *out = std::move(ifd);
    return true;
}

// Returns the first entry when a tag is repeated. The pointer refers into ifd, so it is valid only
// while that directory lives unchanged.
const ReadEntry *tiffr_find(const ReadIfd &ifd, uint16_t tag) {
    for (const ReadEntry &e : ifd.entries)
        if (e.tag == tag) return &e;
    return nullptr;
}

std::vector<uint32_t> tiffr_uints(const ReadTiff &f, const ReadEntry *e) {
    std::vector<uint32_t> v;
    // A null entry is accepted, so the result of tiffr_find can be passed in directly; an absent
    // tag and an unsuitable type both give an empty list.
    if (!e || !(e->type == 1 || e->type == 3 || e->type == 4 || e->type == 7)) return v;
    int n = (int)tiffr_type_size(e->type);
    for (size_t at = 0; at + n <= e->bytes.size(); at += n) v.push_back(get(f, e->bytes, at, n));
    return v;
}

std::vector<int64_t> tiffr_ints(const ReadTiff &f, const ReadEntry *e) {
    std::vector<int64_t> v;
    if (!e) return v;
    bool is_signed = e->type == 6 || e->type == 8 || e->type == 9;
    if (!is_signed) {
        for (uint32_t u : tiffr_uints(f, e)) v.push_back(u);
        return v;
    }
    int n = (int)tiffr_type_size(e->type);
    for (size_t at = 0; at + n <= e->bytes.size(); at += n) {
        uint32_t u = get(f, e->bytes, at, n);
        // The narrowing cast restores the sign at the value's own width: FFFE as a signed short
        // becomes -2, not 65534.
        if (n == 1) v.push_back((int8_t)u);
        else if (n == 2) v.push_back((int16_t)u);
        else v.push_back((int32_t)u);
    }
    return v;
}

std::vector<std::pair<int64_t, int64_t>> tiffr_rationals(const ReadTiff &f, const ReadEntry *e) {
    std::vector<std::pair<int64_t, int64_t>> v;
    // Pairs are returned undivided, so a zero denominator reaches the caller as it is.
    if (!e || (e->type != 5 && e->type != 10)) return v;
    for (size_t at = 0; at + 8 <= e->bytes.size(); at += 8) {
        uint32_t n = get(f, e->bytes, at, 4), d = get(f, e->bytes, at + 4, 4);
        if (e->type == 10) v.emplace_back((int32_t)n, (int32_t)d);
        else v.emplace_back(n, d);
    }
    return v;
}

std::string tiffr_ascii(const ReadEntry *e) {
    if (!e || e->type != 2) return "";
    // Text ends at the first NUL; without one, find returns npos and the whole value is kept.
    return e->bytes.substr(0, e->bytes.find('\0'));
}

std::vector<ReadExtent> tiffr_extents(const ReadIfd &ifd) {
    std::vector<ReadExtent> v;
    // The directory table itself is listed under tag 0. Inline values need no extent of their own
    // because they lie inside it.
    v.push_back({ifd.offset, (uint32_t)(2 + 12 * ifd.entries.size() + 4), 0});
    for (const ReadEntry &e : ifd.entries)
        if (e.out_of_line) v.push_back({e.value_offset, (uint32_t)e.bytes.size(), e.tag});
    return v;
}

std::vector<ReadExtent> tiffr_strips(const ReadTiff &f, const ReadIfd &ifd) {
    std::vector<ReadExtent> v;
    std::vector<uint32_t> off = tiffr_uints(f, tiffr_find(ifd, 273));
    std::vector<uint32_t> len = tiffr_uints(f, tiffr_find(ifd, 279));
    // Offsets (273) and byte counts (279) pair up by index, so lists of different lengths give no
    // strips at all. The ranges are not checked against the file size here.
    if (off.empty() || off.size() != len.size()) return v;
    for (size_t i = 0; i < off.size(); i++) v.push_back({off[i], len[i], 273});
    return v;
}
