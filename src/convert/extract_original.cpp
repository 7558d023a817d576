// kalvenor_original_name, kalvenor_extract and kalvenor_extract_fd: the
// original raw file inside a DNG, found by a bounded walk of IFD0, checked
// while it is inflated and written, and never left behind half made.
#include "convert/extract_original.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "convert/call_settings.h"
#include "convert/exception_result.h"
#include "convert/original_tags.h"
#include "core/byte_order.h"
#include "core/fd_io.h"
#include "core/message.h"
#include "core/progress.h"
#include "kalvenor.h"
#include "original/original_container.h"

namespace {

// Small reads of the DNG go through a buffer of this size; reads of a
// sixteenth of it or more go straight to the caller.
const size_t kReadBuffer = 1u << 20;

void cannot_read(char *message, int size) {
    msg_put(message, size, "Cannot read the file", "ファイルを読み込めません");
}

// A read failed once the DNG was open: the original is not given back from
// a read that may have left out bytes.
void read_incomplete(char *message, int size) {
    msg_put(message, size, "The DNG file could not be read completely",
            "DNGファイルを完全には読み込めませんでした");
}

void not_a_dng(char *message, int size) {
    msg_put(message, size, "This file is not a DNG", "DNGファイルではありません");
}

void dng_damaged(char *message, int size) {
    msg_put(message, size, "The DNG file is damaged", "DNGファイルが壊れています");
}

void no_original(char *message, int size) {
    msg_put(message, size, "This DNG holds no original raw file",
            "このDNGには元のRAWファイルが含まれていません");
}

void original_damaged(char *message, int size) {
    msg_put(message, size, "The original raw file inside this DNG is damaged",
            "このDNGに含まれる元のRAWファイルが壊れています");
}

void digest_mismatch(char *message, int size) {
    msg_put(message, size, "The original raw file inside this DNG does not match its digest",
            "このDNGに含まれる元のRAWファイルがダイジェストと一致しません");
}

void no_name(char *message, int size) {
    msg_put(message, size, "This DNG does not record the original raw file's name",
            "このDNGには元のRAWファイルの名前が記録されていません");
}

void unusable_name(char *message, int size) {
    msg_put(message, size,
            "The original raw file's name recorded in this DNG cannot be used as a file name",
            "このDNGに記録された元のRAWファイルの名前はファイル名に使えません");
}

// The DNG, open, with the tags of its original.
struct Source {
    int fd = -1;
    OriginalTags tags;

