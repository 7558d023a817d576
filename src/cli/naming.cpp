#include "cli/naming.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

static int exists(const char *path) {
    struct stat st;
    return stat(path, &st) == 0;
}

static const char *last_component(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

int choose_output_name(const char *source, const char *folder, OutputName *name) {
    int n = folder ? snprintf(name->base, sizeof name->base, "%s/%s", folder, last_component(source))
                   : snprintf(name->base, sizeof name->base, "%s", source);
    name->output[0] = '\0';
    name->temp[0] = '\0';
    name->next_number = 1;
    // A cut base name would name another folder or file.
    if (n < 0 || (size_t)n >= sizeof name->base) return -1;

    char *component = (char *)last_component(name->base);
    char *dot = strrchr(component, '.');
    if (dot && dot != component) *dot = '\0';

    snprintf(name->output, sizeof name->output, "%s.dng", name->base);
    while (exists(name->output)) {
        if (name->next_number == NAME_LAST_NUMBER + 1) break;
        snprintf(name->output, sizeof name->output, "%s-%d.dng", name->base, name->next_number);
        name->next_number++;
    }
    if (!strcmp(name->output, source) || exists(name->output)) return -1;
    snprintf(name->temp, sizeof name->temp, "%s.kalvenor-part", name->output);
    return 0;
}

int rename_noreplace(const char *from, const char *to) {
    if (syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A file system without the flag: test, then rename (a small window).
    if (exists(to)) {
        errno = EEXIST;
        return -1;
    }
    return rename(from, to);
}

static int system_link(const char *from, const char *to) { return link(from, to); }

const PublishOps publish_system_ops = {system_link, rename_noreplace};

int publish_output(OutputName *name, const PublishOps *ops) {
    for (;;) {
        if (ops->link(name->temp, name->output) == 0) break;
        int err = errno;
        if (err == EEXIST && name->next_number <= NAME_LAST_NUMBER) {
            snprintf(name->output, sizeof name->output, "%s-%d.dng", name->base, name->next_number);
            name->next_number++;
            continue;
        }
        if (err != EEXIST && ops->rename_noreplace(name->temp, name->output) == 0)
            return 0;  // the temporary name went with the rename
        unlink(name->temp);
        return -1;
    }
    // The DNG stays under its final name alone.
    unlink(name->temp);
    return 0;
}
