// Our own walk of the maker note for a LibRaw without a maker-note handler:
// the same entries, positions and byte orders that LibRaw 0.22's parsers
// report, reached through the EXIF callback. Unlike LibRaw it never follows
// an offset out of the note.
#include "look/makernote_reader.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "core/byte_order.h"
#include "look/look_source.h"
#include "tiff/ifd_reader.h"
#include "tiff/tiff_tags.h"

void makernote_reader_install(LibRaw *processor, LookSource *look) {
    if (!processor) return;
#if KALVENOR_LIBRAW_MAKERNOTES_HANDLER
    processor->set_makernotes_handler(look_makernote_cb, look);
#else
    processor->set_exifparser_handler(makernote_exif_cb, look);
#endif
}

const char *look_picture_control_name(const LibRaw *processor, const LookSource *look) {
#if KALVENOR_LIBRAW_MAKERNOTES_HANDLER
    (void)look;
    return processor ? processor->imgdata.makernotes.nikon.PictureControlName : "";
#else
    (void)processor;
    return look ? look->picture_control : "";
#endif
}

namespace {

// Real maker notes have well under a hundred entries; a text header read as
// a count (two printable bytes) is far above this.
const unsigned MAX_ENTRIES = 1000;

// The part of the stream the note occupies (every read stays inside it) and
// where its entries go.
struct Note {
    LibRaw_abstract_datastream *in;
    long long start, end;
    exif_parser_callback entry_cb;
    void *entry_context;
    char *picture_control;
};

bool inside(const Note &n, long long pos, long long len) {
    return len >= 0 && pos >= n.start && pos <= n.end && len <= n.end - pos;
}

bool read_at(const Note &n, long long pos, void *buffer, long long len) {
    if (!inside(n, pos, len)) return false;
    n.in->seek(pos, SEEK_SET);
    return n.in->read(buffer, 1, (size_t)len) == (int)len;
}

// Bytes per value of a TIFF field type, as LibRaw counts them (unknown: 1).
long long type_size(unsigned type) {
    static const unsigned char sizes[19] = {1, 1, 1, 2, 4, 8, 1, 1, 2, 4,
                                            8, 4, 8, 4, 2, 8, 8, 8, 8};
    return type < sizeof sizes ? sizes[type] : 1;
}

// Nikon's PictureControlData: 4 version characters, 4 more bytes from
// version 03xx on, then the name in 20 bytes padded with zeros or blanks.
void read_picture_control(const Note &n, long long pos, long long bytes) {
    unsigned char data[28];
    long long len = bytes < (long long)sizeof data ? bytes : (long long)sizeof data;
    if (len < 24 || !read_at(n, pos, data, len)) return;
    bool v3 = data[0] == '0' && data[1] == '3' && data[2] >= '0' && data[2] <= '9' &&
              data[3] >= '0' && data[3] <= '9';
    int at = v3 ? 8 : 4;
    if (len < at + 20) return;
    char name[21];
    int k = 0;
    while (k < 20 && data[at + k] != 0) {
        name[k] = (char)data[at + k];
        k++;
    }
    while (k > 0 && name[k - 1] == ' ') k--;
    name[k] = '\0';
    memcpy(n.picture_control, name, sizeof name);
}

bool stream_read(void *context, uint64_t offset, void *buffer, size_t length) {
    LibRaw_abstract_datastream *in = static_cast<LibRaw_abstract_datastream *>(context);
    in->seek((long long)offset, SEEK_SET);
    return in->read(buffer, 1, length) == (int)length;
}

void walk_ifd(const Note &n, long long ifd, long long value_base, unsigned order, bool nikon) {
    IfdSource src = ifd_read_source(stream_read, n.in, (uint64_t)n.start, (uint64_t)n.end);
    src.order = order;
    uint32_t entries;
    if (ifd_read_count(&src, (uint64_t)ifd, &entries) != IFD_OK) return;
    if (entries == 0 || entries > MAX_ENTRIES || !ifd_inside(&src, (uint64_t)ifd + 2, 12ULL * entries))
        return;
    for (uint32_t i = 0; i < entries; i++) {
        IfdEntry e;
        if (ifd_read_entry(&src, (uint64_t)ifd, i, &e) != IFD_OK) return;
        if (e.count > (uint32_t)INT_MAX) continue;
        long long bytes = (long long)e.count * type_size(e.type);
        uint64_t pos = ifd_value_offset(&e, (uint64_t)bytes, (uint64_t)value_base);
        if (bytes > 4 && !ifd_inside(&src, pos, (uint64_t)bytes)) continue;
        n.in->seek((long long)pos, SEEK_SET);
        if (n.entry_cb)
            n.entry_cb(n.entry_context, (int)e.tag, (int)e.type, (int)e.count, order, n.in, value_base);
        if (nikon && e.tag == MAKERNOTE_NikonPictureControlData && n.picture_control)
            read_picture_control(n, (long long)pos, bytes);
    }
}

void walk_note(const Note &n, unsigned file_order, long long tiff_base) {
    unsigned char h[18];
    long long got = n.end - n.start < 18 ? n.end - n.start : 18;
    if (got < 2 || !read_at(n, n.start, h, got)) return;
    if (got >= 6 && memcmp(h, "Nikon\0", 6) == 0) {
        // Its own TIFF header at byte 10; offsets count from that header.
        if (got < 18) return;
        unsigned order = order_get16(h + 10, ORDER_II);
        if (order != ORDER_II && order != ORDER_MM) return;
        if (order_get16(h + 12, order) != 42) return;
        long long base = n.start + 10;
        walk_ifd(n, base + (long long)order_get32(h + 14, order), base, order, true);
    } else if (got >= 8 && memcmp(h, "FUJIFILM", 8) == 0) {
        if (got < 12) return;
        walk_ifd(n, n.start + (long long)order_get32(h + 8, ORDER_II), n.start, ORDER_II, false);
    } else if (file_order == ORDER_II || file_order == ORDER_MM) {
        walk_ifd(n, n.start, tiff_base, file_order, false);
    }
}

}  // namespace

