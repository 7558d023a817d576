/*
 * Whole-buffer reads and writes on a descriptor, resuming after partial transfers and signal
 * interruptions.
 */
#include "core/fd_io.h"

#include <errno.h>
#include <unistd.h>

// Returns fewer than n bytes only at end of file; an error gives -1 even after some bytes arrived.
// pread leaves the descriptor's position alone.
ssize_t read_upto(int fd, uint64_t offset, void *data, size_t n) {
    uint8_t *p = static_cast<uint8_t *>(data);
    size_t done = 0;
    while (done < n) {
        ssize_t r = pread(fd, p + done, n - done, (off_t)(offset + done));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) break;
        done += (size_t)r;
    }
    return (ssize_t)done;
}

bool read_at(int fd, uint64_t offset, void *data, size_t n) {
    return read_upto(fd, offset, data, n) == (ssize_t)n;
}

bool write_all(int fd, const void *data, size_t n) {
    const uint8_t *p = static_cast<const uint8_t *>(data);
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        // A write of 0 counts as failure, since retrying it could loop forever.
        if (w <= 0) return false;
        p += w;
        n -= (size_t)w;
    }
    return true;
}
