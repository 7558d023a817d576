// What the DNG writer reports of a file it finished: what a read-back of
// the file must find in it.
#ifndef KALVENOR_WRITE_REPORT_H
#define KALVENOR_WRITE_REPORT_H

#include <cstdint>

struct WriteReport {
    uint8_t raw_digest[16];       // NewRawImageDigest, computed from the samples written
    uint64_t file_bytes;          // the size of the finished file
    int has_file_digest;          // file_digest holds the digest of every byte written
    uint8_t file_digest[16];      // ... file_digest.h's, as the writer wrote the bytes
    int has_original;             // an OriginalRawFileData value was written
    uint32_t original_length;     // ... of this many bytes
    uint8_t original_digest[16];  // ... whose MD5 (OriginalRawFileDigest) is this
};

#endif
