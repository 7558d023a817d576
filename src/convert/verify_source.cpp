/*
 * Turns the outcome of reading the source's recorded ranges again into a return code and, on
 * failure, a message in English or Japanese.
 */
#include "convert/verify_source.h"

#include "convert/progress_stream.h"
#include "convert/source_reads.h"
#include "core/message.h"

int verify_source(const ProgressStream *stream, char *message, int size) {
    switch (source_reads_confirm(&stream->reads)) {
    // The one outcome that passes; message is left untouched.
    case SOURCE_SAME:
        return 0;
    case SOURCE_DIFFERENT:
        msg_put(message, size,
                "Verification failed: the RAW file read again differs from what was converted",
                "検証に失敗しました(RAWファイルを読み直した内容が変換した内容と一致しません)");
        return 4;
    case SOURCE_NO_MEMORY:
        msg_out_of_memory(message, size);
        return 5;
    // Any status not named above fails too, so an unexpected one cannot pass as verified.
    default:
        msg_put(message, size, "Verification failed: the RAW file cannot be read again",
                "検証に失敗しました(RAWファイルを読み直せません)");
        return 4;
    }
}
