// Progress reporting of a conversion: the installed callback, the throttle
// and the fixed places of the phases on the 0..1000 scale.
#ifndef KALVENOR_PROGRESS_H
#define KALVENOR_PROGRESS_H

// The installed callback, or null (LibRaw's headers already take the name
// progress_callback for a type of their own).
extern void (*progress_callback_fn)(int progress, int phase_end);
extern int last_reported;  // -10 at the start of every conversion
extern int unpack_end;     // 650 CFA, 300 linear
extern int small_preview_end;  // 680 CFA, 320 linear: the small preview is done
extern int preview_end;    // every preview is done: small_preview_end, plus the JPEG
                           // preview's share when medium (20) or full (100)
extern int stream_end;     // value reached when the file has been read
extern int write_end;      // value at the end of writing: 1000, or where the read-back begins

// Calls the callback when one is installed and value > last_reported + 9.
void report_progress(int value, int phase_end);

// Resets the throttle and write_end, and reports (0, 20).
void progress_begin_conversion(void);

// Sets unpack_end, small_preview_end and preview_end for mode 0 or 1 and
// the previews that the preview_size setting asks for, and write_end to 1000.
void progress_set_mode(int mode);

// Sets write_end for the mode already set: 1000 without a read-back of the
// DNG, else where the read-back's range begins, by the storage (compressed:
// lossless JPEG), so that each phase's share follows its usual cost.
void progress_set_read_back(int read_back, int compressed);

// Sets stream_end for the decoder that will unpack the file (by its
// unpack_function_name): unpack_end, or a tenth of the unpacking range for a
// staged decoder that reports its own steps.
void progress_set_stream_end(const char *decoder_name);

// The staged decoder's hook: value X + (stage*count + done) * (E - X) / (3*count).
void decoder_progress_hook(int stage, int done, int count);

#endif
