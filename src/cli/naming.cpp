/*
 * Builds the candidate names of an output and finds one to use. An init call fills folder, stem
 * and extension and sets the unnumbered candidate; naming_choose then tests candidates in
 * f->dir_fd, which must be open by then, and naming_next steps to the following one.
 * f->next_number keeps the position, so a later call goes on where the last one stopped.
 */
#include "cli/naming.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "cli/temp_file.h"

static const char *last_component(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Copies text into a buffer of size; false when it does not fit.
static bool copy(char *buffer, size_t size, const char *text, size_t length) {
    if (length >= size) return false;
    memcpy(buffer, text, length);
    buffer[length] = '\0';
    return true;
}

static bool set_name(OutputFile *f, int number) {
    char name[NAME_MAX + 32];
    int n = number ? snprintf(name, sizeof name, "%s-%d%s", f->stem, number, f->extension)
                   : snprintf(name, sizeof name, "%s%s", f->stem, f->extension);
    // snprintf returns the length of the whole name, so one that is too long is caught before
    // f->name and f->path change.
    if (n < 0 || n > NAME_MAX) return false;
    memcpy(f->name, name, (size_t)n + 1);
    snprintf(f->path, sizeof f->path, "%s%s", f->shown_folder, f->name);
    return true;
}

// The folder of f: folder when not null, else the source's own.
static bool set_folder(OutputFile *f, const char *source, const char *folder) {
    if (folder) {
        size_t n = strlen(folder);
        if (!copy(f->folder, sizeof f->folder, folder, n)) return false;
        snprintf(f->shown_folder, sizeof f->shown_folder, "%s/", folder);
        return true;
    }
    // The source's own folder, as it was written: "dir/" shows as "dir/".
    const char *component = last_component(source);
    size_t n = (size_t)(component - source);
    if (!copy(f->shown_folder, sizeof f->shown_folder, source, n)) return false;
    while (n > 1 && source[n - 1] == '/') n--;
    // "dir//a.nef" gives shown_folder "dir//" and folder "dir"; "a.nef" gives "" and "."; "/a.nef"
    // keeps "/" because the loop stops at one byte.
    bool here = n == 0;
    return copy(f->folder, sizeof f->folder, here ? "." : source, here ? 1 : n);
}

// The stem of a file name: up to its last dot, unless that dot comes first.
static size_t stem_length(const char *name) {
    const char *dot = strrchr(name, '.');
    return dot && dot != name ? (size_t)(dot - name) : strlen(name);
}

static int init(OutputFile *f, const char *source, const char *folder, const char *stem,
                size_t stem_bytes, const char *extension) {
    if (!set_folder(f, source, folder)) return -1;
    if (!copy(f->stem, sizeof f->stem, stem, stem_bytes)) return -1;
    if (!copy(f->extension, sizeof f->extension, extension, strlen(extension))) return -1;
    f->next_number = 1;
    return set_name(f, 0) ? 0 : -1;
}

int naming_init(OutputFile *f, const char *source, const char *folder, const char *extension) {
    const char *component = last_component(source);
    return init(f, source, folder, component, stem_length(component), extension);
}

int naming_init_named(OutputFile *f, const char *source, const char *folder, const char *name) {
    if (strchr(name, '/')) return -1;
    size_t stem = stem_length(name);
    // The extension is the rest of the name, dot included: "a.b.jpg" splits into "a.b" and ".jpg",
    // while ".jpg" is all stem and leaves "".
    return init(f, source, folder, name, stem, name + stem);
}

static bool taken(const OutputFile *f) {
    struct stat st;
    // Without following links, a symbolic link counts as taken even when its target is gone.
    return tempfile_is_temporary_name(f->name) ||
           fstatat(f->dir_fd, f->name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

int naming_choose(OutputFile *f, const char *source, const NameClaims *claims) {
    for (;;) {
        // Waiting leaves next_number alone, so the next call tests this same candidate again.
        if (claims && claims->in_use(claims->context, f)) return NAMING_WAIT;
        if (!taken(f)) break;
        if (naming_next(f) != 0) return -1;
    }
    return strcmp(f->path, source) == 0 ? -1 : 0;
}

int naming_next(OutputFile *f) {
    if (f->next_number > NAME_LAST_NUMBER) return -1;
    if (!set_name(f, f->next_number)) return -1;
    // Advanced only once the name fits. Number 999 is still used and leaves 1000, at which the
    // next call fails.
    f->next_number++;
    return 0;
}