void makernote_read(LibRaw_abstract_datastream *stream, long long length, unsigned file_order,
                    long long tiff_base, exif_parser_callback entry_cb, void *entry_context,
                    char *picture_control) {
    if (!stream || length <= 0) return;
    long long saved = stream->tell();
    long long size = stream->size();
    if (saved < 0 || saved >= size) return;
    Note n{stream, saved, saved + (length < size - saved ? length : size - saved),
           entry_cb, entry_context, picture_control};
    walk_note(n, file_order, tiff_base);
    stream->seek(saved, SEEK_SET);
}

void makernote_exif_cb(void *context, int tag, int /*type*/, int count, unsigned byte_order,
                       void *stream, long long base) {
    if (!context || !stream || count <= 0) return;
    LookSource *look = static_cast<LookSource *>(context);
    LibRaw_abstract_datastream *in = static_cast<LibRaw_abstract_datastream *>(stream);
    if (tag == TAG_MakerNote) {
        makernote_read(in, count, byte_order, base, look_makernote_cb, look,
                       look->picture_control);
        return;
    }
    if ((tag & 0xFFFF) != TAG_DNGPrivateData) return;
    // DNGPrivateData: "Adobe\0MakN", length (big-endian), the original byte
    // order and offset of the note, then the note itself. Offsets inside it
    // still count from the original file's TIFF header.
    long long saved = in->tell();
    long long size = in->size();
    unsigned char h[20];
    if (saved >= 0 && count >= 20 && saved <= size - 20 && in->read(h, 1, 20) == 20 &&
        memcmp(h, "Adobe\0MakN", 10) == 0) {
        long long length = (long long)order_get32(h + 10, ORDER_MM) - 6;
        unsigned order = order_get16(h + 14, ORDER_MM);
        long long original = (long long)order_get32(h + 16, ORDER_MM);
        if (length > count - 20) length = count - 20;
        if (order == ORDER_II || order == ORDER_MM)
            makernote_read(in, length, order, saved + 20 - original, look_makernote_cb, look,
                           look->picture_control);
    }
    in->seek(saved, SEEK_SET);
}
