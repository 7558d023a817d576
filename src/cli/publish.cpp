#include "cli/publish.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "cli/identity.h"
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

// An OK line must survive a power cut: the new name is on the disk too.
// EINVAL: a file system that cannot sync a folder; EBADF: a folder we may
// not list, open only as a path.
bool folder_on_disk(int dir_fd) {
    return fsync(dir_fd) == 0 || errno == EINVAL || errno == EBADF;
}

// Errors of a link(2) that say the file system has no hard links.
bool no_links(int err) {
    return err == EPERM || err == EOPNOTSUPP || err == ENOSYS || err == EINVAL;
}

enum Step { kPublished, kTaken, kFailed };

// One name, by whatever the file system offers: a rename that refuses to
// replace, in one step; else a hard link (linked: the temporary name is
// still there); else a reservation. On kFailed nothing of its own stays,
// or f->left names what does.
Step try_name(OutputFile *f, const PublishOps *ops, bool *linked) {
    if (ops->rename_noreplace_at(f->dir_fd, f->temp_name, f->name) == 0) return kPublished;
    if (errno == EEXIST) return kTaken;
    if (errno != EINVAL && errno != ENOSYS) return kFailed;
    if (ops->link_at(f->dir_fd, f->temp_name, f->name) == 0) {
        *linked = true;
        return kPublished;
    }
    if (errno == EEXIST) return kTaken;
    if (!no_links(errno)) return kFailed;

    // Neither: reserve the name first, so that a file created in the
    // meantime is never the one replaced.
    int reserved = openat(f->dir_fd, f->name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0644);
    if (reserved < 0) return errno == EEXIST ? kTaken : kFailed;
    struct stat reservation;
    bool known = identity_of(reserved, &reservation);
    close(reserved);
    if (!known) {
        // Without its identity it cannot be told from a file put there since.
        output_file_note_left(f, f->name);
        return kFailed;
    }
    Identity at = identity_at(f->dir_fd, f->name, reservation);
    if (at == IDENTITY_SAME && ops->rename_at(f->dir_fd, f->temp_name, f->name) == 0)
        return kPublished;
    if (at == IDENTITY_SAME) at = identity_at(f->dir_fd, f->name, reservation);
    if (at == IDENTITY_UNKNOWN || (at == IDENTITY_SAME && !identity_remove(f->dir_fd, f->name)))
        output_file_note_left(f, f->name);
    return kFailed;
}

// Takes the published name back after a failure: nothing of ours stays
// under it, or f->left names it.
void unpublish(OutputFile *f, const struct stat &held) {
    Identity at = identity_at(f->dir_fd, f->name, held);
    if (at == IDENTITY_UNKNOWN || (at == IDENTITY_SAME && !identity_remove(f->dir_fd, f->name)))
        output_file_note_left(f, f->name);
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
    f->left[0] = '\0';
    struct stat held;
    if (f->temp_fd < 0 || !identity_of(f->temp_fd, &held) ||
        identity_at(f->dir_fd, f->temp_name, held) != IDENTITY_SAME) {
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
    // The DNG stays under its final name alone, or is not published.
    if (linked && !identity_remove(f->dir_fd, f->temp_name)) {
        unpublish(f, held);
        output_file_note_left(f, f->temp_name);
        f->temp_name[0] = '\0';
        return -1;
    }
    f->temp_name[0] = '\0';
    if (!folder_on_disk(f->dir_fd)) {
        unpublish(f, held);
        return -1;
    }
    return 0;
}
