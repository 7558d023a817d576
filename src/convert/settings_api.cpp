// The settings calls of the library's interface: the record the calls
// without _with use, and the checking of a caller's record into the
// settings and progress of one call.
#include "convert/call_settings.h"

#include "core/message.h"

namespace {

// The kalvenor_set_ calls' record, for the callers of today's interface.
kalvenor_options set_options = {0, 1, 0, 0, 0, 1, KALVENOR_PREVIEW_SMALL,
                                 KALVENOR_SIX_BY_SIX_LINEAR, nullptr, nullptr};

// kalvenor_set_progress's callback, which takes no context.
void (*plain_progress)(int progress, int phase_end) = nullptr;

// Lets a callback without a context sit in a record that expects one. plain_progress is looked up
// at each report, so a running call that took this adapter follows a later kalvenor_set_progress.
void call_plain_progress(void *, int progress, int phase_end) {
    if (plain_progress) plain_progress(progress, phase_end);
}

}  // namespace

static_assert(PREVIEW_SMALL == KALVENOR_PREVIEW_SMALL && PREVIEW_MEDIUM == KALVENOR_PREVIEW_MEDIUM &&
                  PREVIEW_FULL == KALVENOR_PREVIEW_FULL,
              "the rooms below name the previews by the interface's values");

// Hands out the record itself, so a later kalvenor_set_ call changes what the pointer shows; a
// CallSettings built from it keeps its own copies.
const kalvenor_options *set_call_options(void) { return &set_options; }

// Copies each field, so o may change or go once this returns, though whatever progress_context
// points to must last as long as the callback uses it. Values out of range are replaced rather
// than refused: threads 0 becomes 1 and 1000 becomes 256.
CallSettings::CallSettings(const kalvenor_options *o) : language(o->english) {
    settings.english = o->english;
    settings.look = o->look;
    settings.compression = o->compression != 0;
    settings.embed_original = o->embed_original != 0;
    settings.verify = o->verify != 0;
    // More threads than this would only cost memory.
    settings.threads = o->threads < 1 ? 1 : o->threads > 256 ? 256 : o->threads;
    settings.preview = o->preview == KALVENOR_PREVIEW_MEDIUM || o->preview == KALVENOR_PREVIEW_FULL
                           ? o->preview
                           : KALVENOR_PREVIEW_SMALL;
    settings.six_by_six_cfa = o->six_by_six == KALVENOR_SIX_BY_SIX_CFA;
    progress.fn = o->progress;
    progress.context = o->progress_context;
    progress.preview = settings.preview;
}

// These values repeat the initial set_options and have to change together with it, or calls with a
// fresh record would behave differently from calls without one. Earlier kalvenor_set_ calls have
// no effect on them.
extern "C" void kalvenor_options_init(kalvenor_options *options) {
    *options = kalvenor_options{0, 1, 0, 0, 0, 1, KALVENOR_PREVIEW_SMALL,
                                KALVENOR_SIX_BY_SIX_LINEAR, nullptr, nullptr};
}

extern "C" void kalvenor_set_english(int english) {
    set_options.english = english;
    msg_set_language(english);
}

extern "C" int kalvenor_is_english(void) { return set_options.english; }

extern "C" void kalvenor_set_look(int enabled) { set_options.look = enabled; }

// An unknown size keeps the previous choice, whereas CallSettings turns one into the small
// preview.
extern "C" void kalvenor_set_preview(int size) {
    if (size == KALVENOR_PREVIEW_SMALL || size == KALVENOR_PREVIEW_MEDIUM ||
        size == KALVENOR_PREVIEW_FULL)
        set_options.preview = size;
}

extern "C" void kalvenor_set_compression(int enabled) { set_options.compression = enabled != 0; }

extern "C" void kalvenor_set_embed_original(int enabled) { set_options.embed_original = enabled != 0; }
extern "C" void kalvenor_set_verify(int enabled) { set_options.verify = enabled != 0; }

extern "C" void kalvenor_set_six_by_six(int storage) {
    if (storage == KALVENOR_SIX_BY_SIX_LINEAR || storage == KALVENOR_SIX_BY_SIX_CFA)
        set_options.six_by_six = storage;
}

extern "C" void kalvenor_set_threads(int threads) {
    set_options.threads = threads < 1 ? 1 : threads > 256 ? 256 : threads;
}

extern "C" void kalvenor_set_progress(void (*callback)(int progress, int phase_end)) {
    plain_progress = callback;
    // Null is stored as null, not as the adapter, so the record itself shows that nobody listens.
    set_options.progress = callback ? call_plain_progress : nullptr;
    set_options.progress_context = nullptr;
}

extern "C" void kalvenor_set_progress_context(kalvenor_progress_fn callback, void *context) {
    // The two progress setters replace each other; the last call wins.
    plain_progress = nullptr;
    set_options.progress = callback;
    set_options.progress_context = context;
}
