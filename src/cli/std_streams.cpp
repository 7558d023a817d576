/*
 * Tests descriptors 0 to 2 upward, so when one proves closed every lower one is taken and open
 * must land on it.
 */
#include "cli/std_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

int std_streams_fill(void) {
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor: this very one.
        int got = open("/dev/null", O_RDWR);
        if (got != fd) {
            if (got >= 0) close(got);
            return -1;
        }
    }
    return 0;
}
