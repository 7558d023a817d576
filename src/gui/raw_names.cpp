/*
 * Takes what follows the last dot of a name and looks for it in a null-terminated table, one entry
 * after another.
 */
#include "gui/raw_names.h"

#include <cstring>

const char *const raw_extensions[] = {
    "3fr", "ari", "arw", "bay", "cap", "cine", "cr2", "cr3", "crw", "cs1", "dc2", "dcr",
    "dcs", "dng", "drf", "eip", "erf", "fff", "gpr", "iiq", "k25", "kc2", "kdc", "mdc",
    "mef", "mfw", "mos", "mrw", "nef", "nrw", "orf", "ori", "pef", "ptx", "pxn", "qtk",
    "raf", "raw", "rdc", "rw2", "rwl", "rwz", "sr2", "srf", "srw", "sti", "x3f", nullptr,
};

// ASCII only: the process locale must not change which names match.
static int same_ignoring_case(const char *a, const char *b) {
    for (; *a && *b; a++, b++) {
        // Only a is folded, so b, the table's entry, must be lower case already.
        char x = *a >= 'A' && *a <= 'Z' ? (char)(*a + 32) : *a;
        if (x != *b) return 0;
    }
    return *a == *b;
}

int raw_name_matches(const char *name) {
    const char *dot = strrchr(name, '.');
    // ".nef" is refused, its only dot being the first character; "a.b.NEF" is judged by "NEF".
    if (!dot || dot == name) return 0;
    for (const char *const *e = raw_extensions; *e; e++)
        if (same_ignoring_case(dot + 1, *e)) return 1;
    return 0;
}
