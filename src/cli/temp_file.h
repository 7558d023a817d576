// The temporary file of one conversion: created exclusively by it, under a
// name no other run or worker can pick (the stem, the process id and a
// random part), and locked (flock) for as long as the conversion holds it.
// A leftover of a run that was killed is removed only when it is stale: a
// regular file named by this pattern whose lock nobody holds.
#ifndef KALVENOR_TEMP_FILE_H
#define KALVENOR_TEMP_FILE_H

#include "cli/output_file.h"

// Opens f->folder into f->dir_fd and notes its identity (f->dir_dev,
// f->dir_ino). Returns 0, or -1 with errno.
int tempfile_open_folder(OutputFile *f);

// Creates and locks a temporary file for f->name in f->dir_fd, into
// f->temp_name and f->temp_fd; the name fits NAME_MAX whatever f->name is.
// Returns 0, or -1 with errno (EACCES, EROFS, ENOSPC ...) and, when a file
// it made could not be removed again, f->left naming it.
int tempfile_create(OutputFile *f);

// Removes f's temporary file unless another file is proven under its name;
// one that cannot be removed is named in f->left.
void tempfile_discard(OutputFile *f);

// True when name has the pattern of kalvenor's temporary files.
bool tempfile_is_temporary_name(const char *name);

// Removes name from dir_fd when it is stale (see above). Returns 1 when it
// was removed, else 0; never blocks.
int tempfile_remove_if_stale(int dir_fd, const char *name);

// Removes every stale temporary file in dir_fd. Returns how many, or -1 when
// the folder could not be listed.
int tempfile_sweep(int dir_fd);

#endif
