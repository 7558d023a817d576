#include "meta/meta_capture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/byte_order.h"
#include "core/meta_record.h"
#include "meta/meta_parsed.h"
#include "meta/meta_tags.h"
#include "tiff/tiff_tags.h"

namespace {


// Whether len bytes from the stream's position lie inside the stream.
bool within(LibRaw_abstract_datastream *in, long long pos, unsigned long long len) {
    long long size = in->size();
    return pos >= 0 && size >= 0 && pos <= size && len <= (unsigned long long)(size - pos);
}

bool read_exact(LibRaw_abstract_datastream *in, uint8_t *out, uint32_t len) {
    return len == 0 || in->read(out, 1, len) == (int)len;
}

int directory_of(unsigned hi) {
    switch (hi) {
    case 0: return META_EXIF;
    case 3: return META_IFD0;  // Panasonic's RW2 IFD0
    case 4: return META_INTEROP;
    case 5: return META_GPS;
    case 0x10: return META_IFD0;
    default: return -1;
    }
}

void keep_tag(MetaCapture *c, LibRaw_abstract_datastream *in, int dir, uint16_t tag,
              uint32_t type, uint32_t count, unsigned order) {
    const MetaTagRule *rule = meta_tag_rule(dir, tag);
    uint32_t unit = meta_type_size(type);
    if (!rule || unit == 0 || count == 0) return;
    unsigned long long bytes = (unsigned long long)count * unit;
    if (bytes > META_MAX_TAG_BYTES || !within(in, in->tell(), bytes)) return;
    uint8_t *value = static_cast<uint8_t *>(malloc((size_t)bytes + 1));
    if (!value) return;
    uint32_t length = (uint32_t)bytes;
    if (read_exact(in, value, length) && meta_to_big_endian(type, count, order, value, value) == 0) {
        // TIFF text ends with a zero; a camera that forgot it gets one.
        if (type == 2 && value[length - 1] != 0) {
            value[length++] = 0;
            count++;
        }
        meta_keep(c->rec, dir, META_FROM_SOURCE, tag, (uint16_t)type, count, value, length);
    }
    free(value);
}

// The DNGPrivateData of a maker note: "Adobe\0", "MakN", the count of what
// follows, the note's byte order and its offset in the original file, then
// the note unchanged, so that offsets inside it keep their meaning.
void keep_maker_note(MetaCapture *c, LibRaw_abstract_datastream *in, long long start,
                     long long end, long long base, unsigned order) {
    if (c->rec->private_data || in != c->file_stream) return;
    if (order != ORDER_II && order != ORDER_MM) return;
    long long length = end - start, original = start - base;
    if (length <= 0 || original < 0 || original > 0xFFFFFFFFLL) return;
    if (length > (long long)META_MAX_PRIVATE_BYTES - 20 || !within(in, start, length)) return;
    uint32_t n = (uint32_t)length;
    uint8_t *block = static_cast<uint8_t *>(malloc(20 + (size_t)n));
    if (!block) return;
    memcpy(block, "Adobe\0MakN", 10);
    be_put32(block + 10, 6 + n);
    block[14] = block[15] = order == ORDER_II ? 'I' : 'M';
    be_put32(block + 16, (uint32_t)original);
    in->seek(start, SEEK_SET);
    if (!read_exact(in, block + 20, n)) {
        free(block);
        return;
    }
    c->rec->private_data = block;
    c->rec->private_length = 20 + n;
}

// A source DNG's own private data goes on as it is, in place of a block
// built from its EXIF maker note.
void keep_private_data(MetaCapture *c, LibRaw_abstract_datastream *in, uint32_t type,
                       uint32_t count) {
    if (c->private_from_source || (type != 1 && type != 7)) return;
    if (count == 0 || count > META_MAX_PRIVATE_BYTES || !within(in, in->tell(), count)) return;
    uint8_t *block = static_cast<uint8_t *>(malloc(count));
    if (!block) return;
    if (!read_exact(in, block, count)) {
        free(block);
        return;
    }
    free(c->rec->private_data);
    c->rec->private_data = block;
    c->rec->private_length = count;
    c->private_from_source = true;
}

}  // namespace

int meta_to_big_endian(uint32_t type, uint32_t count, unsigned order, const uint8_t *in,
                       uint8_t *out) {
    uint32_t unit = meta_type_size(type);
    if (unit == 0 || (order != ORDER_II && order != ORDER_MM)) return -1;
    // Rationals swap as two 32-bit halves, doubles as one 64-bit value.
    uint32_t element = type == 5 || type == 10 ? 4 : unit;
    uint64_t elements = (uint64_t)count * (unit / element);
    if (order == ORDER_MM || element == 1) {
        if (out != in) memmove(out, in, (size_t)(elements * element));
        return 0;
    }
    for (uint64_t i = 0; i < elements; i++) {
        uint8_t e[8];
        memcpy(e, in + i * element, element);
        for (uint32_t k = 0; k < element; k++) out[i * element + k] = e[element - 1 - k];
    }
    return 0;
}

void meta_capture_begin(MetaCapture *capture, MetaRecord *rec, const void *file_stream) {
    capture->rec = rec;
    capture->file_stream = file_stream;
    capture->private_from_source = false;
}

void meta_exif_cb(void *context, int tag, int type, int count, unsigned byte_order,
                  void *stream, long long base) {
    MetaCapture *c = static_cast<MetaCapture *>(context);
    if (!c || !c->rec || !stream) return;
    LibRaw_abstract_datastream *in = static_cast<LibRaw_abstract_datastream *>(stream);
    long long saved = in->tell();
    unsigned hi = (unsigned)tag >> 16;
    uint16_t number = (uint16_t)(tag & 0xFFFF);
    uint32_t n = (uint32_t)count;
    if (number == TAG_MakerNote && hi == 0) {
        if (type == 7 || type == 1) keep_maker_note(c, in, saved, saved + n, base, byte_order);
    } else if (number == TAG_MakerNote && hi == 7) {
        // A CR3's CMT3 box: count and base cover the box, whose TIFF header
        // the stream has just passed.
        keep_maker_note(c, in, saved, base + n, base, byte_order);
    } else if (number == TAG_DNGPrivateData && hi == 0x10) {
        keep_private_data(c, in, (uint32_t)type, n);
    } else {
        int dir = directory_of(hi);
        if (dir >= 0) keep_tag(c, in, dir, number, (uint32_t)type, n, byte_order);
    }
    in->seek(saved, SEEK_SET);
}

void meta_capture_finish(MetaCapture *capture, const LibRaw *processor) {
    if (capture->rec && processor) meta_add_parsed(processor, capture->rec);
}
