#include "cli/temp_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cli/identity.h"

namespace {

const char kSuffix[] = ".kalvenor-part";
const size_t kSuffixLength = sizeof kSuffix - 1;
const int kRandomDigits = 16;
// "." pid (at most 10 digits) "-" random part, then the suffix.
const size_t kTailMax = 1 + 10 + 1 + kRandomDigits + kSuffixLength;

uint64_t random_part(void) {
    uint64_t r = 0;
    if (getrandom(&r, sizeof r, GRND_NONBLOCK) == (ssize_t)sizeof r) return r;
    // Without entropy the pid already keeps runs apart; this keeps tries apart.
    static uint64_t counter;
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ((uint64_t)ts.tv_nsec << 20) ^ (uint64_t)ts.tv_sec ^ (++counter * 0x9E3779B97F4A7C15ull);
}

// Keeps at most max bytes of name, not cutting a UTF-8 sequence in two.
size_t utf8_prefix(const char *name, size_t max) {
    size_t n = strlen(name);
    if (n <= max) return n;
    while (max > 0 && ((unsigned char)name[max] & 0xC0) == 0x80) max--;
    return max;
}

bool same_file(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// What name in dir_fd is to the file open on fd.
Identity leads_to(int dir_fd, const char *name, int fd) {
    struct stat held;
    return identity_of(fd, &held) ? identity_at(dir_fd, name, held) : IDENTITY_UNKNOWN;
}

bool all_of(const char *p, const char *end, const char *set) {
    if (p == end) return false;
    for (; p < end; p++)
        if (!strchr(set, *p)) return false;
    return true;
}

}  // namespace

int tempfile_open_folder(OutputFile *f) {
    f->dir_fd = open(f->folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder we may write into but not list: names still work through it.
    if (f->dir_fd < 0 && errno == EACCES)
        f->dir_fd = open(f->folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (f->dir_fd < 0) return -1;
    struct stat st;
    if (fstat(f->dir_fd, &st) == 0) {
        f->dir_dev = st.st_dev;
        f->dir_ino = st.st_ino;
    }
    return 0;
}

int tempfile_create(OutputFile *f) {
    size_t keep = utf8_prefix(f->name, NAME_MAX - kTailMax);
    for (int attempt = 0; attempt < 100; attempt++) {
        snprintf(f->temp_name, sizeof f->temp_name, "%.*s.%ld-%016llx%s", (int)keep, f->name,
                 (long)getpid(), (unsigned long long)random_part(), kSuffix);
        int fd = openat(f->dir_fd, f->temp_name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0644);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            int err = errno;
            f->temp_name[0] = '\0';
            errno = err;
            return -1;
        }
        // A sweep of another run may have caught the file before its lock:
        // then it is that sweep's to remove, and we take another name. Where
        // the file system has no locks, no sweep can take it either.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            close(fd);
            continue;
        }
        Identity made = leads_to(f->dir_fd, f->temp_name, fd);
        if (made != IDENTITY_SAME) {
            close(fd);
            // Untold, it is still ours: no one else uses this pid and random part.
            if (made == IDENTITY_UNKNOWN && !identity_remove(f->dir_fd, f->temp_name)) {
                output_file_note_left(f, f->temp_name);
                f->temp_name[0] = '\0';
                errno = EIO;
                return -1;
            }
            continue;
        }
        f->temp_fd = fd;
        return 0;
    }
    f->temp_name[0] = '\0';
    errno = EEXIST;
    return -1;
}

void tempfile_discard(OutputFile *f) {
    // The name is this conversion's alone (see above): only another file
    // proven under it stays.
    if (f->temp_name[0] && f->temp_fd >= 0 &&
        leads_to(f->dir_fd, f->temp_name, f->temp_fd) != IDENTITY_OTHER &&
        !identity_remove(f->dir_fd, f->temp_name))
        output_file_note_left(f, f->temp_name);
    f->temp_name[0] = '\0';
}

bool tempfile_is_temporary_name(const char *name) {
    size_t n = strlen(name);
    if (n < kSuffixLength + kRandomDigits + 3) return false;
    const char *end = name + n - kSuffixLength;
    if (strcmp(end, kSuffix) != 0) return false;
    const char *random = end - kRandomDigits;
    if (!all_of(random, end, "0123456789abcdef") || random[-1] != '-') return false;
    const char *pid_end = random - 1, *pid = pid_end;
    while (pid > name && pid[-1] >= '0' && pid[-1] <= '9') pid--;
    return pid_end - pid >= 1 && pid_end - pid <= 10 && pid > name && pid[-1] == '.';
}

int tempfile_remove_if_stale(int dir_fd, const char *name) {
    if (!tempfile_is_temporary_name(name)) return 0;
    struct stat st;
    if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return 0;
    // Never follows a link, never waits on a FIFO swapped in meanwhile.
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = openat(dir_fd, name, O_RDWR | flags);
    if (fd < 0 && errno == EACCES) fd = openat(dir_fd, name, O_RDONLY | flags);
    if (fd < 0) return 0;
    int removed = 0;
    struct stat opened;
    if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && same_file(st, opened) &&
        flock(fd, LOCK_EX | LOCK_NB) == 0 && leads_to(dir_fd, name, fd) == IDENTITY_SAME)
        removed = unlinkat(dir_fd, name, 0) == 0;
    close(fd);
    return removed;
}

int tempfile_sweep(int dir_fd) {
    int listing = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return -1;
    DIR *d = fdopendir(listing);
    if (!d) {
        close(listing);
        return -1;
    }
    int removed = 0;
    while (struct dirent *e = readdir(d))
        if (tempfile_is_temporary_name(e->d_name)) removed += tempfile_remove_if_stale(dir_fd, e->d_name);
    closedir(d);
    return removed;
}
