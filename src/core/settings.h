// Process-wide settings of the library, set through the kalvenor_set_ calls.
#ifndef KALVENOR_SETTINGS_H
#define KALVENOR_SETTINGS_H

extern int english_messages;     // non-zero: English; 0: Japanese
extern int look_enabled;         // non-zero: DNGs carry the settings packet
extern int preview_size;         // KALVENOR_PREVIEW_SMALL, _MEDIUM or _FULL
extern int compression_enabled;  // non-zero: raw images as lossless-JPEG tiles
extern int conversion_threads;   // threads a conversion may use (1: the caller's only)
extern int embed_original;       // non-zero: DNGs carry their source file (OriginalRawFileData)
extern int verify_enabled;       // non-zero: each DNG is read back and compared before success
extern int six_by_six_mosaic;    // non-zero: six-by-six sensors keep their mosaic; 0: linear

#endif
