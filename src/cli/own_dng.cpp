/*
 * Decides from the start of a file whether its Software tag carries the program's own mark.
 * own_dng_file reads a bounded prefix into a heap buffer and passes it to own_dng_bytes, which
 * walks the first directory and compares the text in place. Whatever cannot be parsed counts as
 * not ours.
 */
#include "cli/own_dng.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/byte_order.h"
#include "protocol/own_mark.h"
#include "tiff/ifd_reader.h"
#include "tiff/tiff_tags.h"

namespace {

const char kSoftware[] = KALVENOR_SOFTWARE_MARK;
const size_t kSoftwareLength = sizeof kSoftware - 1;

// The caller must have checked that kSoftwareLength bytes are readable. Only text is lowered, so
// the mark must be lower case.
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
    if (!data) return 0;
    IfdSource src = ifd_memory_source(data, 0, size, ORDER_MM);
    uint32_t ifd, count;
    if (ifd_read_header(&src, 0, &ifd) != IFD_OK) return 0;
    // The TIFF header fills bytes 0 to 7, so no directory can start there.
    if (ifd < 8 || ifd_read_count(&src, ifd, &count) != IFD_OK) return 0;
    for (uint32_t i = 0; i < count; i++) {
        IfdEntry e;
        if (ifd_read_entry(&src, ifd, i, &e) != IFD_OK) return 0;
        // Entries are sorted by tag: once past Software, there is none.
        if (e.tag > TAG_Software) return 0;
        if (e.tag != TAG_Software) continue;
        if (e.type != 2 || e.count < kSoftwareLength) return 0;
        uint64_t at = ifd_value_offset(&e, e.count, 0);
        // Must come before the comparison, which reads data + at unchecked.
        if (!ifd_inside(&src, at, kSoftwareLength)) return 0;
        return software_is_ours(data + at) ? 1 : 0;
    }
    return 0;
}

int own_dng_file(const char *path) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang before fstat could reject
    // it.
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
            // End of file or an error stops reading; the bytes got so far are still judged.
            if (r <= 0) break;
            got += (size_t)r;
        }
        result = own_dng_bytes(buffer, got);
    }
    free(buffer);
    close(fd);
    return result;
}
