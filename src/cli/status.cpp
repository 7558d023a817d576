#include "cli/status.h"

#include <cerrno>

#include "cli/escape.h"
#include "kalvenor.h"

const char *current_source = nullptr;

// File-borne text: every control byte (0x00-0x1F, 0x7F) becomes a blank.
static void put_clean(FILE *out, const char *text) {
    for (const unsigned char *p = (const unsigned char *)text; *p; p++)
        putc(*p < 0x20 || *p == 0x7f ? ' ' : *p, out);
}

// "TAG\tsource\t" (the tab after the source only when more follows).
static void begin(FILE *out, const char *tag, const char *source, bool more) {
    fputs(tag, out);
    putc('\t', out);
    escape_put(out, source);
    if (more) putc('\t', out);
}

void print_id_line(FILE *out, const char *source, const char *text) {
    begin(out, "ID", source, true);
    put_clean(out, text);
    putc('\n', out);
    fflush(out);
}

void print_start_line(FILE *out, const char *source) {
    begin(out, "START", source, false);
    putc('\n', out);
    fflush(out);
}

void print_ok_line(FILE *out, const char *source, const char *output) {
    begin(out, "OK", source, true);
    escape_put(out, output);
    putc('\n', out);
    fflush(out);
}

void print_ng_line(FILE *out, const char *source, const char *message) {
    begin(out, "NG", source, true);
    put_clean(out, message);
    putc('\n', out);
    fflush(out);
}

void print_naming_ng_line(FILE *out, const char *source) {
    begin(out, "NG", source, true);
    fputs(kalvenor_is_english() ? "Cannot choose an output file name\n"
                                : "出力ファイル名を決められません\n",
          out);
    fflush(out);
}

void print_folder_ng_line(FILE *out, const char *source, int err, const char *folder) {
    bool missing = err == ENOENT || err == ENOTDIR;
    const char *text = kalvenor_is_english()
                           ? (missing ? "The output folder does not exist: "
                                      : "Cannot write into the output folder: ")
                           : (missing ? "出力フォルダがありません: "
                                      : "出力フォルダに書き込めません: ");
    begin(out, "NG", source, true);
    fputs(text, out);
    put_clean(out, folder);
    putc('\n', out);
    fflush(out);
}

void print_publish_ng_line(FILE *out, const char *source, const char *output) {
    begin(out, "NG", source, true);
    fputs(kalvenor_is_english() ? "Cannot rename the finished file: "
                                : "完成ファイルの名前を変更できません: ",
          out);
    put_clean(out, output);
    putc('\n', out);
    fflush(out);
}

void print_unreadable_folder_line(FILE *out, const char *folder, int identifying) {
    begin(out, identifying ? "ID" : "NG", folder, true);
    fputs(kalvenor_is_english() ? "Cannot read the folder\n" : "フォルダを読み取れません\n", out);
    fflush(out);
}

void print_prog_line_to(FILE *out, const char *source, int progress, int phase_end) {
    begin(out, "PROG", source ? source : "", true);
    fprintf(out, "%d\t%d\n", progress, phase_end);
}

void print_prog_line(int progress, int phase_end) {
    print_prog_line_to(stdout, current_source, progress, phase_end);
    fflush(stdout);
}
