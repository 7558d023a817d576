// Reading a finished DNG back before it is published: a LibRaw processor of
// its own opens the file anew, as it is on the disk, unpacks it, and what it
// reads is compared with what the writer wrote.
#ifndef KALVENOR_VERIFY_H
#define KALVENOR_VERIFY_H

#include <cstddef>

#include "core/progress.h"

struct DngPlan;
struct WriteReport;

// What the DNG must hold.
struct VerifyExpect {
    const DngPlan *plan;        // size, CFA pattern, black and white levels as written
    const WriteReport *report;  // the writer's digests and file size, and the original it wrote
    const char *source;         // the file an embedded original must equal byte for byte, or null
    int threads;                // threads the digest may use (1 or less: the caller's only)
    Progress *progress = nullptr;  // the call's reports, from its write_end; null: none
};

// The path that opens the file open on fd anew, into out: "/proc/self/fd/N".
void verify_fd_path(int fd, char *out, size_t out_size);

// Called, when set, with the path verify_dng is about to open: the moment
// between the writer's flush and the read-back. Null removes it.
typedef void (*VerifyHook)(const char *path, void *context);
void verify_set_hook(VerifyHook hook, void *context);

// Opens the DNG at path anew and checks, from what a fresh LibRaw processor
// reads there: the file's size and the NewRawImageDigest stored in IFD0
// against the writer's; that LibRaw opens it as a DNG of the plan's size
// (no margins), CFA pattern (mode 0) or three samples per pixel (mode 1),
// black levels and white level; that it unpacks without a data error or a
// read past the end; that the digest of the unpacked samples, in the
// canonical form of NewRawImageDigest, equals the writer's; and, when the
// writer wrote an original or the file holds one, that it is where the
// report says, matches its digest, inflates to its stated length and equals
// the source byte for byte; and last, when the report holds the writer's
// digest of the whole file, that every byte on the disk is the one written
// (the file's cached pages dropped first). Progress runs from write_end to 1000.
// Returns 0 when everything matches; 4 with a "Verification failed: ..."
// sentence when something does not or the file cannot be read back; 5 when
// memory runs out.
int verify_dng(const char *path, const VerifyExpect *expect, char *message, int size);

// verify_dng on the DNG a conversion just wrote: at path when fd < 0 (a file
// of its own, removed again when it fails), else into fd (the caller's,
// opened anew through verify_fd_path and left to the caller).
int verify_written(const char *path, int fd, const VerifyExpect *expect, char *message, int size);

#endif
