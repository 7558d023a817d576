// The status lines of the standard-output protocol. The source path goes out
// byte for byte; text that comes from inside a file (identification text,
// failure messages) has its control bytes blanked so that it cannot break
// the tab-separated line structure.
#ifndef KALVENOR_STATUS_H
#define KALVENOR_STATUS_H

#include <cstdio>

// Source path of the file in conversion, for the PROG lines; null otherwise.
extern const char *current_source;

// Writes "ID\tsource\ttext\n" and flushes.
void print_id_line(FILE *out, const char *source, const char *text);

// Writes "START\tsource\n" and flushes (also sending anything left buffered).
void print_start_line(FILE *out, const char *source);

// Writes "OK\tsource\toutput\n" and flushes.
void print_ok_line(FILE *out, const char *source, const char *output);

// Writes "NG\tsource\tmessage\n" and flushes.
void print_ng_line(FILE *out, const char *source, const char *message);

// Writes the "no output name" NG line in the current language, unflushed:
// it goes out with the next flushed line or at exit.
void print_naming_ng_line(FILE *out, const char *source);

// Writes the "cannot publish" NG line in the current language and flushes.
void print_publish_ng_line(FILE *out, const char *source, const char *output);

// The progress callback: "PROG\tcurrent_source\tprogress\tphase_end\n" on
// standard output, flushed.
void print_prog_line(int progress, int phase_end);

#endif
