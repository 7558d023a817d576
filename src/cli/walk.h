// The files of a run, in order: the file arguments as they are and, with
// -r, the folders among them walked. Within a folder the entries go in name
// order (bytes, not the locale), each subfolder where its name falls;
// hidden entries (a leading dot) are skipped, symbolic links inside a
// folder are never followed, and a regular file is taken when its extension
// is a raw one (raw_names.h) and it is not a DNG that kalvenor wrote
// (own_dng.h), or, for a walk that takes DNGs, when it is a DNG of anyone's
// making. The output folder, met inside a walked folder, is not
// entered, nor is a folder met again (named twice, or a bind mount). The walk
// reads a folder only when it gets there, so a run over a huge tree starts at
// once and holds only the listings of the folders it is in.
#ifndef KALVENOR_WALK_H
#define KALVENOR_WALK_H

enum { WALK_FILE = 1, WALK_UNREADABLE = 2, WALK_END = 0 };

// One step of the walk; its strings stay valid until the next walk_next.
struct WalkItem {
    const char *path;        // the file, or the folder that could not be read
    const char *out_folder;  // where its DNG goes; null: next to the file
    // For a file found in a walked folder with an output folder: out_folder
    // is out_root/out_rel, which may need making (out_rel "" is the root).
    const char *out_root;
    const char *out_rel;
};

struct dirent;
typedef struct __dirstream DIR;

// The folder-reading steps of the walk, replaceable for tests: like
// open(2) of a folder (follow: whether a final symbolic link is followed),
// and readdir(3).
struct WalkOps {
    int (*open_folder)(const char *path, int follow);
    struct dirent *(*read_entry)(DIR *listing);
};
extern const WalkOps walk_system_ops;

struct Walk;

// What a walk takes from the folders: raw files (the DNGs kalvenor wrote
// left alone), or DNG files only, those kalvenor wrote included.
enum { WALK_TAKE_RAW = 0, WALK_TAKE_DNG = 1 };

// A walk over args[0..count) (borrowed for the walk's life). Without
// recursive every argument is a file. output_folder: -o, or null. Returns
// null when there is no memory for it.
Walk *walk_open(char *const *args, int count, int recursive, const char *output_folder,
                const WalkOps *ops, int take = WALK_TAKE_RAW);

// The next item: WALK_FILE, WALK_UNREADABLE (a folder that could not be
// opened or listed to its end, or had no memory to list: nothing of it is
// taken), or WALK_END.
int walk_next(Walk *w, WalkItem *item);

void walk_close(Walk *w);

#endif
