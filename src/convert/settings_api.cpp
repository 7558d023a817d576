// The settings calls of the library's interface.
#include "core/libraw_compat.h"
#include "core/progress.h"
#include "core/settings.h"
#include "kalvenor.h"

extern "C" void kalvenor_set_english(int english) { english_messages = english; }

extern "C" int kalvenor_is_english(void) { return english_messages; }

extern "C" void kalvenor_set_look(int enabled) { look_enabled = enabled; }

extern "C" void kalvenor_set_preview(int size) {
    if (size == KALVENOR_PREVIEW_SMALL || size == KALVENOR_PREVIEW_MEDIUM ||
        size == KALVENOR_PREVIEW_FULL)
        preview_size = size;
}

extern "C" void kalvenor_set_compression(int enabled) { compression_enabled = enabled != 0; }

extern "C" void kalvenor_set_embed_original(int enabled) { embed_original = enabled != 0; }
extern "C" void kalvenor_set_verify(int enabled) { verify_enabled = enabled != 0; }

extern "C" void kalvenor_set_six_by_six(int storage) {
    if (storage == KALVENOR_SIX_BY_SIX_LINEAR || storage == KALVENOR_SIX_BY_SIX_CFA)
        six_by_six_mosaic = storage == KALVENOR_SIX_BY_SIX_CFA;
}

extern "C" void kalvenor_set_threads(int threads) {
    // More threads than this would only cost memory.
    conversion_threads = threads < 1 ? 1 : threads > 256 ? 256 : threads;
}

extern "C" void kalvenor_set_progress(void (*callback)(int progress, int phase_end)) {
    progress_callback_fn = callback;
#if KALVENOR_LIBRAW_NIKONHE_PROGRESS
    libraw_nikonhe_progress = callback ? decoder_progress_hook : nullptr;
#endif
}
