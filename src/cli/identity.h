// Whether a name in a folder still leads to a file this run holds open, and
// removing a name of ours, each robust to a transient error: a stat or an
// unlink that fails other than by the name's absence is tried once more, so
// that one failed call neither leaves a file of ours behind nor makes us
// take another's file for ours.
#ifndef KALVENOR_IDENTITY_H
#define KALVENOR_IDENTITY_H

#include <sys/stat.h>

enum Identity { IDENTITY_SAME, IDENTITY_OTHER, IDENTITY_UNKNOWN };

// fstat(fd). True when *st holds the open file's identity.
bool identity_of(int fd, struct stat *st);

// What name in dir_fd (not following a final link) is to held:
// IDENTITY_OTHER when it is another file or absent, IDENTITY_UNKNOWN when
// it could not be told.
Identity identity_at(int dir_fd, const char *name, const struct stat &held);

// unlinkat(dir_fd, name). True when the name is gone (or already was).
bool identity_remove(int dir_fd, const char *name);

#endif
