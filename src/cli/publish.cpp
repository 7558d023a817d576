#include "cli/publish.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "cli/naming.h"
#include "cli/temp_file.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace {

int system_link_at(int dir_fd, const char *from, const char *to) {
    return linkat(dir_fd, from, dir_fd, to, 0);
}

int system_rename_noreplace_at(int dir_fd, const char *from, const char *to) {
    return (int)syscall(SYS_renameat2, dir_fd, from, dir_fd, to, RENAME_NOREPLACE);
}

int system_rename_at(int dir_fd, const char *from, const char *to) {
    return renameat(dir_fd, from, dir_fd, to);
}

bool same_file(int dir_fd, const char *name, const struct stat &held) {
    struct stat st;
    return fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == held.st_dev &&
           st.st_ino == held.st_ino;
}

// An OK line must survive a power cut: the new name is on the disk too.
// EINVAL: a file system that cannot sync a folder; EBADF: a folder we may
// not list, open only as a path.
bool folder_on_disk(int dir_fd) {
    return fsync(dir_fd) == 0 || errno == EINVAL || errno == EBADF;
}

enum Step { kPublished, kTaken, kFailed };

// One name, by whatever the file system offers. linked: a hard link was made
// (the temporary name is still there).
Step try_name(OutputFile *f, const PublishOps *ops, bool *linked) {
    if (ops->link_at(f->dir_fd, f->temp_name, f->name) == 0) {
        *linked = true;
        return kPublished;
    }
    if (errno == EEXIST) return kTaken;
    if (ops->rename_noreplace_at(f->dir_fd, f->temp_name, f->name) == 0) return kPublished;
    if (errno == EEXIST) return kTaken;
    if (errno != EINVAL && errno != ENOSYS) return kFailed;

    // Neither: reserve the name first, so that a file created in the
    // meantime is never the one replaced.
    int reserved = openat(f->dir_fd, f->name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0644);
    if (reserved < 0) return errno == EEXIST ? kTaken : kFailed;
    struct stat reservation;
    bool known = fstat(reserved, &reservation) == 0;
    close(reserved);
    if (known && same_file(f->dir_fd, f->name, reservation) &&
        ops->rename_at(f->dir_fd, f->temp_name, f->name) == 0)
        return kPublished;
    if (known && same_file(f->dir_fd, f->name, reservation)) unlinkat(f->dir_fd, f->name, 0);
    return kFailed;
}

// The next number that no running conversion holds.
int next_unclaimed(OutputFile *f, const NameClaims *claims) {
    do {
        if (naming_next(f) != 0) return -1;
    } while (claims && claims->in_use(claims->context, f));
    return 0;
}

}  // namespace

const PublishOps publish_system_ops = {system_link_at, system_rename_noreplace_at,
                                       system_rename_at};

int publish_output(OutputFile *f, const PublishOps *ops, const NameClaims *claims) {
    struct stat held;
    if (f->temp_fd < 0 || fstat(f->temp_fd, &held) != 0 ||
        !same_file(f->dir_fd, f->temp_name, held)) {
        tempfile_discard(f);
        return -1;
    }
    bool linked = false;
    for (;;) {
        Step step = try_name(f, ops, &linked);
        if (step == kPublished) break;
        if (step == kTaken && next_unclaimed(f, claims) == 0) continue;
        tempfile_discard(f);
        return -1;
    }
    // The DNG stays under its final name alone.
    if (linked) unlinkat(f->dir_fd, f->temp_name, 0);
    f->temp_name[0] = '\0';
    if (!folder_on_disk(f->dir_fd)) {
        if (same_file(f->dir_fd, f->name, held)) unlinkat(f->dir_fd, f->name, 0);
        return -1;
    }
    return 0;
}
