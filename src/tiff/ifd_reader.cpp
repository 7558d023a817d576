/*
 * Decodes TIFF headers, entry counts and 12-byte entries, fetching bytes through one helper that
 * checks the bounds before it copies from memory or calls the source's read function. Reading a
 * header stores its byte order in the source, and later count and entry reads decode with that
 * order. A source built on a read function starts as ORDER_MM, so its header has to be read before
 * directories in the other order.
 */
#include "tiff/ifd_reader.h"

#include <cstring>

#include "core/byte_order.h"

namespace {

int read_inside(const IfdSource *s, uint64_t offset, void *buffer, size_t length) {
    if (!ifd_inside(s, offset, length)) return IFD_OUTSIDE;
    if (s->bytes) {
        memcpy(buffer, s->bytes + (offset - s->begin), length);
        return IFD_OK;
    }
    return s->read(s->context, offset, buffer, length) ? IFD_OK : IFD_READ_FAILED;
}

}  // namespace

IfdSource ifd_memory_source(const uint8_t *data, uint64_t begin, uint64_t size, unsigned order) {
    return IfdSource{data, nullptr, nullptr, begin, begin + size, order};
}

IfdSource ifd_read_source(bool (*read)(void *, uint64_t, void *, size_t), void *context,
                          uint64_t begin, uint64_t end) {
    return IfdSource{nullptr, read, context, begin, end, ORDER_MM};
}

bool ifd_inside(const IfdSource *s, uint64_t offset, uint64_t length) {
    // The second test keeps end - offset from wrapping, and offset + length is never formed. With
    // end 200, offset 196 takes 4 bytes but not 5; offset 200 takes only length 0.
    return offset >= s->begin && offset <= s->end && length <= s->end - offset;
}

int ifd_header_decode(const uint8_t header[8], unsigned *order, uint32_t *first) {
    unsigned mark = be_get16(header);
    if (mark != ORDER_II && mark != ORDER_MM) return -1;
    if (order_get16(header + 2, mark) != 42) return -1;
    *order = mark;
    *first = order_get32(header + 4, mark);
    return 0;
}

int ifd_read_header(IfdSource *s, uint64_t at, uint32_t *first) {
    uint8_t header[8];
    int r = read_inside(s, at, header, sizeof header);
    if (r != IFD_OK) return r;
    return ifd_header_decode(header, &s->order, first) == 0 ? IFD_OK : IFD_NOT_TIFF;
}

int ifd_read_count(const IfdSource *s, uint64_t ifd, uint32_t *count) {
    uint8_t b[2];
    int r = read_inside(s, ifd, b, sizeof b);
    if (r == IFD_OK) *count = order_get16(b, s->order);
    return r;
}

int ifd_read_entry(const IfdSource *s, uint64_t ifd, uint32_t i, IfdEntry *e) {
    uint8_t b[12];
    uint64_t at = ifd + 2 + 12 * (uint64_t)i;
    int r = read_inside(s, at, b, sizeof b);
    if (r != IFD_OK) return r;
    e->tag = (uint16_t)order_get16(b, s->order);
    e->type = (uint16_t)order_get16(b + 2, s->order);
    e->count = order_get32(b + 4, s->order);
    // Short values fill the field from its first byte, so a SHORT of 5 reads as 0x00050000 in
    // ORDER_MM but as 5 in ORDER_II.
    e->field = order_get32(b + 8, s->order);
    e->at = at;
    return IFD_OK;
}

uint64_t ifd_value_offset(const IfdEntry *e, uint64_t bytes, uint64_t base) {
    return bytes <= 4 ? e->at + 8 : base + e->field;
}
