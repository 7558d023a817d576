/*
 * Hands out the files to convert one at a time, turning folder arguments into a depth-first walk.
 * walk_next runs step, which takes the next argument when the stack is empty and otherwise the
 * next entry of the top Frame; enter lists a folder completely, closes it and pushes it, so no
 * listing stays open between calls. Folders are told apart by device and inode, not by path. An
 * item's strings belong to the Walk or to the caller's arguments, so an item holds only until the
 * next walk_next or walk_close.
 */
#include "cli/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cli/own_dng.h"
#include "cli/raw_names.h"

namespace {

int system_open_folder(const char *path, int follow) {
    return open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
}

struct dirent *system_read_entry(DIR *listing) { return readdir(listing); }

struct Entry {
    std::string name;
    bool folder;
    bool dng;
};

// A folder being walked: its listing, where the walk is in it, and its
// path below its folder argument.
struct Frame {
    std::string path;
    std::string rel;
    std::vector<Entry> entries;
    size_t next = 0;
};

std::string joined(const std::string &folder, const std::string &name) {
    if (folder.empty()) return name;
    if (name.empty()) return folder;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

const WalkOps walk_system_ops = {system_open_folder, system_read_entry};

struct Walk {
    char *const *args;
    int count;
    int next_arg;
    bool recursive;
    int take;
    const char *output_folder;
    bool out_known;
    dev_t out_dev;
    ino_t out_ino;
    const WalkOps *ops;
    std::vector<Frame> stack;
    std::set<std::pair<dev_t, ino_t>> visited;  // every folder listed so far
    std::string path, out;                      // the strings of the last item
};

namespace {

enum Listed { kListed, kSkipped, kUnreadable };

// Reads the listing into frame: the subfolders and the raw files.
bool list(Walk *w, DIR *listing, Frame *frame) {
    for (;;) {
        errno = 0;
        struct dirent *e = w->ops->read_entry(listing);
        // readdir returns null both at the end and on failure; only errno, cleared before each
        // call, tells them apart. A false result makes enter drop the partial listing.
        if (!e) return errno == 0;
        const char *name = e->d_name;
        if (name[0] == '.') continue;  // hidden, and "." and ".."
        int dng = 0;
        bool raw = raw_name_matches(name, &dng) != 0;
        if (w->take == WALK_TAKE_DNG) raw = dng != 0;
        unsigned char type = e->d_type;
        // Links and special files drop out here. An unknown type stays in, since some file systems
        // leave d_type unset, and is settled below by fstatat without following links.
        if (type != DT_DIR && type != DT_UNKNOWN && !(raw && type == DT_REG)) continue;
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (fstatat(dirfd(listing), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
            if (type != DT_DIR && !(raw && type == DT_REG)) continue;
        }
        frame->entries.push_back(Entry{name, type == DT_DIR, dng != 0});
    }
}

// Lists the folder at path (rel below its argument) onto the stack.
Listed enter(Walk *w, const std::string &path, const std::string &rel) {
    // The argument itself was named by the user: a link to a folder is his
    // folder. Inside, a link is never followed, even one swapped in since.
    int fd = w->ops->open_folder(path.c_str(), rel.empty());
    if (fd < 0) return errno == ELOOP || errno == ENOTDIR ? kSkipped : kUnreadable;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return kUnreadable;
    }
    bool output = w->out_known && st.st_dev == w->out_dev && st.st_ino == w->out_ino;
    // Below an argument the output folder is passed over, so that results are not picked up as
    // input; named as the argument itself, it is walked. With arguments "a/b" and "a", b is listed
    // once, under the first.
    if ((output && !rel.empty()) || w->visited.count({st.st_dev, st.st_ino})) {
        close(fd);
        return kSkipped;
    }
    DIR *listing = fdopendir(fd);
    if (!listing) {
        close(fd);
        return kUnreadable;
    }
    bool listed = false;
    try {
        Frame frame;
        frame.path = path;
        frame.rel = rel;
        if (list(w, listing, &frame)) {
            // readdir promises no order; comparing plain bytes makes the walk repeatable whatever
            // the locale, with "B" before "a".
            std::sort(frame.entries.begin(), frame.entries.end(), [](const Entry &a, const Entry &b) {
                return strcmp(a.name.c_str(), b.name.c_str()) < 0;
            });
            w->visited.insert({st.st_dev, st.st_ino});
            w->stack.push_back(std::move(frame));
            listed = true;
        }
    } catch (const std::bad_alloc &) {
        // A listing too big for the memory: the folder is given up, and said to be.
    }
    closedir(listing);
    return listed ? kListed : kUnreadable;
}

int unreadable(Walk *w, const std::string &path, WalkItem *item) {
    w->path = path;
    item->path = w->path.c_str();
    item->out_folder = item->out_root = item->out_rel = nullptr;
    return WALK_UNREADABLE;
}

int step(Walk *w, WalkItem *item) {
    for (;;) {
        if (w->stack.empty()) {
            if (w->next_arg >= w->count) return WALK_END;
            const char *arg = w->args[w->next_arg++];
            struct stat st;
            if (w->recursive && stat(arg, &st) == 0 && S_ISDIR(st.st_mode)) {
                if (enter(w, arg, "") == kUnreadable) return unreadable(w, arg, item);
                continue;
            }
            item->path = arg;
            item->out_folder = w->output_folder;
            item->out_root = item->out_rel = nullptr;
            return WALK_FILE;
        }
        Frame &top = w->stack.back();
        if (top.next == top.entries.size()) {
            w->stack.pop_back();
            continue;
        }
        // The index moves on before the entry is tried, so a folder that proves unreadable is not
        // met again. enter may grow the stack and move its frames, so top must not be used after
        // it; path and rel are separate strings for that reason.
        const Entry &e = top.entries[top.next++];
        std::string path = joined(top.path, e.name);
        if (e.folder) {
            std::string rel = joined(top.rel, e.name);
            if (enter(w, path, rel) == kUnreadable) return unreadable(w, path, item);
            continue;
        }
        if (e.dng && w->take == WALK_TAKE_RAW && own_dng_file(path.c_str())) continue;
        w->path = std::move(path);
        item->path = w->path.c_str();
        if (w->output_folder) {
            // With output folder "out", a file found in "a/b" below its argument goes to
            // "out/a/b"; one directly in the argument has an empty rel and goes to "out".
            w->out = joined(w->output_folder, top.rel);
            item->out_folder = w->out.c_str();
            item->out_root = w->output_folder;
            item->out_rel = top.rel.c_str();
        } else {
            item->out_folder = item->out_root = item->out_rel = nullptr;
        }
        return WALK_FILE;
    }
}

}  // namespace

// args and output_folder are kept as pointers, so they must outlive the Walk. The output folder's
// identity is taken once, here: if it does not exist yet, the walk will not recognise it later.
Walk *walk_open(char *const *args, int count, int recursive, const char *output_folder,
                const WalkOps *ops, int take) {
    Walk *w = new (std::nothrow) Walk;
    if (!w) return nullptr;
    w->args = args;
    w->count = count;
    w->next_arg = 0;
    w->recursive = recursive != 0;
    w->take = take;
    w->output_folder = output_folder;
    w->ops = ops;
    struct stat st;
    w->out_known = output_folder && stat(output_folder, &st) == 0;
    w->out_dev = w->out_known ? st.st_dev : 0;
    w->out_ino = w->out_known ? st.st_ino : 0;
    return w;
}

int walk_next(Walk *w, WalkItem *item) {
    try {
        return step(w, item);
    } catch (const std::bad_alloc &) {
        // The folder being listed is given up, and said to be.
        std::string path = w->stack.empty() ? std::string() : w->stack.back().path;
        // path was copied first because this pop destroys the frame that held it. The folder's
        // remaining entries go with it, and the next call resumes in its parent or at the next
        // argument.
        if (!w->stack.empty()) w->stack.pop_back();
        try {
            return unreadable(w, path, item);
        } catch (const std::bad_alloc &) {
            return WALK_END;
        }
    }
}

void walk_close(Walk *w) { delete w; }
