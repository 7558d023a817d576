// What the DNG writer is given besides the processor and the plan: what the
// entry points decided above it (the look, the source's name, the storage
// and the threads).
#ifndef KALVENOR_WRITE_INPUTS_H
#define KALVENOR_WRITE_INPUTS_H

struct WriteInputs {
    const char *source;        // source path; its last component is OriginalRawFileName
    double baseline_exposure;  // EV; exactly 0 leaves BaselineExposure out
    const char *xmp;           // camera-raw-settings packet, or null for none
    int xmp_length;            // bytes of xmp
    int compress;              // non-zero: the raw image as lossless-JPEG tiles
    int threads;               // threads the writer may use, the caller's included (1 or less: one)
};

#endif
