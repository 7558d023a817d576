// Recognises a DNG that kalvenor itself wrote, so that walking a folder
// twice does not convert the first walk's results: its first directory
// names kalvenor as the Software.
#ifndef KALVENOR_GUI_OWN_DNG_H
#define KALVENOR_GUI_OWN_DNG_H

#include <cstddef>

// 1 when the bytes of a TIFF file's start (size of them given) hold a first
// directory whose Software entry begins with "Kalvenor "; 0 otherwise, also
// when anything needed lies beyond the bytes given or makes no sense.
int own_dng_bytes(const unsigned char *data, size_t size);

// own_dng_bytes over the first OWN_DNG_PREFIX bytes of a regular file; 0 for
// anything that cannot be opened or read, or is not a regular file.
enum { OWN_DNG_PREFIX = 64 * 1024 };
int own_dng_file(const char *path);

#endif
