/*
 * Sets up, closes and annotates the output record; -1 marks a closed descriptor, so releasing
 * twice is harmless.
 */
#include "cli/output_file.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

void output_file_init(OutputFile *f) {
    memset(f, 0, sizeof *f);
    f->next_number = 1;
    f->dir_fd = -1;
    f->dir_dev = 0;
    f->dir_ino = 0;
    f->temp_fd = -1;
}

void output_file_release(OutputFile *f) {
    if (f->temp_fd >= 0) close(f->temp_fd);
    if (f->dir_fd >= 0) close(f->dir_fd);
    f->temp_fd = -1;
    f->dir_fd = -1;
}

void output_file_note_left(OutputFile *f, const char *name) {
    // Appends at the current end; snprintf cuts a list that outgrows left.
    size_t n = strlen(f->left);
    snprintf(f->left + n, sizeof f->left - n, "%s%s%s", n ? ", " : "", f->shown_folder, name);
}
