#include "cli/status.h"

#include "kalvenor.h"

const char *current_source = nullptr;

// File-borne text: every control byte (0x00-0x1F, 0x7F) becomes a blank.
static void put_clean(FILE *out, const char *text) {
    for (const unsigned char *p = (const unsigned char *)text; *p; p++)
        putc(*p < 0x20 || *p == 0x7f ? ' ' : *p, out);
}

void print_id_line(FILE *out, const char *source, const char *text) {
    fprintf(out, "ID\t%s\t", source);
    put_clean(out, text);
    putc('\n', out);
    fflush(out);
}

void print_start_line(FILE *out, const char *source) {
    fprintf(out, "START\t%s\n", source);
    fflush(out);
}

void print_ok_line(FILE *out, const char *source, const char *output) {
    fprintf(out, "OK\t%s\t%s\n", source, output);
    fflush(out);
}

void print_ng_line(FILE *out, const char *source, const char *message) {
    fprintf(out, "NG\t%s\t", source);
    put_clean(out, message);
    putc('\n', out);
    fflush(out);
}

void print_naming_ng_line(FILE *out, const char *source) {
    fprintf(out,
            kalvenor_is_english() ? "NG\t%s\tCannot choose an output file name\n"
                                  : "NG\t%s\t出力ファイル名を決められません\n",
            source);
}

void print_publish_ng_line(FILE *out, const char *source, const char *output) {
    fprintf(out,
            kalvenor_is_english() ? "NG\t%s\tCannot rename the finished file: %s\n"
                                  : "NG\t%s\t完成ファイルの名前を変更できません: %s\n",
            source, output);
    fflush(out);
}

void print_prog_line(int progress, int phase_end) {
    fprintf(stdout, "PROG\t%s\t%d\t%d\n", current_source ? current_source : "", progress,
            phase_end);
    fflush(stdout);
}
