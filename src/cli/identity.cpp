/*
 * Tells files apart by device and inode number together, and gives a failing system call one
 * second attempt before the failure counts.
 */
#include "cli/identity.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Errors that say the name is not there: final, never tried again.
bool absent(int err) { return err == ENOENT || err == ENOTDIR; }

}  // namespace

bool identity_of(int fd, struct stat *st) { return fstat(fd, st) == 0 || fstat(fd, st) == 0; }

Identity identity_at(int dir_fd, const char *name, const struct stat &held) {
    struct stat st;
    // Absence answers at once; only two other failures in a row end in IDENTITY_UNKNOWN.
    for (int attempt = 0; attempt < 2; attempt++) {
        if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
            return st.st_dev == held.st_dev && st.st_ino == held.st_ino ? IDENTITY_SAME
                                                                          : IDENTITY_OTHER;
        if (absent(errno)) return IDENTITY_OTHER;
    }
    return IDENTITY_UNKNOWN;
}

bool identity_remove(int dir_fd, const char *name) {
    for (int attempt = 0; attempt < 2; attempt++) {
        // ENOENT is success on the second attempt too.
        if (unlinkat(dir_fd, name, 0) == 0 || errno == ENOENT) return true;
    }
    return false;
}
