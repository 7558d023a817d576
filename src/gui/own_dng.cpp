/*
 * Decides from the first bytes of a TIFF file whether its Software entry starts with kalvenor's
 * name. own_dng_file() reads the bytes and own_dng_bytes() walks the first directory, checking
 * each offset against the size before it reads.
 */
#include "gui/own_dng.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <strings.h>
#include <vector>

// The Software entry kalvenor writes, in any case (older versions capitalised it).
static const char kSoftwarePrefix[] = "kalvenor ";

// Reads a number of up to 4 bytes in either byte order: 01 31 with big set, or 31 01 without,
// gives 0x131, which is 305.
static uint32_t get(const unsigned char *p, int bytes, bool big) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; i++) v |= (uint32_t)p[big ? i : bytes - 1 - i] << (8 * (bytes - 1 - i));
    return v;
}

int own_dng_bytes(const unsigned char *data, size_t size) {
    if (size < 8) return 0;
    bool big;
    if (!memcmp(data, "MM\0*", 4))
        big = true;
    else if (!memcmp(data, "II*\0", 4))
        big = false;
    else
        return 0;
    uint64_t ifd = get(data + 4, 4, big);
    if (ifd + 2 > size) return 0;
    uint32_t count = get(data + ifd, 2, big);
    for (uint32_t i = 0; i < count; i++) {
        // In 64 bits, so that offsets near the 32-bit limit cannot wrap and pass the size test.
        uint64_t e = ifd + 2 + 12 * (uint64_t)i;
        if (e + 12 > size) return 0;
        if (get(data + e, 2, big) != 305) continue;
        uint32_t type = get(data + e + 2, 2, big), n = get(data + e + 4, 4, big);
        size_t want = sizeof kSoftwarePrefix - 1;
        if (type != 2 || n < want) return 0;
        uint64_t at = n <= 4 ? e + 8 : get(data + e + 8, 4, big);
        if (at + want > size) return 0;
        return strncasecmp(reinterpret_cast<const char *>(data + at), kSoftwarePrefix, want) == 0;
    }
    return 0;
}

int own_dng_file(const char *path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st;
    int result = 0;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::vector<unsigned char> buf(OWN_DNG_PREFIX);
        size_t got = 0;
        // read() may return less than asked for, so it is repeated until the buffer is full or the
        // file ends.
        while (got < buf.size()) {
            ssize_t r = read(fd, buf.data() + got, buf.size() - got);
            if (r <= 0) break;
            got += (size_t)r;
        }
        result = own_dng_bytes(buf.data(), got);
    }
    close(fd);
    return result;
}
