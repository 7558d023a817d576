// Taking the original raw file back out of a DNG: the kalvenor_original_name,
// kalvenor_extract and kalvenor_extract_fd calls of include/kalvenor.h, and
// the rule that turns a recorded OriginalRawFileName into a file name.
#ifndef KALVENOR_EXTRACT_ORIGINAL_H
#define KALVENOR_EXTRACT_ORIGINAL_H

#include <cstddef>
#include <cstdint>

#include "original/original_container.h"

struct OriginalTags;
struct Progress;

// The last path component (after the last "/") of the n bytes of a recorded
// name, which ends at its first zero byte, into out, terminated: true; false
// when that component is empty, "." or "..", holds a control byte (below 0x20,
// or 0x7F), is longer than 255 bytes or does not fit out_size.
bool extract_file_name(const char *recorded, size_t n, char *out, size_t out_size);

// Checks the original that tags (from original_tags_read) found in the DNG
// open on fd, file_size bytes long, as kalvenor_extract does: that its value
// lies inside the file, that every block inflates to exactly its share of
// the stated length, and that the value's MD5 equals OriginalRawFileDigest
// when one is recorded. Each inflated block goes to the sink; progress runs
// from `from` to `to` as the value is read (into progress; null: nowhere). ORIG_OK with *fork_length set;
// ORIG_EMPTY without an original (no value, or an empty data fork); else
// ORIG_DAMAGED, ORIG_DIGEST_MISMATCH, ORIG_READ_FAILED, ORIG_SINK_FAILED or
// ORIG_NO_MEMORY.
int extract_original_check(int fd, uint64_t file_size, const OriginalTags *tags, int from, int to,
                           OrigSink sink, void *context, uint32_t *fork_length,
                           Progress *progress);

#endif
