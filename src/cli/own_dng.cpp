#include "cli/own_dng.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "protocol/own_mark.h"

namespace {

const char kSoftware[] = KALVENOR_SOFTWARE_MARK;
const size_t kSoftwareLength = sizeof kSoftware - 1;

uint32_t get(const unsigned char *p, int bytes, bool big) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; i++) v = v << 8 | p[big ? i : bytes - 1 - i];
    return v;
}

bool software_is_ours(const unsigned char *text) {
    for (size_t i = 0; i < kSoftwareLength; i++) {
        unsigned char c = text[i];
        if (c >= 'A' && c <= 'Z') c = (unsigned char)(c - 'A' + 'a');
        if (c != (unsigned char)kSoftware[i]) return false;
    }
    return true;
}

}  // namespace

int own_dng_bytes(const unsigned char *data, size_t size) {
    if (!data || size < 8) return 0;
    bool big;
    if (!memcmp(data, "MM\0*", 4))
        big = true;
    else if (!memcmp(data, "II*\0", 4))
        big = false;
    else
        return 0;
    uint64_t ifd = get(data + 4, 4, big);
    if (ifd < 8 || ifd + 2 > size) return 0;
    uint32_t count = get(data + ifd, 2, big);
    for (uint32_t i = 0; i < count; i++) {
        uint64_t entry = ifd + 2 + 12 * (uint64_t)i;
        if (entry + 12 > size) return 0;
        uint32_t tag = get(data + entry, 2, big);
        // Entries are sorted by tag: once past Software, there is none.
        if (tag > 305) return 0;
        if (tag != 305) continue;
        uint32_t type = get(data + entry + 2, 2, big);
        uint64_t n = get(data + entry + 4, 4, big);
        if (type != 2 || n < kSoftwareLength) return 0;
        uint64_t at = n <= 4 ? entry + 8 : get(data + entry + 8, 4, big);
        if (at + kSoftwareLength > size) return 0;
        return software_is_ours(data + at) ? 1 : 0;
    }
    return 0;
}

int own_dng_file(const char *path) {
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st;
    int result = 0;
    unsigned char *buffer = nullptr;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        (buffer = (unsigned char *)malloc(OWN_DNG_PREFIX)) != nullptr) {
        size_t got = 0;
        while (got < OWN_DNG_PREFIX) {
            ssize_t r = read(fd, buffer + got, OWN_DNG_PREFIX - got);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            got += (size_t)r;
        }
        result = own_dng_bytes(buffer, got);
    }
    free(buffer);
    close(fd);
    return result;
}
