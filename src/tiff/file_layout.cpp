/*
 * Lays out a big-endian TIFF file from a list of parts and writes it. Parts are appended first,
 * then file_layout_place fixes the offsets of the leading parts of known size, and
 * file_layout_write writes everything, checks positions against those offsets and runs the patches
 * last. Placing must precede writing, since the header needs the first directory's offset. A
 * directory whose size changes after placing makes the write fail.
 */
#include "tiff/file_layout.h"

#include <cstring>

#include "core/byte_order.h"

namespace {

FilePart *append(FileLayout *layout, int kind) {
    if (layout->count >= FILE_LAYOUT_MAX_PARTS) return nullptr;
    // The order of the FilePartKind values is the order in the file; equal kinds may follow each
    // other.
    if (layout->count > 0 && layout->parts[layout->count - 1].kind > kind) return nullptr;
    FilePart *p = &layout->parts[layout->count++];
    memset(p, 0, sizeof *p);
    p->kind = kind;
    return p;
}

// Gives out_put the untyped signature that tiff_dir_write_to calls.
int out_sink_put(void *out, const void *bytes, size_t n) {
    return out_put(static_cast<OutFile *>(out), bytes, n);
}

int write_part(FilePart *p, OutFile *out) {
    switch (p->kind) {
    case FILE_PART_DIRECTORY:
        if (tiff_dir_write_to(p->directory, 0, out_sink_put, out) != 0)
            return out_fail(out, OUT_IO_ERROR);
        return 0;
    case FILE_PART_BYTES:
        return out_put(out, p->bytes, (size_t)p->size);
    default:
        if (p->stream.write(p->stream.context, out) != 0) return out_fail(out, OUT_IO_ERROR);
        return 0;
    }
}

}  // namespace

void file_layout_init(FileLayout *layout) { memset(layout, 0, sizeof *layout); }

int file_layout_add_directory(FileLayout *layout, TiffDir *directory) {
    if (!directory) return -1;
    FilePart *p = append(layout, FILE_PART_DIRECTORY);
    if (!p) return -1;
    p->directory = directory;
    return 0;
}

int file_layout_add_bytes(FileLayout *layout, const uint8_t *bytes, uint64_t size) {
    if (!bytes && size) return -1;
    FilePart *p = append(layout, FILE_PART_BYTES);
    if (!p) return -1;
    p->bytes = bytes;
    p->size = size;
    return 0;
}

int file_layout_add_stream(FileLayout *layout, const FileStream *stream) {
    if (!stream || !stream->write) return -1;
    FilePart *p = append(layout, FILE_PART_STREAM);
    if (!p) return -1;
    p->stream = *stream;
    p->size = stream->size;
    return 0;
}

int file_layout_place(FileLayout *layout) {
    uint64_t position = 8;
    for (int i = 0; i < layout->count; i++) {
        FilePart *p = &layout->parts[i];
        p->placed = 0;
        if (p->kind == FILE_PART_DIRECTORY) {
            // Measured anew on each call, so a layout can be placed again after a directory has
            // changed.
            int32_t size = tiff_dir_size(p->directory);
            if (size < 0) return -1;
            p->size = (uint64_t)size;
        }
    }
    for (int i = 0; i < layout->count; i++) {
        FilePart *p = &layout->parts[i];
        // Past a part of unknown size no offset can be computed, so the later parts stay unplaced
        // even if their own sizes are known.
        if (p->size == FILE_SIZE_UNKNOWN) break;
        // Offsets stay even: 101 bytes at offset 8 end at 109, and the next part starts at 110.
        // The size is also tested alone below, because a huge one could wrap this sum.
        uint64_t end = position + p->size + (p->size & 1);
        if (p->size > OUT_FILE_LIMIT || end > OUT_FILE_LIMIT) return -1;
        p->offset = (uint32_t)position;
        p->placed = 1;
        if (p->kind == FILE_PART_DIRECTORY) p->directory->offset = p->offset;
        position = end;
    }
    return 0;
}

uint64_t file_layout_patchable_end(const FileLayout *layout) {
    uint64_t end = 8;
    for (int i = 0; i < layout->count; i++) {
        const FilePart *p = &layout->parts[i];
        // Directories come first and their offsets rise, so the last one assigned ends furthest;
        // with none placed, the result is the header's 8 bytes.
        if (p->kind == FILE_PART_DIRECTORY && p->placed) end = p->offset + p->size;
    }
    return end;
}

int file_layout_find(const FileLayout *layout, int kind) {
    for (int i = 0; i < layout->count; i++)
        if (layout->parts[i].kind == kind) return i;
    return -1;
}

int file_layout_write(FileLayout *layout, OutFile *out) {
    if (layout->count == 0 || layout->parts[0].kind != FILE_PART_DIRECTORY ||
        !layout->parts[0].placed)
        return out_fail(out, OUT_IO_ERROR);
    // "MM" marks big-endian order and 42 is TIFF's magic number.
    uint8_t header[8] = {'M', 'M'};
    be_put16(header + 2, 42);
    be_put32(header + 4, layout->parts[0].offset);
    if (out_put(out, header, 8) != 0) return -1;
    for (int i = 0; i < layout->count; i++) {
        FilePart *p = &layout->parts[i];
        // The pad byte of an odd part goes before the next one: the file
        // ends with the last byte of its last part.
        if (out_pad_even(out) != 0) return -1;
        // A placed part must start exactly where pointers to it already say; an unplaced one
        // learns its offset here and need only start within the limit.
        if (p->placed ? out->position != p->offset : out->position > OUT_FILE_LIMIT)
            return out_fail(out, OUT_IO_ERROR);
        p->offset = (uint32_t)out->position;
        if (write_part(p, out) != 0) return -1;
        // An unplaced part's size is whatever its write produced. A placed part that wrote more or
        // fewer bytes than announced fails the file.
        if (!p->placed)
            p->size = out->position - p->offset;
        else if (out->position != p->offset + p->size)
            return out_fail(out, OUT_IO_ERROR);
    }
    for (int i = 0; i < layout->count; i++) {
        FilePart *p = &layout->parts[i];
        if (p->kind == FILE_PART_STREAM && p->stream.patch &&
            p->stream.patch(p->stream.context, out) != 0)
            return out_fail(out, OUT_IO_ERROR);
    }
    return 0;
}
