/* The conversion library of kalvenor: identify a camera RAW file, or convert
 * it into a DNG, and take back out the original raw file a DNG carries.
 * Functions with C linkage; every working call returns a result code and, on
 * failure, leaves one sentence in the caller's buffer.
 *
 * Result codes: 0 success; 2 not supported or not storable as a DNG; 3 cannot
 * be read, damaged data, or an unexpected error while reading; 4 the output
 * cannot be written; 5 not enough memory or the image is too large.
 *
 * Every working call has a form ending in _with that takes its settings and
 * its progress callback from one record, the caller's (kalvenor_options);
 * the forms without it use the one record that the kalvenor_set_ calls fill.
 * One working call at a time per process: LibRaw's staged decoder reports
 * through a hook of its own that has no context. */
#ifndef KALVENOR_H
#define KALVENOR_H

#ifdef __cplusplus
extern "C" {
#endif

/* The previews a DNG carries: SMALL (the default) the small sRGB preview
 * only; MEDIUM also a JPEG preview of 1024 pixels on the long side; FULL also
 * a full-size JPEG preview. */
#define KALVENOR_PREVIEW_SMALL 0
#define KALVENOR_PREVIEW_MEDIUM 1
#define KALVENOR_PREVIEW_FULL 2

/* How a sensor with a six-by-six colour filter pattern is stored: LINEAR
 * (the default) demosaiced into three samples a pixel; CFA as its mosaic,
 * the samples exactly as unpacked (CFARepeatPatternDim 6 6), like a Bayer
 * file. */
#define KALVENOR_SIX_BY_SIX_LINEAR 0
#define KALVENOR_SIX_BY_SIX_CFA 1

/* Reports (progress, phase_end) on a 0..1000 scale, each at least 10 above
 * the last, with the context the caller gave. */
typedef void (*kalvenor_progress_fn)(void *context, int progress, int phase_end);

/* One call's settings. */
typedef struct kalvenor_options {
    int english;         /* non-zero: English messages; 0: Japanese */
    int look;            /* non-zero: the camera-like settings packet */
    int compression;     /* non-zero: the raw image as lossless JPEG (see below) */
    int embed_original;  /* non-zero: the complete source file inside the DNG */
    int verify;          /* non-zero: each DNG read back before success */
    int threads;         /* threads the call may use, its own included (1 to 256) */
    int preview;         /* KALVENOR_PREVIEW_SMALL, _MEDIUM or _FULL */
    int six_by_six;      /* KALVENOR_SIX_BY_SIX_LINEAR or _CFA */
    kalvenor_progress_fn progress;  /* null: no reports */
    void *progress_context;         /* handed back with every report */
} kalvenor_options;

/* The defaults: Japanese, the look on, uncompressed, no original, no
 * read-back, one thread, the small preview only, six-by-six sensors linear,
 * no progress. */
void kalvenor_options_init(kalvenor_options *options);

/* The kalvenor_set_ calls: they change the record that the calls without
 * _with use, for later calls. */

/* Non-zero selects English messages, 0 Japanese (the default). */
void kalvenor_set_english(int english);
int kalvenor_is_english(void);

/* Non-zero (the default): later DNGs carry the camera-like settings packet. */
void kalvenor_set_look(int enabled);

/* Non-zero: later DNGs store the raw image as lossless JPEG (tiles that
 * decode to exactly the samples of the uncompressed DNG); 0 (the default):
 * uncompressed strips. */
void kalvenor_set_compression(int enabled);

/* Non-zero: later DNGs also carry the complete source file, compressed
 * losslessly block by block (OriginalRawFileData with its MD5 in
 * OriginalRawFileDigest), so that kalvenor_extract can give it back byte for
 * byte; a source that changes while it is converted fails the conversion
 * (result 3). 0 (the default): no original. */
void kalvenor_set_embed_original(int enabled);
/* Non-zero: later conversions read each DNG back from the disk, once it is
 * written and flushed, with a LibRaw of their own, and succeed only when it
 * holds the same raw image (its digest against the one made from the
 * samples written), the same size, CFA pattern and black and white levels,
 * and an intact embedded original where one was written; otherwise they fail
 * with result 4 and the DNG is removed (or, for kalvenor_convert_fd, left to
 * the caller to remove). 0 (the default): no read-back. */
void kalvenor_set_verify(int enabled);

/* How later DNGs store a sensor with a six-by-six colour filter pattern
 * (KALVENOR_SIX_BY_SIX_...). Any other value leaves the setting as it was. */
void kalvenor_set_six_by_six(int storage);

/* Threads a later conversion may use, the calling one included (default 1,
 * taken as 1 below that). The output bytes never depend on it; the threads
 * exist only while kalvenor_convert runs. */
void kalvenor_set_threads(int threads);
/* The previews later DNGs carry (KALVENOR_PREVIEW_...). Any other value
 * leaves the setting as it was. */
void kalvenor_set_preview(int size);

/* Installs the progress callback (null switches reports off). Reports are
 * (progress, phase_end) on a 0..1000 scale, each at least 10 above the last. */
void kalvenor_set_progress(void (*callback)(int progress, int phase_end));

/* Installs a progress callback with a context of the caller's (null
 * switches reports off). */
void kalvenor_set_progress_context(kalvenor_progress_fn callback, void *context);

/* The version of the LibRaw that the library was built with, such as
 * "0.21.4": a static string. */
const char *kalvenor_libraw_version(void);

/* Writes the identification text (or the opening error) into text, always.
 * Returns 0 supported, 2 not supported, or the opening result (2, 3, 5). */
int kalvenor_identify(const char *source, char *text, int size);

/* Writes a DNG at output, which must not exist. The source is only read.
 * On success the DNG is flushed to the disk. */
int kalvenor_convert(const char *source, const char *output, char *message, int size);

/* The same into fd: an empty file open for writing that stays the caller's
 * (neither closed nor removed here; after a failure the caller removes it).
 * name only names the output in messages. */
int kalvenor_convert_fd(const char *source, int fd, const char *name, char *message, int size);

/* A buffer of KALVENOR_NAME_MAX + 1 bytes always holds the name that
 * kalvenor_original_name gives. */
#define KALVENOR_NAME_MAX 255

/* The file name of the original raw file embedded in the DNG at dng: the last
 * path component of its OriginalRawFileName, terminated, into name. Checks
 * that an original is there, not its data (kalvenor_extract does that).
 * Returns 0; 2 the file holds no original or is no TIFF file; 3 it cannot be
 * read, its original is cut off, or the recorded name is missing or unusable
 * as a file name (empty, ".", "..", a control byte, over KALVENOR_NAME_MAX
 * bytes, longer than name_size - 1); 5 not enough memory. When dng could not
 * be opened at all, errno says why (EMFILE, ENFILE: too many files open). */
int kalvenor_original_name(const char *dng, char *name, int name_size, char *message, int size);

/* Writes the original raw file embedded in the DNG at dng into output, which
 * must not exist: created exclusively, flushed to disk, and removed again after
 * any failure, including a digest found wrong only at the end. The digest
 * (when recorded), the index and every block's length are checked. Returns 0;
 * 2 no original; 3 unreadable or damaged; 4 the output cannot be written; 5 not
 * enough memory. Progress is reported as for a conversion. */
int kalvenor_extract(const char *dng, const char *output, char *message, int size);

/* kalvenor_extract into fd, an empty regular file open for writing that the
 * caller created and will publish or remove; output only names it in
 * messages (may be null). After a failure the file is empty again. fd stays
 * open. */
int kalvenor_extract_fd(const char *dng, int fd, const char *output, char *message, int size);

/* A thumbnail of the raw file at source, for a list of files: a baseline
 * JPEG (sRGB, 4:2:0, quality 90) of at most 256 pixels on its long side,
 * turned upright as the camera recorded it was held. It comes from the
 * smallest image the camera embedded that is at least 256 pixels on its long
 * side, else the largest one of at least 128 (LibRaw's list of thumbnails
 * and previews: JPEG or bitmap; a damaged one is passed over), else from the
 * raw samples through the small preview's pipeline. Written into fd, an
 * empty file open for writing that stays the caller's (neither closed nor
 * removed here; after a failure the caller removes it), flushed to disk; name
 * only names it in messages. The source is only read. Returns 0; 2 no usable
 * embedded image and a file that does not convert; 3 unreadable or damaged;
 * 4 the output cannot be written; 5 not enough memory. Progress is reported
 * as for a conversion. */
int kalvenor_thumbnail(const char *source, int fd, const char *name, char *message, int size);

/* The working calls above, with their settings from options; a threads
 * value out of 1..256 is taken as the nearest, a preview that is none of
 * KALVENOR_PREVIEW_... as SMALL. */
int kalvenor_identify_with(const kalvenor_options *options, const char *source, char *text,
                           int size);
int kalvenor_convert_with(const kalvenor_options *options, const char *source,
                          const char *output, char *message, int size);
int kalvenor_convert_fd_with(const kalvenor_options *options, const char *source, int fd,
                             const char *name, char *message, int size);
int kalvenor_original_name_with(const kalvenor_options *options, const char *dng, char *name,
                                int name_size, char *message, int size);
int kalvenor_extract_with(const kalvenor_options *options, const char *dng, const char *output,
                          char *message, int size);
int kalvenor_extract_fd_with(const kalvenor_options *options, const char *dng, int fd,
                             const char *output, char *message, int size);
int kalvenor_thumbnail_with(const kalvenor_options *options, const char *source, int fd,
                            const char *name, char *message, int size);

#ifdef __cplusplus
}
#endif

#endif
