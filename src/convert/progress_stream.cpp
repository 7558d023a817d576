// ProgressStream: counts what decoders read while unpacking and turns it into
// progress (between 20 and stream_end while a source unpacks); notes reads
// and seeks past the end.
#include "convert/progress_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/progress.h"

namespace {
const size_t kChunkBytes = 1048576;  // a whole-image read still reports as it goes
const int kEvaluateEvery = 65536;

// A block reader ends complete data with one read that runs past the end of
// the file by less than its block (Panasonic's 16 KiB, Fujifilm's 64 KiB);
// that one read is no sign of damage.
const int64_t kStraddleAllowance = 65536;

// Bit readers fetch a few bytes ahead at the very end. Every complete real
// file measured asks for none beyond its end; a truncated one asks for
// thousands, or LibRaw gives up at the first.
const int64_t kOverrunAllowance = 16;
}  // namespace

ProgressStream::ProgressStream(const char *path)
    : LibRaw_bigfile_datastream(""), enabled(0), start(0), counted(0), countdown(0), overrun(0),
      reached_end(0), not_regular(0), open_error(0), opened{-1, 0, 0, 0}, report_from(20), report_to(20),
      report_end(20) {
    source_reads_init(&reads, -1, 0);
    // The base opened nothing: a FIFO would block its fopen for ever, and a
    // check by name could be fooled by a swap before the open.
    f = nullptr;
    _fsize = 0;
    filename = path;
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        open_error = errno;
        not_regular = errno == ENXIO;  // a socket
        return;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        not_regular = 1;
        close(fd);
        return;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    source_reads_init(&reads, fd, (uint64_t)st.st_size);
    f = source_reads_open_stream(&reads);
    if (!f) {
        close(fd);
        reads.fd = -1;
        return;
    }
    _fsize = st.st_size;
    source_file_take(fd, &opened);
}

ProgressStream::~ProgressStream() {
    // Here, while reads still lives: the stream's close closes its descriptor.
    if (f) fclose(f);
    f = nullptr;
    source_reads_free(&reads);
}

int ProgressStream::get_char() {
    // Once per byte: the start position is taken in evaluate(), which the
    // first counted access always reaches because arming zeroes countdown.
    if (!enabled) return LibRaw_bigfile_datastream::get_char();
    ++counted;
    if (--countdown <= 0) evaluate();
    int c = LibRaw_bigfile_datastream::get_char();
    if (c == EOF) {
        ++overrun;
        reached_end = 1;
    }
    return c;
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
    if (done < count) note_short_read((int64_t)size * (int64_t)count, (int64_t)size * (int64_t)done);
    return (int)done;
}

void ProgressStream::note_short_read(int64_t wanted, int64_t delivered) {
    // Only here, off the common path, is the position asked for.
    int64_t after = tell(), end = size();
    reached_end = 1;
    if (after < end) {
        overrun += wanted - delivered;  // a read error inside the file
    } else if (delivered == 0) {
        overrun += wanted;  // at or past the end: the data is not there
    } else if (after - delivered + wanted - end > kStraddleAllowance) {
        overrun += after - delivered + wanted - end;
    }
}

int ProgressStream::seek(INT64 offset, int whence) {
    int r = LibRaw_bigfile_datastream::seek(offset, whence);
    if (enabled && r == 0) {
        int64_t pos = tell(), end = size();
        if (pos > end) overrun += pos - end;
    }
    return r;
}

void ProgressStream::evaluate() {
    // Reached from get_char before the byte is taken, so tell() is its position.
    if (start < 0) start = tell();
    countdown = kEvaluateEvery;
    int64_t remaining = size() - start;
    if (remaining <= 0) return;
    int64_t c = counted < remaining ? counted : remaining;
    int64_t value = report_from + c * (report_to - report_from) / remaining;
    report_progress(progress, (int)value, report_end);
}

void progress_stream_arm(ProgressStream *stream) {
    Progress *p = stream->progress;
    progress_stream_arm_range(stream, 20, p ? p->stream_end : 650, p ? p->unpack_end : 650);
}

void progress_stream_arm_range(ProgressStream *stream, int from, int to, int end) {
    stream->report_from = from;
    stream->report_to = to;
    stream->report_end = end;
    stream->start = -1;
    stream->enabled = 1;
    stream->counted = 0;
    stream->countdown = 0;
    stream->overrun = 0;
    stream->reached_end = 0;
}

void progress_stream_disarm(ProgressStream *stream) { stream->enabled = 0; }

bool progress_stream_failed(const ProgressStream *stream) {
    return source_reads_failed(&stream->reads);
}

bool progress_stream_overran(const ProgressStream *stream) {
    return stream->overrun > kOverrunAllowance;
}
