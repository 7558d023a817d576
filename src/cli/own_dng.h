// Recognises a DNG that kalvenor wrote, so that walking a tree again after
// converting it does not convert the first run's results: its first
// directory names kalvenor as the Software ("kalvenor 1.0d3", also as
// "Kalvenor 1.0d3").
#ifndef KALVENOR_OWN_DNG_H
#define KALVENOR_OWN_DNG_H

#include <cstddef>

// How much of a file's start is read: kalvenor writes its first directory
// and that directory's values at the front of the file.
enum { OWN_DNG_PREFIX = 64 * 1024 };

// 1 when data[0..size) (a TIFF file's first bytes, either byte order) holds
// a first directory whose Software entry is ASCII text beginning with
// "kalvenor " in any ASCII case; 0 otherwise, also when anything it needs
// lies beyond size or makes no sense. Reads nothing outside data.
int own_dng_bytes(const unsigned char *data, size_t size);

// own_dng_bytes over the first OWN_DNG_PREFIX bytes of path, a regular file
// opened without following a final symbolic link and without blocking; 0
// for anything that cannot be opened or read, or is not a regular file.
int own_dng_file(const char *path);

#endif
