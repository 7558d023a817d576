/* The conversion library of kalvenor: identify a camera RAW file, or convert
 * it into a DNG. Seven functions with C linkage; every working call returns a
 * result code and, on failure, leaves one sentence in the caller's buffer.
 *
 * Result codes: 0 success; 2 not supported or not storable as a DNG; 3 cannot
 * be read, damaged data, or an unexpected error while reading; 4 the output
 * cannot be written; 5 not enough memory or the image is too large.
 *
 * One working call at a time per process: settings and progress state are
 * process-wide. */
#ifndef KALVENOR_H
#define KALVENOR_H

#ifdef __cplusplus
extern "C" {
#endif

/* Non-zero selects English messages, 0 Japanese (the default). */
void kalvenor_set_english(int english);
int kalvenor_is_english(void);

/* Non-zero (the default): later DNGs carry the camera-like settings packet. */
void kalvenor_set_look(int enabled);

/* The previews later DNGs carry: SMALL (the default) the small sRGB preview
 * only; MEDIUM also a JPEG preview of 1024 pixels on the long side; FULL also
 * a full-size JPEG preview. Any other value leaves the setting as it was. */
#define KALVENOR_PREVIEW_SMALL 0
#define KALVENOR_PREVIEW_MEDIUM 1
#define KALVENOR_PREVIEW_FULL 2
void kalvenor_set_preview(int size);

/* Installs the progress callback (null switches reports off). Reports are
 * (progress, phase_end) on a 0..1000 scale, each at least 10 above the last. */
void kalvenor_set_progress(void (*callback)(int progress, int phase_end));

/* Writes the identification text (or the opening error) into text, always.
 * Returns 0 supported, 2 not supported, or the opening result (2, 3, 5). */
int kalvenor_identify(const char *source, char *text, int size);

/* Writes a DNG at output, which must not exist. The source is only read. */
int kalvenor_convert(const char *source, const char *output, char *message, int size);

#ifdef __cplusplus
}
#endif

#endif
