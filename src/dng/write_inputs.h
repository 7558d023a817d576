// What the DNG writer is given besides the processor and the plan: what the
// entry points decided above it (the look, the source's name, the metadata
// carried over, the previews asked for, the storage, the threads and the
// original to embed), and where it reports what it wrote.
#ifndef KALVENOR_WRITE_INPUTS_H
#define KALVENOR_WRITE_INPUTS_H

struct MetaRecord;
struct Progress;
struct RgbImage;
struct SourceFile;
struct WriteReport;

struct WriteInputs {
    const char *source;        // source path; its last component is OriginalRawFileName
    double baseline_exposure;  // EV; exactly 0 leaves BaselineExposure out
    const char *xmp;           // camera-raw-settings packet, or null for none
    int xmp_length;            // bytes of xmp
    const MetaRecord *meta = nullptr;  // the source's metadata, or null for none
    int preview_size = 0;      // PREVIEW_SMALL, _MEDIUM or _FULL (core/settings.h)
    int compress = 0;          // non-zero: the raw image as lossless-JPEG tiles
    int threads = 1;           // threads the writer may use, the caller's included (1 or less: one)
    // The source file to embed (OriginalRawFileData), as the conversion read
    // it; null: none.
    const SourceFile *original = nullptr;
    WriteReport *report = nullptr;  // filled once the file is finished, or null
    Progress *progress = nullptr;   // the call's reports; null: none
    int digest_file = 0;       // non-zero: the report also gets the whole file's digest
    // The camera's own picture at each preview's final size, to be stored
    // instead of a rendering; null: rendered from the raw samples.
    const RgbImage *camera_small = nullptr;
    const RgbImage *camera_large = nullptr;  // the JPEG preview of preview_size
};

#endif
