#include "cli/naming.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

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
    if (n < 0 || n > NAME_MAX) return false;
    memcpy(f->name, name, (size_t)n + 1);
    snprintf(f->path, sizeof f->path, "%s%s", f->shown_folder, f->name);
    return true;
}

int naming_init(OutputFile *f, const char *source, const char *folder, const char *extension) {
    const char *component = last_component(source);
    if (folder) {
        size_t n = strlen(folder);
        if (!copy(f->folder, sizeof f->folder, folder, n)) return -1;
        snprintf(f->shown_folder, sizeof f->shown_folder, "%s/", folder);
    } else {
        // The source's own folder, as it was written: "dir/" shows as "dir/".
        size_t n = (size_t)(component - source);
        if (!copy(f->shown_folder, sizeof f->shown_folder, source, n)) return -1;
        while (n > 1 && source[n - 1] == '/') n--;
        bool here = n == 0;
        if (!copy(f->folder, sizeof f->folder, here ? "." : source, here ? 1 : n)) return -1;
    }
    const char *dot = strrchr(component, '.');
    size_t stem = dot && dot != component ? (size_t)(dot - component) : strlen(component);
    if (!copy(f->stem, sizeof f->stem, component, stem)) return -1;
    if (!copy(f->extension, sizeof f->extension, extension, strlen(extension))) return -1;
    f->next_number = 1;
    return set_name(f, 0) ? 0 : -1;
}

static bool taken(const OutputFile *f) {
    struct stat st;
    return fstatat(f->dir_fd, f->name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

int naming_choose(OutputFile *f, const char *source, const NameClaims *claims) {
    for (;;) {
        if (claims && claims->in_use(claims->context, f)) return NAMING_WAIT;
        if (!taken(f)) break;
        if (naming_next(f) != 0) return -1;
    }
    return strcmp(f->path, source) == 0 ? -1 : 0;
}

int naming_next(OutputFile *f) {
    if (f->next_number > NAME_LAST_NUMBER) return -1;
    if (!set_name(f, f->next_number)) return -1;
    f->next_number++;
    return 0;
}
