/*
 * Expands a request's paths into files, depth first. walk_inputs notes the output folder's
 * identity, then sends each named folder to walk_folder and keeps other paths unjudged. One Walk
 * goes through the whole recursion, so the folders already seen, the stop state and the result are
 * shared by all the request's paths.
 */
#include "gui/folder_walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

#include "gui/own_dng.h"
#include "gui/raw_names.h"

namespace {

struct Walk {
    const WalkRequest *req;
    WalkResult *out;
    std::set<std::pair<dev_t, ino_t>> seen;
    bool has_output = false;
    dev_t output_dev = 0;
    ino_t output_ino = 0;

    // Latches the request's flag in the result: once it was seen set, each level of the recursion
    // returns at its next entry and walk_inputs ends with the files found so far.
    bool stopping() {
        if (req->stop && req->stop->load(std::memory_order_relaxed)) out->stopped = true;
        return out->stopped;
    }
};

bool ends_with_dng(const std::string &name) {
    size_t n = name.size();
    if (n < 4 || name[n - 4] != '.') return false;
    std::string ext = name.substr(n - 3);
    for (char &c : ext) c = (char)(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return ext == "dng";
}

std::string join(const std::string &folder, const std::string &name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

void walk_folder(Walk &w, const std::string &folder, const struct stat &st, bool nested) {
    // Only a nested output folder is left out; one the user named is walked.
    if (nested && w.has_output && st.st_dev == w.output_dev && st.st_ino == w.output_ino) return;
    // Device and inode tell a folder under any path, which also ends a loop of mounts.
    if (!w.seen.insert({st.st_dev, st.st_ino}).second) return;

    DIR *d = opendir(folder.c_str());
    if (!d) {
        w.out->unreadable.push_back(folder);
        return;
    }
    // Listed whole and closed before going deeper: a deep tree must not
    // hold one descriptor per level.
    std::vector<std::string> names;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        names.emplace_back(e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());

    for (const std::string &name : names) {
        if (w.stopping()) return;
        std::string path = join(folder, name);
        struct stat est;
        // lstat reports a link as a link, so it fails both tests below; an entry that has vanished
        // is passed over.
        if (lstat(path.c_str(), &est) != 0) continue;
        if (S_ISDIR(est.st_mode)) {
            walk_folder(w, path, est, true);
        } else if (S_ISREG(est.st_mode) && raw_name_matches(name.c_str())) {
            // The name is tested first, so that own_dng_file is asked about DNG names alone.
            if (ends_with_dng(name) && own_dng_file(path.c_str())) continue;
            w.out->files.push_back(path);
        }
    }
}

}  // namespace

WalkResult walk_inputs(const WalkRequest &request) {
    WalkResult result;
    Walk w{&request, &result, {}};
    struct stat st;
    if (!request.output_folder.empty() && stat(request.output_folder.c_str(), &st) == 0) {
        w.has_output = true;
        w.output_dev = st.st_dev;
        w.output_ino = st.st_ino;
    }
    for (const std::string &p : request.paths) {
        if (w.stopping()) break;
        if (stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            walk_folder(w, p, st, false);
        else
            result.files.push_back(p);
    }
    return result;
}
