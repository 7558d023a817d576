// ProgressStream: counts what decoders read while unpacking and turns it into
// progress between 20 and stream_end.
#include "convert/progress_stream.h"

#include "core/progress.h"

namespace {
const size_t kChunkBytes = 1048576;  // a whole-image read still reports as it goes
const int kEvaluateEvery = 65536;
}  // namespace

ProgressStream::ProgressStream(const char *path)
    : LibRaw_bigfile_datastream(path), enabled(0), start(0), counted(0), countdown(0) {}

ProgressStream::~ProgressStream() {}

int ProgressStream::get_char() {
    // Once per byte: the start position is taken in evaluate(), which the
    // first counted access always reaches because arming zeroes countdown.
    if (enabled) {
        ++counted;
        if (--countdown <= 0) evaluate();
    }
    return LibRaw_bigfile_datastream::get_char();
}

int ProgressStream::read(void *buffer, size_t size, size_t count) {
    if (!enabled || size == 0) return LibRaw_bigfile_datastream::read(buffer, size, count);
    if (start < 0) start = tell();
    size_t per_chunk = size > kChunkBytes ? 1 : kChunkBytes / size;
    size_t done = 0;
    while (done < count) {
        size_t ask = count - done < per_chunk ? count - done : per_chunk;
        int got = LibRaw_bigfile_datastream::read(static_cast<char *>(buffer) + done * size,
                                                  size, ask);
        if (got <= 0) break;
        int64_t bytes = (int64_t)size * got;
        counted += bytes;
        done += (size_t)got;
        // countdown only needs to know whether it crossed zero
        int64_t left = (int64_t)countdown - bytes;
        countdown = left < 0 ? 0 : (int)left;
        if (left <= 0) evaluate();
        if ((size_t)got < ask) break;
    }
    return (int)done;
}

void ProgressStream::evaluate() {
    // Reached from get_char before the byte is taken, so tell() is its position.
    if (start < 0) start = tell();
    countdown = kEvaluateEvery;
    int64_t remaining = size() - start;
    if (remaining <= 0) return;
    int64_t c = counted < remaining ? counted : remaining;
    int64_t value = 20 + c * (stream_end - 20) / remaining;
    report_progress((int)value, unpack_end);
}

void progress_stream_arm(ProgressStream *stream) {
    stream->start = -1;
    stream->enabled = 1;
    stream->counted = 0;
    stream->countdown = 0;
}

void progress_stream_disarm(ProgressStream *stream) { stream->enabled = 0; }
