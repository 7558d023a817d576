// What every entry point makes of the caller's record (include/kalvenor.h's
// kalvenor_options) first: the call's checked settings, its progress record,
// and its message language and decoder hook for the call's duration.
#ifndef KALVENOR_CALL_SETTINGS_H
#define KALVENOR_CALL_SETTINGS_H

#include "core/message.h"
#include "core/progress.h"
#include "core/settings.h"
#include "kalvenor.h"

struct CallSettings {
    explicit CallSettings(const kalvenor_options *options);
    CallSettings(const CallSettings &) = delete;
    CallSettings &operator=(const CallSettings &) = delete;
    Settings settings;
    Progress progress;
    MessageLanguage language;
    DecoderProgress decoder{&progress};
};

// The record the kalvenor_set_ calls fill, for the calls without _with.
const kalvenor_options *set_call_options(void);

#endif
