// The status lines of the standard-output protocol (protocol/status_kinds.h).
// Paths go out escaped (protocol/escape.h: control bytes and the backslash as
// \xHH), so that a file
// name can never add a field or a line; text that comes from inside a file
// or from the library (identification text, failure messages) has its
// control bytes blanked for the same reason. Each line is built whole and
// goes out whole, straight to the descriptor of a stream that has one (one
// write when the reader takes it), so that neither a stop nor a reader that
// takes bytes slowly can ever leave part of a line before another.
#ifndef KALVENOR_STATUS_H
#define KALVENOR_STATUS_H

#include <cstdio>

// How many status lines so far could not be written whole (each is left out
// entirely, or, cut by a stop, is the last one written).
int status_lines_lost(void);

// Writes "ID\tsource\ttext\n" and flushes.
void print_id_line(FILE *out, const char *source, const char *text);

// Writes "START\tsource\n" and flushes.
void print_start_line(FILE *out, const char *source);

// Writes "OK\tsource\toutput\n" and flushes.
void print_ok_line(FILE *out, const char *source, const char *output);

// Writes "NG\tsource\tmessage\n" and flushes.
void print_ng_line(FILE *out, const char *source, const char *message);

// Writes the "no output name" NG line in the current language and flushes.
void print_naming_ng_line(FILE *out, const char *source);

// Writes the NG line of an output folder that cannot be used (err: the
// errno of opening it or of creating a file in it: missing, not a folder, a
// symbolic link, too many files open, or refusing files) and flushes; left
// as for print_publish_ng_line.
void print_folder_ng_line(FILE *out, const char *source, int err, const char *folder,
                          const char *left = nullptr);

// Writes the "cannot publish" NG line in the current language and flushes;
// left, when not null or empty, names a file of ours that could not be removed.
void print_publish_ng_line(FILE *out, const char *source, const char *output,
                           const char *left = nullptr);

// print_ng_line, naming left (when not null or empty) as a file of ours
// that could not be removed.
void print_ng_line_leaving(FILE *out, const char *source, const char *message, const char *left);

// Writes the NG line of a file that a limit on open files (err: EMFILE,
// ENFILE) stopped with nothing else running, and flushes.
void print_limit_ng_line(FILE *out, const char *source, int err);

// Writes the NG line of a folder that could not be read (walked with -r) and
// flushes: no START precedes it, and with -i it is the only kind of NG line.
void print_unreadable_folder_line(FILE *out, const char *folder);

// Writes "PROG\tsource\tprogress\tphase_end\n" (into a stream without a
// descriptor, not flushed).
void print_prog_line_to(FILE *out, const char *source, int progress, int phase_end);

// The progress callback of a conversion in this process, its context the
// source path: "PROG\tsource\tprogress\tphase_end\n" on standard output,
// flushed.
void print_prog_line(void *source, int progress, int phase_end);

#endif
