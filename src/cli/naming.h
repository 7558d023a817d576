// Output names: the first free one of base.dng, base-1.dng ... base-999.dng,
// a temporary name beside it, and publication that never replaces a file.
#ifndef KALVENOR_NAMING_H
#define KALVENOR_NAMING_H

enum { NAME_LAST_NUMBER = 999 };

struct OutputName {
    char base[1024];     // output path without extension
    char output[1100];   // current candidate
    char temp[1120];     // output + ".kalvenor-part"
    int next_number;     // number of the next numbered candidate, at most 1000
};

// Fills name for source (into folder when not null). Returns 0, or -1 when no
// acceptable name exists: all 1000 candidates exist, the candidate is the
// source itself, or the base name does not fit its buffer (never cut).
int choose_output_name(const char *source, const char *folder, OutputName *name);

// The two file-system steps of publication, replaceable for tests.
struct PublishOps {
    int (*link)(const char *from, const char *to);              // like link(2)
    int (*rename_noreplace)(const char *from, const char *to);  // like rename_noreplace
};
extern const PublishOps publish_system_ops;

// Moves from to to in one step that fails with EEXIST rather than replace an
// existing object; 0 or -1 with errno.
int rename_noreplace(const char *from, const char *to);

// Gives the finished name->temp its final name: a hard link to name->output,
// on EEXIST to the next numbers up to base-999.dng, on another link error a
// rename that never replaces. Returns 0 with name->output the final name, or
// -1 with name->output the name last tried. The temporary name is gone
// afterwards either way (on failure the finished file with it).
int publish_output(OutputName *name, const PublishOps *ops);

#endif
