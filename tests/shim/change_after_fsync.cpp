// Preloaded by the tests into the command: right after the first fsync of a
// regular file in a process returns, changes that file where
// KALVENOR_CHANGE_AT says, as a failing disk, controller or another writer
// would between a writer's flush and its read-back. The byte there is
// inverted, or with KALVENOR_CHANGE_ZERO set, the 4096 bytes from there are
// zeroed. What it did is appended to KALVENOR_CHANGE_LOG: "changed N at
// OFFSET", or "unchanged at OFFSET" when the bytes were zero already.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool done = false;

void note(const char *text) {
    const char *log = getenv("KALVENOR_CHANGE_LOG");
    if (!log) return;
    int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ssize_t w = write(fd, text, strlen(text));
    (void)w;
    close(fd);
}

void change(int fd) {
    const char *at_text = getenv("KALVENOR_CHANGE_AT");
    struct stat st;
    if (done || !at_text || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
    const off_t at = (off_t)strtoll(at_text, nullptr, 10);
    if (at < 0 || at >= st.st_size) return;
    done = true;
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    int rw = open(path, O_RDWR | O_CLOEXEC);
    if (rw < 0) return note("cannot open\n");
    unsigned char bytes[4096];
    size_t n = getenv("KALVENOR_CHANGE_ZERO") ? sizeof bytes : 1;
    if (n > (size_t)(st.st_size - at)) n = (size_t)(st.st_size - at);
    char text[96];
    if (pread(rw, bytes, n, at) != (ssize_t)n) {
        note("cannot read\n");
    } else {
        bool zero = true;
        for (size_t i = 0; i < n; i++) zero = zero && bytes[i] == 0;
        if (n == 1) bytes[0] = (unsigned char)~bytes[0];
        else memset(bytes, 0, n);
        if (n > 1 && zero) {
            snprintf(text, sizeof text, "unchanged at %lld\n", (long long)at);
        } else if (pwrite(rw, bytes, n, at) == (ssize_t)n) {
            snprintf(text, sizeof text, "changed %zu at %lld\n", n, (long long)at);
        } else {
            snprintf(text, sizeof text, "cannot write\n");
        }
        note(text);
    }
    close(rw);
}

}  // namespace

extern "C" int fsync(int fd) {
    static int (*real)(int) = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    int r = real(fd);
    if (r == 0) change(fd);
    return r;
}
