/*
 * Writes messages into a caller's buffer in English or Japanese. One flag per thread picks the
 * language: MessageLanguage sets it for a scope, msg_set_language until further notice. The
 * ready-made texts all go through msg_put or msg_put_suffix, which read the flag at the moment of
 * writing.
 */
#include "core/message.h"

#include <cerrno>
#include <cstdio>

namespace {
thread_local int call_english = 0;
}

// saved is initialised before the body overwrites the flag, so nested scopes must end in reverse
// order for each to put back the language it found.
MessageLanguage::MessageLanguage(int english) : saved(call_english) { call_english = english; }

MessageLanguage::~MessageLanguage() { call_english = saved; }

int msg_english(void) { return call_english; }

void msg_set_language(int english) { call_english = english; }

void msg_put(char *buf, int size, const char *en, const char *ja) {
    if (!buf || size <= 0) return;
    snprintf(buf, (size_t)size, "%s", call_english ? en : ja);
}

void msg_put_suffix(char *buf, int size, const char *en, const char *ja, const char *suffix) {
    if (!buf || size <= 0) return;
    // A null suffix must not reach "%s", where it is undefined behaviour; a message without a path
    // ends after its colon.
    if (suffix)
        snprintf(buf, (size_t)size, "%s%s", call_english ? en : ja, suffix);
    else
        snprintf(buf, (size_t)size, "%s", call_english ? en : ja);
}

void msg_out_of_memory(char *buf, int size) {
    msg_put(buf, size, "Not enough memory", "メモリが足りません");
}

void msg_cannot_create(char *buf, int size, const char *path) {
    msg_put_suffix(buf, size, "Cannot create the output file: ", "出力ファイルを作成できません: ",
                   path);
}

void msg_write_failed(char *buf, int size, const char *path) {
    msg_put_suffix(buf, size, "Write failed (please check free disk space): ",
                   "書き込みに失敗しました(ディスクの空き容量を確認してください): ", path);
}

void msg_not_regular(char *buf, int size) {
    msg_put(buf, size, "Not a regular file (a folder, pipe or device)",
            "通常のファイルではありません(フォルダ、パイプ、デバイスなど)");
}

// On false the buffer is untouched, so the caller still has to write a message of its own.
bool msg_open_limit(char *buf, int size, int err) {
    if (err == EMFILE)
        msg_put(buf, size, "Too many files are open: the limit of open files per process is reached",
                "開いているファイルが多すぎます(プロセスごとのファイル数の上限に達しました)");
    else if (err == ENFILE)
        msg_put(buf, size, "Too many files are open: the system's limit of open files is reached",
                "開いているファイルが多すぎます(システム全体のファイル数の上限に達しました)");
    return err == EMFILE || err == ENFILE;
}

void msg_read_incomplete(char *buf, int size) {
    msg_put(buf, size, "The RAW file could not be read completely",
            "RAWファイルを完全には読み込めませんでした");
}
