// ProgressStream: LibRaw's file datastream, counting the bytes that decoders
// read while unpacking so that reading can be reported as progress.
#ifndef KALVENOR_PROGRESS_STREAM_H
#define KALVENOR_PROGRESS_STREAM_H

#include <cstdint>

#include "core/libraw_compat.h"

class ProgressStream : public LibRaw_bigfile_datastream {
public:
    explicit ProgressStream(const char *path);
    ~ProgressStream() override;
    int read(void *buffer, size_t size, size_t count) override;
    int get_char() override;

    int enabled;        // counting only while non-zero (during unpack)
    int64_t start;      // position of the first counted access; -1 until known
    int64_t counted;    // bytes delivered since start
    int countdown;      // bytes left until the next evaluation

private:
    void evaluate();
};

// Arms counting (start -1, enabled 1, counted 0, countdown 0) / disarms it.
void progress_stream_arm(ProgressStream *stream);
void progress_stream_disarm(ProgressStream *stream);

#endif
