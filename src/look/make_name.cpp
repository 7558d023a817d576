// Whole-string ASCII comparison, independent of the C locale.
#include "look/make_name.h"

static char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

bool look_make_is(const char *make, size_t limit, const char *name) {
    if (!make || !name) return false;
    size_t i = 0;
    // The limit is tested before make[i] is read, so an unterminated field is never overrun.
    for (; name[i]; i++)
        if (i >= limit || ascii_lower(make[i]) != ascii_lower(name[i])) return false;
    // "Canon" matches "canon", but "Canon Inc." has more to come.
    return i >= limit || make[i] == '\0';
}
