#include "cli/own_dng.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tiff/tiff_tags.h"
#include "core/byte_order.h"

namespace {

const char kSoftware[] = "kalvenor ";
const size_t kSoftwareLength = sizeof kSoftware - 1;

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
    unsigned order;
    if (!memcmp(data, "MM\0*", 4))
        order = ORDER_MM;
    else if (!memcmp(data, "II*\0", 4))
        order = ORDER_II;
    else
        return 0;
    uint64_t ifd = order_get32(data + 4, order);
    if (ifd < 8 || ifd + 2 > size) return 0;
    uint32_t count = order_get16(data + ifd, order);
    for (uint32_t i = 0; i < count; i++) {
        uint64_t entry = ifd + 2 + 12 * (uint64_t)i;
        if (entry + 12 > size) return 0;
        uint32_t tag = order_get16(data + entry, order);
        // Entries are sorted by tag: once past Software, there is none.
        if (tag > TAG_Software) return 0;
        if (tag != TAG_Software) continue;
        uint32_t type = order_get16(data + entry + 2, order);
        uint64_t n = order_get32(data + entry + 4, order);
        if (type != 2 || n < kSoftwareLength) return 0;
        uint64_t at = n <= 4 ? entry + 8 : order_get32(data + entry + 8, order);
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
