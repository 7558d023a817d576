// The progress callback, its throttle and the fixed places of the phases.
#include "core/progress.h"

#include <cstring>

#include "core/libraw_compat.h"
#include "core/settings.h"

namespace {
// The call whose unpacking the decoder's hook reports, on this thread.
thread_local Progress *decoder_target = nullptr;
}

void report_progress(Progress *p, int value, int phase_end) {
    if (!p || !p->fn || value <= p->last_reported + 9) return;
    p->last_reported = value;
    p->fn(p->context, value, phase_end);
}

void progress_begin_conversion(Progress *p) {
    if (!p) return;
    p->last_reported = -10;
    p->write_end = 1000;
    report_progress(p, 0, 20);
}

void progress_set_mode(Progress *p, int mode) {
    if (!p) return;
    p->mode = mode;
    p->unpack_end = mode == 1 ? 300 : 650;
    p->small_preview_end = mode == 1 ? 320 : 680;
    // On an 8-megapixel file the full-size JPEG preview takes about a quarter
    // of a conversion's time, the medium one a fifth of that; the raw image
    // keeps the larger part of the rest.
    int jpeg = p->preview == PREVIEW_FULL ? 100 : p->preview == PREVIEW_MEDIUM ? 20 : 0;
    p->preview_end = p->small_preview_end + jpeg;
    p->stream_end = p->unpack_end;
    p->write_end = 1000;
}

void progress_set_read_back(Progress *p, int read_back, int compressed) {
    if (!p) return;
    if (!read_back) {
        p->write_end = 1000;
        return;
    }
    // Reading back is LibRaw's decoding of what was written, on one thread:
    // a copy for strips, a full decode of lossless JPEG, three samples a
    // pixel for linear images (as long as their demosaic, or longer).
    p->write_end = p->mode == 1 ? (compressed ? 550 : 700) : (compressed ? 750 : 850);
}

void progress_set_stream_end(Progress *p, const char *decoder_name) {
    if (!p) return;
    p->stream_end = p->unpack_end;
#if KALVENOR_LIBRAW_NIKONHE_PROGRESS
    // Reading is a small part of this decoder's work; its stages report the rest.
    if (decoder_name && strcmp(decoder_name, "nikon_he_load_raw()") == 0)
        p->stream_end = 20 + (p->unpack_end - 20) / 10;
#else
    // Without the decoder's hook nothing else would fill the range: reading
    // covers all of it.
    (void)decoder_name;
#endif
}

DecoderProgress::DecoderProgress(Progress *p) : saved(decoder_target) {
    decoder_target = p;
#if KALVENOR_LIBRAW_NIKONHE_PROGRESS
    libraw_nikonhe_progress = p ? decoder_progress_hook : nullptr;
#endif
}

DecoderProgress::~DecoderProgress() {
    decoder_target = saved;
#if KALVENOR_LIBRAW_NIKONHE_PROGRESS
    libraw_nikonhe_progress = saved ? decoder_progress_hook : nullptr;
#endif
}

void decoder_progress_hook(int stage, int done, int count) {
    Progress *p = decoder_target;
    if (count <= 0 || !p) return;
    int value = p->stream_end + (stage * count + done) * (p->unpack_end - p->stream_end) / (3 * count);
    report_progress(p, value, p->unpack_end);
}
