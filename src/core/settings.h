// The settings of one working call, checked by its entry point and handed
// down from there; nothing below keeps any between calls.
#ifndef KALVENOR_SETTINGS_H
#define KALVENOR_SETTINGS_H

// The previews a DNG carries (the values of the interface's KALVENOR_PREVIEW_).
enum { PREVIEW_SMALL = 0, PREVIEW_MEDIUM = 1, PREVIEW_FULL = 2 };

struct Settings {
    int english = 0;         // non-zero: English; 0: Japanese
    int look = 1;            // non-zero: DNGs carry the settings packet
    int preview = PREVIEW_SMALL;
    int compression = 0;     // non-zero: raw images as lossless-JPEG tiles
    int threads = 1;         // threads a conversion may use (1: the caller's only)
    int embed_original = 0;  // non-zero: DNGs carry their source file (OriginalRawFileData)
    int verify = 0;          // non-zero: each DNG is read back and compared before success
    int six_by_six_cfa = 0;  // non-zero: six-by-six sensors keep their mosaic; 0: linear
};

#endif
