/*
 * Records a descriptor's size, modification time and change time with fstat, then takes them again
 * later and compares, so that a change between two reads shows.
 */
#include "core/source_file.h"

#include <sys/stat.h>

static int64_t nanoseconds(const struct timespec &t) {
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

int source_file_take(int fd, SourceFile *file) {
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        *file = SourceFile{-1, 0, 0, 0};
        return -1;
    }
    *file = SourceFile{fd, (uint64_t)st.st_size, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
    return 0;
}

bool source_file_unchanged(const SourceFile *file) {
    SourceFile now;
    // A failed fstat counts as a change.
    if (source_file_take(file->fd, &now) != 0) return false;
    return now.size == file->size && now.modified_ns == file->modified_ns &&
           now.changed_ns == file->changed_ns;
}