    ~Source() {
        if (fd >= 0) close(fd);
    }
};

// Opens the DNG and finds a non-empty original inside the file: 0, or the
// result code with the message written.
int open_source(const char *dng, Source &s, char *message, int size) {
    // Never waits on a FIFO or a device: only a regular file is read.
    s.fd = dng ? open(dng, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) : -1;
    int err = dng ? errno : EINVAL;
    struct stat st;
    if (s.fd < 0 && err == ENXIO) {  // a socket
        msg_not_regular(message, size);
        return 3;
    }
    if (s.fd < 0) {
        if (!msg_open_limit(message, size, err)) cannot_read(message, size);
        errno = err;
        return 3;
    }
    if (fstat(s.fd, &st) != 0) {
        cannot_read(message, size);
        return 3;
    }
    if (!S_ISREG(st.st_mode)) {
        msg_not_regular(message, size);
        return 3;
    }
    switch (original_tags_read(s.fd, (uint64_t)st.st_size, &s.tags)) {
    case TAGS_OK:
        break;
    case TAGS_NOT_TIFF:
        not_a_dng(message, size);
        return 2;
    case TAGS_DAMAGED:
        dng_damaged(message, size);
        return 3;
    case TAGS_NO_MEMORY:
        msg_out_of_memory(message, size);
        return 5;
    default:
        read_incomplete(message, size);
        return 3;
    }
    if (!s.tags.has_data) {
        // Without DNGVersion it is a TIFF of another kind: a NEF, a CR2.
        if (s.tags.has_dng_version)
            no_original(message, size);
        else
            not_a_dng(message, size);
        return 2;
    }
    uint8_t fork[4];
    if (s.tags.data_outside || s.tags.data_length < sizeof fork) {
        original_damaged(message, size);
        return 3;
    }
    if (!read_at(s.fd, s.tags.data_offset, fork, sizeof fork)) {
        read_incomplete(message, size);
        return 3;
    }
    if (be_get32(fork) == 0) {
        no_original(message, size);
        return 2;
    }
    return 0;
}

// The value of OriginalRawFileData, read in order: small reads through a
// buffer, large ones straight into the caller's memory.
struct ValueReader {
    int fd;
    uint64_t base, length;
    uint64_t next;         // value position of the next byte handed out
    uint8_t *buffer;
    size_t filled, used;   // bytes in the buffer, and of them handed out
    int from, to;          // progress at the value's start and at its end
    Progress *progress;
};

void value_progress(const ValueReader *r) {
    report_progress(r->progress, (int)(r->from + (int64_t)(r->to - r->from) * (int64_t)r->next / (int64_t)r->length),
                    1000);
}

int value_read(void *context, void *data, size_t n) {
    ValueReader *r = static_cast<ValueReader *>(context);
    uint8_t *out = static_cast<uint8_t *>(data);
    if (n > r->length - r->next) return -1;
    size_t have = r->filled - r->used;
    size_t take = have < n ? have : n;
    memcpy(out, r->buffer + r->used, take);
    r->used += take;
    r->next += take;
    out += take;
    n -= take;
    if (n == 0) return 0;
    if (n >= kReadBuffer / 16) {
        if (!read_at(r->fd, r->base + r->next, out, n)) return -1;
        r->next += n;
        value_progress(r);
        return 0;
    }
    uint64_t rest = r->length - r->next;
    size_t want = rest < kReadBuffer ? (size_t)rest : kReadBuffer;
    if (!read_at(r->fd, r->base + r->next, r->buffer, want)) return -1;
    r->filled = want;
    memcpy(out, r->buffer, n);
    r->used = n;
    r->next += n;
    value_progress(r);
    return 0;
}

// Inflates the original that the tags describe through the sink, checking
// it as orig_extract does: an ORIG_ status.
int inflate_original(int fd, const OriginalTags &tags, int from, int to, OrigSink sink,
                     void *context, uint32_t *fork_length, Progress *progress) {
    ValueReader r = {fd, tags.data_offset, tags.data_length, 0, nullptr, 0, 0, from, to, progress};
    r.buffer = static_cast<uint8_t *>(malloc(kReadBuffer));
    if (!r.buffer) return ORIG_NO_MEMORY;
    int st = orig_extract(tags.data_length, value_read, &r, tags.has_digest ? tags.digest : nullptr,
                          sink, context, fork_length);
    free(r.buffer);
    return st;
}

int fd_sink(void *context, const void *data, size_t n) {
    return write_all(*static_cast<int *>(context), data, n) ? 0 : -1;
}

// Inflates the original into out and flushes it to disk: 0, or the result
// code with the message written; out may then hold part of the data.
int extract_into(Source &s, int out, const char *output, Progress *progress, char *message,
                 int size) {
    uint32_t fork_length = 0;
    int st = inflate_original(s.fd, s.tags, 20, 1000, fd_sink, &out, &fork_length, progress);
    switch (st) {
    case ORIG_OK:
        break;
    case ORIG_EMPTY:
        no_original(message, size);
        return 2;
    case ORIG_DAMAGED:
        original_damaged(message, size);
        return 3;
    case ORIG_DIGEST_MISMATCH:
        digest_mismatch(message, size);
        return 3;
    case ORIG_NO_MEMORY:
        msg_out_of_memory(message, size);
        return 5;
    case ORIG_SINK_FAILED:
        msg_write_failed(message, size, output);
        return 4;
    default:
        read_incomplete(message, size);
        return 3;
    }
    // The photographer may delete the DNG once the original is back.
    if (fsync(out) != 0 && errno != EINVAL) {
        msg_write_failed(message, size, output);
        return 4;
    }
    report_progress(progress, 1000, 1000);
    return 0;
}

int original_name(const char *dng, char *name, int name_size, char *message, int size) {
    if (name && name_size > 0) name[0] = 0;
    Source s;
    int result = open_source(dng, s, message, size);
    if (result != 0) return result;
    if (!s.tags.has_name) {
        no_name(message, size);
        return 3;
    }
    if (!name || name_size <= 0 || s.tags.name_bytes >= ORIGINAL_NAME_READ ||
        !extract_file_name(s.tags.name, s.tags.name_bytes, name, (size_t)name_size)) {
        if (name && name_size > 0) name[0] = 0;
        unusable_name(message, size);
        return 3;
    }
    return 0;
}

int extract_to_path(const char *dng, const char *output, Progress *progress, char *message,
                    int size) {
    Source s;
    int result = open_source(dng, s, message, size);
    if (result != 0) return result;
    int out = output ? open(output, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644) : -1;
    if (out < 0) {
        if (!msg_open_limit(message, size, errno)) msg_cannot_create(message, size, output);
        return 4;
    }
    result = extract_into(s, out, output, progress, message, size);
    if (close(out) != 0 && result == 0) {
        msg_write_failed(message, size, output);
        result = 4;
    }
    if (result != 0) unlink(output);
    return result;
}

int extract_to_fd(const char *dng, int fd, const char *output, Progress *progress, char *message,
                  int size) {
    Source s;
    int result = open_source(dng, s, message, size);
    if (result != 0) return result;
    result = extract_into(s, fd, output, progress, message, size);
    if (result != 0 && ftruncate(fd, 0) == 0) lseek(fd, 0, SEEK_SET);
    return result;
}

}  // namespace

