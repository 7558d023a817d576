// Output names: the first free one of stem.ext, stem-1.ext ... stem-999.ext
// in the output folder (or the source's own), and the next one when a name
// is taken meanwhile. The stem and the extension are parameters, so that any
// kind of output can be named this way.
#ifndef KALVENOR_NAMING_H
#define KALVENOR_NAMING_H

#include "cli/output_file.h"

// Fills the names of f for source: the folder (folder when not null, else
// the source's own), the stem (the source's last component without its
// extension: the text from its last dot, unless that dot comes first) and
// extension. Returns 0, or -1 when a name could not be used as it is (a
// folder longer than PATH_MAX, a stem longer than NAME_MAX): never cut.
int naming_init(OutputFile *f, const char *source, const char *folder, const char *extension);

// The same for an output that bears a name of its own (a file name, no
// folder) rather than the source's: its stem and its extension (from its
// last dot, unless that dot comes first; "" without one) are name's.
int naming_init_named(OutputFile *f, const char *source, const char *folder, const char *name);

enum { NAMING_WAIT = 1 };

// Moves f->name to the first candidate from the current one on that nothing
// in f->dir_fd bears (any kind of object counts). Returns 0, or -1 when all
// candidates up to stem-999.ext are taken, the next one would not fit a
// file name, or the free one is the source itself (byte for byte). With
// claims: NAMING_WAIT, f->name on the claimed candidate, when a candidate
// is in use by a conversion still running, whose outcome decides whether
// the name will be taken; choosing again after it ended goes on from there.
// A candidate with the pattern of a temporary file (a name kalvenor would
// one day sweep away) counts as taken.
int naming_choose(OutputFile *f, const char *source, const NameClaims *claims = nullptr);

// Moves f->name to the next numbered candidate. Returns 0, or -1 after
// stem-999.ext or when the name would be longer than NAME_MAX.
int naming_next(OutputFile *f);

#endif
