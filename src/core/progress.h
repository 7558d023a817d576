// Progress reporting of one working call: the caller's callback and its
// context, the throttle, and the fixed places of the phases on the 0..1000
// scale. One record a call, made by its entry point and handed down; a null
// record reports nothing.
#ifndef KALVENOR_PROGRESS_H
#define KALVENOR_PROGRESS_H

typedef void (*ProgressFn)(void *context, int progress, int phase_end);

struct Progress {
    ProgressFn fn = nullptr;  // null: no reports
    void *context = nullptr;
    int preview = 0;            // the previews asked for (PREVIEW_ of core/settings.h)
    int mode = 0;               // the mode last set
    int last_reported = -10;    // -10 at the start of every conversion
    int unpack_end = 650;       // 650 CFA, 300 linear
    int small_preview_end = 680;  // 680 CFA, 320 linear: the small preview is done
    int preview_end = 680;      // every preview is done: small_preview_end, plus the JPEG
                                // preview's share when medium (20) or full (100)
    int stream_end = 650;       // value reached when the file has been read
    int write_end = 1000;       // value at the end of writing: 1000, or where the read-back begins
};

// Calls the callback when there is one and value > last_reported + 9.
void report_progress(Progress *p, int value, int phase_end);

// Resets the throttle and write_end, and reports (0, 20).
void progress_begin_conversion(Progress *p);

// Sets unpack_end, small_preview_end and preview_end for mode 0 or 1 and
// the previews asked for, and write_end to 1000.
void progress_set_mode(Progress *p, int mode);

// Sets write_end for the mode already set: 1000 without a read-back of the
// DNG, else where the read-back's range begins, by the storage (compressed:
// lossless JPEG), so that each phase's share follows its usual cost.
void progress_set_read_back(Progress *p, int read_back, int compressed);

// Sets stream_end for the decoder that will unpack the file (by its
// unpack_function_name): unpack_end, or a tenth of the unpacking range for a
// staged decoder that reports its own steps.
void progress_set_stream_end(Progress *p, const char *decoder_name);

// LibRaw's staged decoder reports through a hook of its own, without a
// context: while a call's DecoderProgress lives, the hook reports into that
// call's record (value X + (stage*count + done) * (E - X) / (3*count)).
struct DecoderProgress {
    explicit DecoderProgress(Progress *p);
    ~DecoderProgress();
    Progress *saved;
};
void decoder_progress_hook(int stage, int done, int count);

#endif
