#include "core/message.h"

#include <cstdio>

#include "core/settings.h"

void msg_put(char *buf, int size, const char *en, const char *ja) {
    if (!buf || size <= 0) return;
    snprintf(buf, (size_t)size, "%s", english_messages ? en : ja);
}

void msg_put_suffix(char *buf, int size, const char *en, const char *ja, const char *suffix) {
    if (!buf || size <= 0) return;
    if (suffix)
        snprintf(buf, (size_t)size, "%s%s", english_messages ? en : ja, suffix);
    else
        snprintf(buf, (size_t)size, "%s", english_messages ? en : ja);
}
