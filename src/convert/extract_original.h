// Taking the original raw file back out of a DNG: the kalvenor_original_name,
// kalvenor_extract and kalvenor_extract_fd calls of include/kalvenor.h, and
// the rule that turns a recorded OriginalRawFileName into a file name.
#ifndef KALVENOR_EXTRACT_ORIGINAL_H
#define KALVENOR_EXTRACT_ORIGINAL_H

#include <cstddef>

// The last path component (after the last "/") of the n bytes of a recorded
// name, which ends at its first zero byte, into out, terminated: true; false
// when that component is empty, "." or "..", holds a control byte (below 0x20,
// or 0x7F), is longer than 255 bytes or does not fit out_size.
bool extract_file_name(const char *recorded, size_t n, char *out, size_t out_size);

#endif
