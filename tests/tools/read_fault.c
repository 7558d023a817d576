/* A fault of one read of the source, preloaded (LD_PRELOAD) where strace
 * cannot make it: the KALVENOR_FAULT_CALL-th positioned read of the file
 * KALVENOR_FAULT_PATH in a process (counted afresh in a forked child) comes
 * back as KALVENOR_FAULT_MODE says: "half" (half the bytes asked, as a
 * regular file may), "end" (nothing, as if the file ended there) or "flip"
 * (every byte asked, one of them changed, as a bad cable gives). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

static long calls;

static void count_afresh(void) { calls = 0; }

__attribute__((constructor)) static void install(void) { pthread_atfork(NULL, NULL, count_afresh); }

static int is_source(int fd) {
    // /proc names the file by its real path, so the source's is made real too.
    static char path[PATH_MAX];
    char link[64], target[PATH_MAX];
    if (!path[0] && (!getenv("KALVENOR_FAULT_PATH") || !realpath(getenv("KALVENOR_FAULT_PATH"), path)))
        return 0;
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return 0;
    target[n] = 0;
    return strcmp(target, path) == 0;
}

static ssize_t faulty(ssize_t (*real)(int, void *, size_t, off_t), int fd, void *buf, size_t n,
                      off_t offset) {
    const char *call = getenv("KALVENOR_FAULT_CALL"), *mode = getenv("KALVENOR_FAULT_MODE");
    if (!call || !mode || !is_source(fd) ||
        __atomic_add_fetch(&calls, 1, __ATOMIC_SEQ_CST) != atol(call))
        return real(fd, buf, n, offset);
    if (strcmp(mode, "end") == 0) return 0;
    if (strcmp(mode, "half") == 0) return real(fd, buf, n > 1 ? n / 2 : n, offset);
    ssize_t got = real(fd, buf, n, offset);
    if (got > 0 && strcmp(mode, "flip") == 0) ((unsigned char *)buf)[got / 2] ^= 0x10;
    return got;
}

ssize_t pread(int fd, void *buf, size_t n, off_t offset) {
    static ssize_t (*real)(int, void *, size_t, off_t);
    if (!real) real = (ssize_t(*)(int, void *, size_t, off_t))dlsym(RTLD_NEXT, "pread");
    return faulty(real, fd, buf, n, offset);
}

ssize_t pread64(int fd, void *buf, size_t n, off_t offset) {
    static ssize_t (*real)(int, void *, size_t, off_t);
    if (!real) real = (ssize_t(*)(int, void *, size_t, off_t))dlsym(RTLD_NEXT, "pread64");
    return faulty(real, fd, buf, n, offset);
}
