/*
 * Closes the gaps between the kept descriptors as whole ranges with the close_range system call,
 * and turns to the listing in /proc/self/fd when that call is missing or fails. Descriptors 0 to 2
 * are left alone on both paths.
 */
#include "cli/descriptors.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

bool kept(int fd, const int *keep, int count) {
    for (int i = 0; i < count; i++)
        if (keep[i] == fd) return true;
    return false;
}

#ifdef SYS_close_range
bool close_range_of(unsigned first, unsigned last) {
    return syscall(SYS_close_range, first, last, 0) == 0;
}
#else
bool close_range_of(unsigned, unsigned) { return false; }
#endif

// Without close_range: the descriptors that are open, from /proc, each
// closed after the listing (closing while listing would skip some).
void close_listed(const int *keep, int count) {
    DIR *d = opendir("/proc/self/fd");
    if (!d) return;
    int own = dirfd(d);
    int found[1024];
    int n = 0;
    bool more = false;
    while (struct dirent *e = readdir(d)) {
        char *end;
        long fd = strtol(e->d_name, &end, 10);
        // Passes over "." and "..", which are not numbers, and the listing's own descriptor, which
        // closedir closes.
        if (*end || end == e->d_name || fd < 3 || fd == own || kept((int)fd, keep, count)) continue;
        if (n == 1024) {
            more = true;
            break;
        }
        found[n++] = (int)fd;
    }
    closedir(d);
    for (int i = 0; i < n; i++) close(found[i]);
    // The table was full: its 1024 entries are closed by now, so a new listing reaches the others.
    if (more) close_listed(keep, count);
}

}  // namespace

void descriptors_close_except(const int *keep, int count) {
    int sorted[16];
    int n = 0;
    for (int i = 0; i < count && n < 16; i++)
        if (keep[i] >= 3) sorted[n++] = keep[i];
    std::sort(sorted, sorted + n);
    unsigned from = 3;
    for (int i = 0; i <= n; i++) {
        // With 4 and 7 kept, the ranges are 3 to 3, 5 to 6, then 8 up. A duplicate leaves an empty
        // gap, which the test below skips.
        unsigned to = i < n ? (unsigned)sorted[i] : UINT_MAX;
        if (to > from && !close_range_of(from, to - 1)) {
            close_listed(keep, count);
            return;
        }
        if (i < n) from = (unsigned)sorted[i] + 1;
    }
}
