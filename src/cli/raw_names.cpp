/*
 * Matches a name's last extension against the null-terminated raw_extensions table; only the
 * name's letters are lowered, so entries must be lower case.
 */
#include "cli/raw_names.h"

#include <cstring>

#include "protocol/raw_extensions.h"

// ASCII only: the process locale must not change which names match.
static bool same_ignoring_case(const char *a, const char *lower) {
    for (; *a && *lower; a++, lower++) {
        char c = *a >= 'A' && *a <= 'Z' ? (char)(*a - 'A' + 'a') : *a;
        if (c != *lower) return false;
    }
    // Both must end together: neither "ne" nor "neff" matches "nef".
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
