// The progress callback, its throttle and the fixed places of the phases.
#include "core/progress.h"

#include <cstring>

#include "core/libraw_compat.h"
#include "core/settings.h"
#include "kalvenor.h"

void (*progress_callback_fn)(int progress, int phase_end) = nullptr;
int last_reported = -10;
int unpack_end = 650;
int small_preview_end = 680;
int preview_end = 680;
int stream_end = 650;
int write_end = 1000;

namespace {
int progress_mode = 0;  // the mode last set
}

void report_progress(int value, int phase_end) {
    if (!progress_callback_fn || value <= last_reported + 9) return;
    last_reported = value;
    progress_callback_fn(value, phase_end);
}

void progress_begin_conversion(void) {
    last_reported = -10;
    write_end = 1000;
    report_progress(0, 20);
}

void progress_set_mode(int mode) {
    progress_mode = mode;
    unpack_end = mode == 1 ? 300 : 650;
    small_preview_end = mode == 1 ? 320 : 680;
    // On an 8-megapixel file the full-size JPEG preview takes about a quarter
    // of a conversion's time, the medium one a fifth of that; the raw image
    // keeps the larger part of the rest.
    int jpeg = preview_size == KALVENOR_PREVIEW_FULL     ? 100
               : preview_size == KALVENOR_PREVIEW_MEDIUM ? 20
                                                         : 0;
    preview_end = small_preview_end + jpeg;
    stream_end = unpack_end;
    write_end = 1000;
}

void progress_set_read_back(int read_back, int compressed) {
    if (!read_back) {
        write_end = 1000;
        return;
    }
    // Reading back is LibRaw's decoding of what was written, on one thread:
    // a copy for strips, a full decode of lossless JPEG, three samples a
    // pixel for linear images (as long as their demosaic, or longer).
    write_end = progress_mode == 1 ? (compressed ? 550 : 700) : (compressed ? 750 : 850);
}

void progress_set_stream_end(const char *decoder_name) {
    stream_end = unpack_end;
#if KALVENOR_LIBRAW_NIKONHE_PROGRESS
    // Reading is a small part of this decoder's work; its stages report the rest.
    if (decoder_name && strcmp(decoder_name, "nikon_he_load_raw()") == 0)
        stream_end = 20 + (unpack_end - 20) / 10;
#else
    // Without the decoder's hook nothing else would fill the range: reading
    // covers all of it.
    (void)decoder_name;
#endif
}

void decoder_progress_hook(int stage, int done, int count) {
    if (count <= 0) return;
    int value = stream_end + (stage * count + done) * (unpack_end - stream_end) / (3 * count);
    report_progress(value, unpack_end);
}
