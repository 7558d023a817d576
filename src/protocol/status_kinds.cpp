/*
 * Keeps each kind's name and field count in one table indexed by StatusKind, so its rows must
 * stand in the enum's order.
 */
#include "protocol/status_kinds.h"

#include <cstring>

namespace {

struct KindShape {
    const char *name;
    int fields;
};

const KindShape kKinds[STATUS_KIND_COUNT] = {
    {"ID", 3}, {"START", 2}, {"PROG", 4}, {"OK", 3}, {"NG", 3},
};

}  // namespace

const char *status_kind_name(StatusKind kind) { return kKinds[kind].name; }

int status_kind_fields(StatusKind kind) { return kKinds[kind].fields; }

int status_kind_named(const char *name, size_t size) {
    // Comparing lengths first keeps memcmp inside both strings.
    for (int k = 0; k < STATUS_KIND_COUNT; k++)
        if (strlen(kKinds[k].name) == size && memcmp(kKinds[k].name, name, size) == 0) return k;
    return -1;
}
