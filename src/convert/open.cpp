// Opening a RAW file through LibRaw and mapping LibRaw's error codes.
#include "convert/open.h"

#include <cstdio>
#include <new>

#include "convert/progress_stream.h"
#include "core/message.h"
#include "core/settings.h"
#include "look/look_source.h"
#include "look/makernote_reader.h"

int map_open_error(int code, char *message, int size) {
    switch (code) {
    case LIBRAW_FILE_UNSUPPORTED:
        msg_put(message, size, "Unsupported file format", "未対応のファイル形式です");
        return 2;
    case LIBRAW_UNSUFFICIENT_MEMORY:
        msg_put(message, size, "Not enough memory", "メモリが足りません");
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

static LibRaw *fail_out_of_memory(int *result_out, char *message, int size) {
    *result_out = 5;
    msg_put(message, size, "Not enough memory", "メモリが足りません");
    return nullptr;
}

LibRaw *open_raw_file(const char *path, ProgressStream **stream_out, LookSource *look,
                      int *result_out, char *message, int size) {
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
        msg_put(message, size, "Not a regular file (a folder, pipe or device)",
                "通常のファイルではありません(フォルダ、パイプ、デバイスなど)");
        delete processor;
        delete stream;
        return nullptr;
    }
    if (stream->valid()) {
        look_init(look);
        makernote_reader_install(processor, look);
        try {
            code = processor->open_datastream(stream);
        } catch (...) {
            code = LIBRAW_IO_ERROR;
        }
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
