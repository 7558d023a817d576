/*
 * Goes down rel one component at a time, making and opening each folder relative to its parent's
 * descriptor, so that the path reached so far is never resolved again and only the current folder
 * stays open.
 */
#include "cli/folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

int folders_make(const char *root, const char *rel) {
    int fd = open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that may be entered but not read still serves as the base for mkdirat and openat.
    if (fd < 0 && errno == EACCES) fd = open(root, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    const char *p = rel;
    while (*p) {
        const char *end = strchr(p, '/');
        size_t n = end ? (size_t)(end - p) : strlen(p);
        // Steps over one slash: after "a" of "a/b", p is at "/b" and n is 0. Doubled and trailing
        // slashes vanish the same way.
        if (n == 0) {
            p++;
            continue;
        }
        char name[NAME_MAX + 1];
        if (n > NAME_MAX) {
            close(fd);
            errno = ENAMETOOLONG;
            return -1;
        }
        memcpy(name, p, n);
        name[n] = '\0';
        // Made with the user's umask, as any folder he makes.
        if (mkdirat(fd, name, 0777) != 0 && errno != EEXIST) {
            int err = errno;
            close(fd);
            errno = err;
            return -1;
        }
        int next = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == EACCES)
            next = openat(fd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Kept now, as fstatat and close may change errno.
        int err = errno;
        struct stat st;
        // A link is never followed: said as such, not as a missing folder.
        if (next < 0 && (err == ENOTDIR || err == ELOOP) &&
            fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
            err = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
        close(fd);
        if (next < 0) {
            errno = err;
            return -1;
        }
        fd = next;
        p += n;
    }
    close(fd);
    return 0;
}
