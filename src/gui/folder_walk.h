// Turns what the user added (files and folders) into the list of files to
// convert, without Qt, so that it can run away from the window's thread.
// Folders are walked as the command's folder walk does: entries sorted by
// name (byte order) within each folder, hidden entries (leading dot)
// skipped, symbolic links inside a folder not followed, regular files taken
// by their raw extension (raw_names.h). A DNG that kalvenor wrote is not
// taken, nor is anything in the output folder when the walk comes upon it,
// so that walking a folder again after converting it finds the originals only.
#ifndef KALVENOR_GUI_FOLDER_WALK_H
#define KALVENOR_GUI_FOLDER_WALK_H

#include <atomic>
#include <string>
#include <vector>

struct WalkRequest {
    std::vector<std::string> paths;   // as the user gave them, in order
    std::string output_folder;        // never entered; empty: none
    const std::atomic<bool> *stop = nullptr;  // set: the walk ends early
};

struct WalkResult {
    std::vector<std::string> files;        // in walk order
    std::vector<std::string> unreadable;   // folders that could not be listed
    bool stopped = false;
};

// Expands the request's paths in their order: a path that is a folder (a
// symbolic link to one included, since the user named it) is walked; any
// other path is taken as a file as it is, whatever its name, for the
// command to judge. A folder reached twice (bind mounts) is walked once.
WalkResult walk_inputs(const WalkRequest &request);

#endif
