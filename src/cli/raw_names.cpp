#include "cli/raw_names.h"

#include <cstring>

// Formats LibRaw decodes, by the extensions their cameras and backs write.
const char *const raw_extensions[] = {
    "3fr", "ari", "arw", "bay", "cap", "cr2", "cr3", "crw", "cs1", "dc2", "dcr", "dcs",
    "dng", "drf", "eip", "erf", "fff", "gpr", "iiq", "k25", "kc2", "kdc", "mdc", "mef",
    "mfw", "mos", "mrw", "nef", "nrw", "orf", "ori", "pef", "ptx", "pxn", "qtk", "raf",
    "raw", "rdc", "rw2", "rwl", "rwz", "sr2", "srf", "srw", "sti", "x3f", nullptr,
};

// ASCII only: the process locale must not change which names match.
static bool same_ignoring_case(const char *a, const char *lower) {
    for (; *a && *lower; a++, lower++) {
        char c = *a >= 'A' && *a <= 'Z' ? (char)(*a - 'A' + 'a') : *a;
        if (c != *lower) return false;
    }
    return *a == *lower;
}

int raw_name_matches(const char *name, int *ext_dng) {
    const char *dot = strrchr(name, '.');
    if (ext_dng) *ext_dng = 0;
    if (!dot || dot == name) return 0;
    for (const char *const *e = raw_extensions; *e; e++) {
        if (!same_ignoring_case(dot + 1, *e)) continue;
        if (ext_dng) *ext_dng = !strcmp(*e, "dng");
        return 1;
    }
    return 0;
}
