/*
 * Embeds the source file in a DNG as one compressed value with its digest. The part is prepared,
 * then composed into two directory entries, then added to the layout as a stream whose two
 * functions write the value and patch its offset. A value length of 0 marks an empty part, which
 * compose and add pass over. The OriginalPart is the stream's context and carries the state
 * between these steps, so it must stay in place until the patch is done.
 */
#include "dng/original_part.h"

#include <cstring>

#include "core/byte_order.h"
#include "core/message.h"
#include "core/source_file.h"
#include "tiff/tiff_tags.h"

namespace {

const uint16_t kUndefined = 7;

bool holds_value(const OriginalPart *p) { return p->value.length > 0; }

int out_sink(void *context, const void *data, size_t n) {
    return out_put(static_cast<OutFile *>(context), data, n);
}

}  // namespace

// The output name is used only for ORIG_SINK_FAILED, so original_part_prepare, which has none,
// passes null. ORIG_OK leaves the message untouched.
int original_part_result(int status, const char *output, char *message, int size) {
    switch (status) {
    case ORIG_OK:
        return 0;
    case ORIG_SOURCE_UNREADABLE:
        msg_put(message, size, "Cannot read the file", "ファイルを読み込めません");
        return 3;
    case ORIG_READ_FAILED:
        msg_read_incomplete(message, size);
        return 3;
    case ORIG_SOURCE_CHANGED:
        msg_put(message, size, "The original file changed during the conversion",
                "変換中に元のファイルが変更されました");
        return 3;
    case ORIG_NOT_STORABLE:
        msg_put(message, size, "Cannot write: the output file would exceed 4GB",
                "出力ファイルが4GBを超えるため書き出せません");
        return 4;
    case ORIG_NO_MEMORY:
        msg_out_of_memory(message, size);
        return 5;
    case ORIG_SINK_FAILED:
        msg_write_failed(message, size, output);
        return 4;
    default:
        msg_put(message, size, "An unexpected error occurred while reading",
                "読み込み中に予期しないエラーが発生しました");
        return 3;
    }
}

void original_part_init(OriginalPart *p) {
    orig_init(&p->value);
    p->first_directory = nullptr;
    p->offset = 0;
}

void original_part_free(OriginalPart *p) { orig_free(&p->value); }

int original_part_prepare(OriginalPart *p, const SourceFile *source, ThreadPool *pool,
                          char *message, int size) {
    int status = source && source->fd >= 0 ? orig_prepare_fd(source->fd, pool, &p->value)
                                           : ORIG_SOURCE_UNREADABLE;
    // After the whole file is read: had any write reached it since the
    // decoder began, the image and the original could differ.
    if (status == ORIG_OK && (p->value.fork_length != source->size || !source_file_unchanged(source))) {
        // Emptying the part makes compose and add skip it, so the mismatched bytes cannot end up
        // in a DNG.
        orig_free(&p->value);
        status = ORIG_SOURCE_CHANGED;
    }
    return original_part_result(status, nullptr, message, size);
}

int original_part_compose(OriginalPart *p, TiffDir *first_directory) {
    if (!holds_value(p)) return 0;
    // Only the pointer is kept: the directory must still exist when original_part_patch asks it
    // where the entry lies.
    p->first_directory = first_directory;
    if (tiff_dir_add_external(first_directory, TAG_OriginalRawFileData, kUndefined,
                           (int32_t)p->value.length, 0) != 0)
        return -1;
    return tiff_dir_add_byte(first_directory, TAG_OriginalRawFileDigest, 16, p->value.digest);
}

int original_part_add(OriginalPart *p, FileLayout *layout) {
    if (!holds_value(p)) return 0;
    FileStream stream = {p->value.length, original_part_write, original_part_patch, p};
    return file_layout_add_stream(layout, &stream);
}

int original_part_write(void *context, OutFile *out) {
    OriginalPart *p = static_cast<OriginalPart *>(context);
    // Taken before orig_emit, since the patch needs the place where the value begins, not where it
    // ends.
    p->offset = out->position;
    return orig_emit(&p->value, out_sink, out) == ORIG_OK ? 0 : -1;
}

int original_part_patch(void *context, OutFile *out) {
    const OriginalPart *p = static_cast<const OriginalPart *>(context);
    uint32_t entry = 0;
    if (!p->first_directory ||
        tiff_dir_entry_offset(p->first_directory, TAG_OriginalRawFileData, &entry) != 0)
        return out_fail(out, OUT_IO_ERROR);
    uint8_t offset[4];
    be_put32(offset, (uint32_t)p->offset);
    // A classic TIFF entry has its tag in 2 bytes, type in 2 and count in 4 before the offset, so
    // an entry at 200 is patched at 208 to 211.
    return out_patch(out, (uint64_t)entry + 8, offset, sizeof offset);
}
