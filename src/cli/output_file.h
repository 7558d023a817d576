// The record of one conversion's output: the names it may take, the folder
// it lives in, and the temporary file it alone created and holds locked.
// Naming, the temporary file and publication all work on it, and on nothing
// else, so that several conversions can be under way side by side.
#ifndef KALVENOR_OUTPUT_FILE_H
#define KALVENOR_OUTPUT_FILE_H

#include <sys/types.h>

#include <climits>

enum { NAME_LAST_NUMBER = 999 };

struct OutputFile {
    char folder[PATH_MAX];               // the folder, as opened ("." for the current one)
    char shown_folder[PATH_MAX + 1];     // what printed paths begin with: "", "dir/", "out/"
    char stem[NAME_MAX + 1];             // the name without number and extension
    char extension[NAME_MAX + 1];        // ".dng", ".CR2", ".jpg" ...
    char name[NAME_MAX + 1];             // current candidate: stem.ext or stem-N.ext
    char path[PATH_MAX + NAME_MAX + 2];  // shown_folder + name, for the status lines
    int next_number;                     // the number of the next numbered candidate
    int dir_fd;                          // the open folder, or -1
    dev_t dir_dev;                       // the open folder's identity
    ino_t dir_ino;
    char temp_name[NAME_MAX + 1];        // this conversion's temporary file, or ""
    int temp_fd;                         // open on it, holding its lock, or -1
    char left[PATH_MAX + NAME_MAX + 2];  // the files of ours a failure could not remove,
                                         // as printed, ", " between them; or ""
};

// The names that other conversions of this run, still under way, have
// chosen: such a name is taken, though nothing may bear it on the disk yet.
struct NameClaims {
    // True when a conversion other than f holds f->name in f's folder.
    bool (*in_use)(const void *context, const OutputFile *f);
    const void *context;
};

// An empty record: no names, nothing open.
void output_file_init(OutputFile *f);

// Adds name, in f's folder, to the files of ours left behind (f->left).
void output_file_note_left(OutputFile *f, const char *name);

// Closes what is open (releasing the lock); removes nothing.
void output_file_release(OutputFile *f);

#endif