int extract_original_check(int fd, uint64_t file_size, const OriginalTags *tags, int from, int to,
                           OrigSink sink, void *context, uint32_t *fork_length,
                           Progress *progress) {
    if (!tags->has_data) return ORIG_EMPTY;
    if (tags->data_outside || tags->data_offset > file_size ||
        tags->data_length > file_size - tags->data_offset)
        return ORIG_DAMAGED;
    return inflate_original(fd, *tags, from, to, sink, context, fork_length, progress);
}

bool extract_file_name(const char *recorded, size_t n, char *out, size_t out_size) {
    const void *zero = memchr(recorded, 0, n);
    size_t end = zero ? (size_t)(static_cast<const char *>(zero) - recorded) : n;
    size_t start = 0;
    for (size_t i = 0; i < end; i++)
        if (recorded[i] == '/') start = i + 1;
    const char *name = recorded + start;
    size_t length = end - start;
    if (length == 0 || length > 255 || length + 1 > out_size) return false;
    if (name[0] == '.' && (length == 1 || (length == 2 && name[1] == '.'))) return false;
    for (size_t i = 0; i < length; i++) {
        unsigned char c = (unsigned char)name[i];
        if (c < 0x20 || c == 0x7F) return false;
    }
    memcpy(out, name, length);
    out[length] = 0;
    return true;
}

extern "C" int kalvenor_original_name_with(const kalvenor_options *options, const char *dng,
                                           char *name, int name_size, char *message, int size) {
    CallSettings call(options);
    try {
        return original_name(dng, name, name_size, message, size);
    } catch (...) {
        return exception_result(message, size);
    }
}

extern "C" int kalvenor_extract_with(const kalvenor_options *options, const char *dng,
                                     const char *output, char *message, int size) {
    CallSettings call(options);
    progress_begin_conversion(&call.progress);
    try {
        return extract_to_path(dng, output, &call.progress, message, size);
    } catch (...) {
        return exception_result(message, size);
    }
}

extern "C" int kalvenor_extract_fd_with(const kalvenor_options *options, const char *dng, int fd,
                                        const char *output, char *message, int size) {
    CallSettings call(options);
    progress_begin_conversion(&call.progress);
    try {
        return extract_to_fd(dng, fd, output, &call.progress, message, size);
    } catch (...) {
        return exception_result(message, size);
    }
}

extern "C" int kalvenor_original_name(const char *dng, char *name, int name_size, char *message,
                                      int size) {
    return kalvenor_original_name_with(set_call_options(), dng, name, name_size, message, size);
}

extern "C" int kalvenor_extract(const char *dng, const char *output, char *message, int size) {
    return kalvenor_extract_with(set_call_options(), dng, output, message, size);
}

extern "C" int kalvenor_extract_fd(const char *dng, int fd, const char *output, char *message,
                                   int size) {
    return kalvenor_extract_fd_with(set_call_options(), dng, fd, output, message, size);
}
