// Opening a RAW file through LibRaw and mapping LibRaw's error codes.
#include "convert/open.h"

#include <cstdio>
#include <new>

#include "convert/progress_stream.h"
#include "core/message.h"
#include "look/look_source.h"
#include "look/makernote_reader.h"
#include "meta/meta_capture.h"

int read_incomplete(char *message, int size) {
    msg_read_incomplete(message, size);
    return 3;
}

int map_open_error(int code, char *message, int size) {
    switch (code) {
    case LIBRAW_FILE_UNSUPPORTED:
        msg_put(message, size, "Unsupported file format", "未対応のファイル形式です");
        return 2;
    case LIBRAW_UNSUFFICIENT_MEMORY:
        msg_out_of_memory(message, size);
        return 5;
    case LIBRAW_DATA_ERROR:
        msg_put(message, size, "The RAW data is damaged", "RAWデータが壊れています");
        return 3;
    case LIBRAW_IO_ERROR:
        msg_put(message, size, "Cannot read the file", "ファイルを読み込めません");
        return 3;
    case LIBRAW_TOO_BIG:
        msg_put(message, size, "Image is too large", "画像が大きすぎます");
        return 5;
    default:
        msg_put_suffix(message, size, "Read error: ", "読み込みエラー: ", LibRaw::strerror(code));
        return 3;
    }
}

namespace {

// Everything that listens to LibRaw's EXIF callback while a file opens.
struct ExifListeners {
    LookSource *look;
    MetaCapture meta;
};

// Hands every EXIF entry to the maker-note reader of the looks (below LibRaw
// 0.22, which reports maker-note entries itself) and to the metadata
// capture, each finding the stream where LibRaw left it.
void exif_dispatch(void *context, int tag, int type, int count, unsigned byte_order,
                   void *stream, long long base) {
    ExifListeners *l = static_cast<ExifListeners *>(context);
    LibRaw_abstract_datastream *in = static_cast<LibRaw_abstract_datastream *>(stream);
    if (!l || !in) return;
    long long saved = in->tell();
#if !KALVENOR_LIBRAW_MAKERNOTES_HANDLER
    makernote_exif_cb(l->look, tag, type, count, byte_order, stream, base);
    in->seek(saved, SEEK_SET);
#endif
    meta_exif_cb(&l->meta, tag, type, count, byte_order, stream, base);
    in->seek(saved, SEEK_SET);
}

}  // namespace

static LibRaw *fail_out_of_memory(int *result_out, char *message, int size) {
    *result_out = 5;
    msg_out_of_memory(message, size);
    return nullptr;
}

LibRaw *open_raw_file(const char *path, ProgressStream **stream_out, LookSource *look,
                      MetaRecord *meta, int *result_out, char *message, int size,
                      int record_reads) {
    *stream_out = nullptr;
    // Nothing may escape to the C boundary: LibRaw's constructor allocates too.
    LibRaw *processor = nullptr;
    try {
        processor = new (std::nothrow) LibRaw(0);
    } catch (...) {
        processor = nullptr;
    }
    if (!processor) return fail_out_of_memory(result_out, message, size);

    if (!path) {  // no file to read; std::string would throw on it
        *result_out = map_open_error(LIBRAW_IO_ERROR, message, size);
        delete processor;
        return nullptr;
    }
    ProgressStream *stream = nullptr;
    try {
        stream = new ProgressStream(path);
    } catch (...) {
        delete processor;
        return fail_out_of_memory(result_out, message, size);
    }

    int code = LIBRAW_IO_ERROR;
    if (stream->not_regular) {
        // Not a file at all: nothing to read, and nothing must wait for a writer.
        *result_out = 3;
        msg_not_regular(message, size);
        delete processor;
        delete stream;
        return nullptr;
    }
    if (msg_open_limit(message, size, stream->open_error)) {
        // Not the file's fault: the run holds too many files open.
        *result_out = 3;
        delete processor;
        delete stream;
        return nullptr;
    }
    if (stream->valid()) {
        look_init(look);
        makernote_reader_install(processor, look);
        // Replaces the reader's own EXIF handler; the listeners live only
        // while LibRaw opens the file.
        ExifListeners listeners;
        listeners.look = look;
        meta_capture_begin(&listeners.meta, meta, stream);
        processor->set_exifparser_handler(exif_dispatch, &listeners);
        // The read-back proves later that every byte decoded was the file's.
        if (record_reads) source_reads_record(&stream->reads);
        try {
            code = processor->open_datastream(stream);
        } catch (...) {
            code = LIBRAW_IO_ERROR;
        }
        processor->set_exifparser_handler(nullptr, nullptr);
        // Whatever LibRaw made of a failed read (an unknown format, a camera
        // without its maker note), the file was not read.
        if (progress_stream_failed(stream)) {
            *result_out = read_incomplete(message, size);
            delete processor;
            delete stream;
            return nullptr;
        }
        if (code == 0) meta_capture_finish(&listeners.meta, processor);
        if (code == 0) {
            *stream_out = stream;
            *result_out = 0;
            return processor;
        }
    }
    *result_out = map_open_error(code, message, size);
    delete processor;
    delete stream;
    return nullptr;
}
