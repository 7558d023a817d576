// Publication: the finished temporary file gets its final name without ever
// replacing anything, and only that file is published. A name taken
// meanwhile moves it on to the next number.
#ifndef KALVENOR_PUBLISH_H
#define KALVENOR_PUBLISH_H

#include "cli/output_file.h"

// The file-system steps of publication within one folder, replaceable for
// tests: like linkat(2), renameat2(2) with RENAME_NOREPLACE, and renameat(2).
struct PublishOps {
    int (*link_at)(int dir_fd, const char *from, const char *to);
    int (*rename_noreplace_at)(int dir_fd, const char *from, const char *to);
    int (*rename_at)(int dir_fd, const char *from, const char *to);
};
extern const PublishOps publish_system_ops;

// Gives f's finished temporary file the name f->name, or the next free
// number up to stem-999: a rename that refuses to replace (one atomic step);
// where the file system has none, a hard link and the temporary name's
// removal; where it has neither, an exclusive create that reserves the name
// and a rename over that reservation only. Then the folder is flushed to the
// disk. A number that claims holds for a conversion still running is passed
// over. Returns 0 with f->name and f->path the final name, the DNG under it
// alone; or -1 with f->path the name last tried and nothing of ours left
// behind but the files f->left names, those that could not be removed.
int publish_output(OutputFile *f, const PublishOps *ops, const NameClaims *claims = nullptr);

#endif
