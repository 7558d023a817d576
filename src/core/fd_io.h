// Whole reads and writes of a descriptor, retried on EINTR and on short
// counts. The reads are positioned and leave the file offset alone, so a
// descriptor shared with a decoder keeps its place.
#ifndef KALVENOR_FD_IO_H
#define KALVENOR_FD_IO_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

// Reads exactly n bytes at offset into data: false on an error or on the end
// of the file before n bytes.
bool read_at(int fd, uint64_t offset, void *data, size_t n);

// Reads up to n bytes at offset, stopping only at the end of the file: the
// count read, or -1 on an error.
ssize_t read_upto(int fd, uint64_t offset, void *data, size_t n);

// Writes all n bytes at the file offset: false on an error.
bool write_all(int fd, const void *data, size_t n);

#endif
