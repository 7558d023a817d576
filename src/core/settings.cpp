// The process-wide settings of the library; the kalvenor_set_ calls of its
// interface store into them.
#include "core/settings.h"

int english_messages = 0;
int look_enabled = 1;
int conversion_threads = 1;
