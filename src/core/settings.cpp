// The process-wide settings of the library; the kalvenor_set_ calls of its
// interface store into them.
#include "core/settings.h"

#include "kalvenor.h"

int english_messages = 0;
int look_enabled = 1;
int compression_enabled = 0;
int conversion_threads = 1;
int embed_original = 0;
int preview_size = KALVENOR_PREVIEW_SMALL;
int verify_enabled = 0;
int six_by_six_mosaic = 0;
