/*
 * Serves a stdio stream over a file from cached windows and can check afterwards that the bytes
 * read were the file's. A buffer fill enters at cookie_read, which finds or refills a window
 * through source_reads_at. There a failure is recorded and, while recording, the bytes join the
 * digest and their range joins the list. source_reads_confirm walks that list with its own pread
 * calls, past the windows, and compares digests. It needs the descriptor open, so it has to run
 * before the stream is closed.
 */
#include "convert/source_reads.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/md5.h"

namespace {

const size_t kConfirmPiece = 1u << 20;

// One 64-byte block for each lane; with sixteen lanes this is 1024, the size of SourceDigest's
// carry, and the two must stay equal.
const size_t kGroup = 64 * MD5_LANES;

void digest_init(SourceDigest *d) {
    md5_lanes_init(&d->lanes);
    d->groups = 0;
    d->carried = 0;
}

void digest_group(SourceDigest *d, const uint8_t *group) {
    const uint8_t *blocks[MD5_LANES];
    for (int i = 0; i < MD5_LANES; i++) blocks[i] = group + 64 * i;
    md5_lanes_block(&d->lanes, blocks);
    d->groups++;
}

// The result does not depend on how the bytes are split into calls, which source_reads_confirm
// relies on, since its pieces differ from the first reads. With 100 bytes carried, 1500 new ones
// give 924 to complete a group and leave 576 carried.
void digest_update(SourceDigest *d, const uint8_t *p, size_t n) {
    if (d->carried > 0) {
        size_t take = kGroup - d->carried < n ? kGroup - d->carried : n;
        memcpy(d->carry + d->carried, p, take);
        d->carried += take;
        p += take;
        n -= take;
        if (d->carried < kGroup) return;
        digest_group(d, d->carry);
        d->carried = 0;
    }
    for (; n >= kGroup; p += kGroup, n -= kGroup) digest_group(d, p);
    memcpy(d->carry, p, n);
    d->carried = n;
}

// Every lane's digest, then the rest's MD5, then the length: 16 * 16 + 16 + 8 bytes.
void digest_final(SourceDigest *d, uint8_t out[16 * MD5_LANES + 24]) {
    uint8_t padding[128];
    // Each lane has taken groups * 64 bytes, a whole number of blocks, so one padding block serves
    // them all.
    md5_lanes_padding(d->groups * 64, nullptr, padding);
    const uint8_t *blocks[MD5_LANES];
    for (int i = 0; i < MD5_LANES; i++) blocks[i] = padding;
    md5_lanes_block(&d->lanes, blocks);
    for (int i = 0; i < MD5_LANES; i++) md5_lanes_digest(&d->lanes, i, out + 16 * i);
    md5_of(d->carry, d->carried, out + 16 * MD5_LANES);
    const uint64_t length = d->groups * kGroup + d->carried;
    for (int i = 0; i < 8; i++) out[16 * MD5_LANES + 16 + i] = (uint8_t)(length >> (8 * i));
}

void note_failure(SourceReads *r, int failure, int error, uint64_t at) {
    if (r->failure != SOURCE_READ_OK) return;
    r->failure = failure;
    r->failed_errno = error;
    r->failed_at = at;
}

// Joins only with the latest range, because the digest follows the order of reading. Reads of
// 0-65535 and 65536-131071 become one range; going back to 0 afterwards starts a second one, even
// though it overlaps the first.
void note_range(SourceReads *r, uint64_t offset, uint64_t length) {
    if (!r->ranges.empty()) {
        SourceRange &last = r->ranges.back();
        if (last.offset + last.length == offset) {
            last.length += length;
            return;
        }
    }
    r->ranges.push_back(SourceRange{offset, length});
}

// The window holding offset, read into the least recently used one when
// none does; null when no window can be had (then read straight through)
// or the read failed (*failed).
SourceWindow *window_at(SourceReads *r, uint64_t offset, bool *failed) {
    const uint64_t start = offset - offset % SOURCE_WINDOW_BYTES;
    SourceWindow *oldest = &r->windows[0];
    for (SourceWindow &w : r->windows) {
        if (w.length > 0 && w.offset == start) return &w;
        if (w.used < oldest->used) oldest = &w;
    }
    if (!oldest->bytes) return nullptr;
    // Emptied before the read, so that a failure cannot leave partly overwritten bytes to be found
    // under the old offset.
    oldest->length = 0;
    ssize_t got = source_reads_at(r, start, oldest->bytes, SOURCE_WINDOW_BYTES);
    if (got < 0) {
        *failed = true;
        return nullptr;
    }
    oldest->offset = start;
    oldest->length = (size_t)got;
    return oldest;
}

// stdio's view: reads at the stream's own position, seeks that only move it.
ssize_t cookie_read(void *cookie, char *buffer, size_t n) {
    SourceReads *r = static_cast<SourceReads *>(cookie);
    bool failed = false;
    SourceWindow *w = n > 0 ? window_at(r, r->position, &failed) : nullptr;
    ssize_t got;
    if (w) {
        // A short count within the file is stdio's to ask again.
        size_t at = (size_t)(r->position - w->offset);
        // A window at the end of the file may be short; a position at or beyond its last byte
        // takes 0, which stdio sees as the end. At position 70000 the window starts at 65536, so a
        // full one has 61072 bytes to give.
        size_t take = at < w->length ? w->length - at : 0;
        if (take > n) take = n;
        memcpy(buffer, w->bytes + at, take);
        w->used = ++r->uses;
        got = (ssize_t)take;
    } else if (failed) {
        got = -1;
    } else {
        got = source_reads_at(r, r->position, buffer, n);
    }
    if (got > 0) r->position += (uint64_t)got;
    return got;
}

int cookie_seek(void *cookie, off64_t *offset, int whence) {
    SourceReads *r = static_cast<SourceReads *>(cookie);
    // The end is the size given at opening, not the file's present one. An unknown whence gives -1
    // and is refused, as is a target before 0; one past the end is accepted.
    int64_t base = whence == SEEK_SET ? 0
                   : whence == SEEK_CUR ? (int64_t)r->position
                   : whence == SEEK_END ? (int64_t)r->size
                                        : -1;
    if (base < 0 || (*offset < 0 && -*offset > base)) {
        errno = EINVAL;
        return -1;
    }
    r->position = (uint64_t)(base + *offset);
    *offset = (off64_t)r->position;
    return 0;
}

int cookie_close(void *cookie) {
    SourceReads *r = static_cast<SourceReads *>(cookie);
    int fd = r->fd;
    // From here on source_reads_at and source_reads_confirm refuse to work, instead of using a
    // number the system may give to another file.
    r->fd = -1;
    return fd >= 0 ? close(fd) : 0;
}

}  // namespace

void source_reads_init(SourceReads *r, int fd, uint64_t size) {
    r->fd = fd;
    r->size = size;
    r->position = 0;
    r->failure = SOURCE_READ_OK;
    r->failed_errno = 0;
    r->failed_at = 0;
    r->recording = false;
    digest_init(&r->digest);
    r->ranges.clear();
    // Pointers are dropped, not freed, so windows allocated earlier have to go through
    // source_reads_free first.
    for (SourceWindow &w : r->windows) w = SourceWindow{0, 0, 0, nullptr};
    r->uses = 0;
}

void source_reads_free(SourceReads *r) {
    // The first window's pointer is the start of the single allocation behind all of them, so only
    // it may be freed.
    free(r->windows[0].bytes);
    for (SourceWindow &w : r->windows) w = SourceWindow{0, 0, 0, nullptr};
}

void source_reads_record(SourceReads *r) {
    r->recording = true;
    digest_init(&r->digest);
    r->ranges.clear();
}

ssize_t source_reads_at(SourceReads *r, uint64_t offset, void *data, size_t n) {
    if (r->failure != SOURCE_READ_OK || r->fd < 0) {
        errno = EIO;
        return -1;
    }
    uint8_t *p = static_cast<uint8_t *>(data);
    size_t done = 0;
    while (done < n) {
        ssize_t got = pread(r->fd, p + done, n - done, (off_t)(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            note_failure(r, SOURCE_READ_ERROR, errno, offset + done);
            errno = EIO;
            return -1;
        }
        if (got == 0) {
            // No more bytes is normal only from the opened size on. With size 100000, a window
            // read at 65536 gets 34464 bytes, then 0 at 100000, and returns short; a 0 at 90000
            // would be a failure.
            if (offset + done < r->size) {
                note_failure(r, SOURCE_READ_ENDED, 0, offset + done);
                errno = EIO;
                return -1;
            }
            break;
        }
        done += (size_t)got;
    }
    // Reached only when no read failed, so digest and ranges always cover the same bytes.
    if (r->recording && done > 0) {
        digest_update(&r->digest, p, done);
        note_range(r, offset, done);
    }
    return (ssize_t)done;
}

bool source_reads_failed(const SourceReads *r) { return r->failure != SOURCE_READ_OK; }

// A failed allocation is not an error: the windows stay null and cookie_read goes straight to the
// file. When this returns null, fd is still open and the caller's to close.
FILE *source_reads_open_stream(SourceReads *r) {
    // Taken once, here: nothing read later has to find memory first.
    if (!r->windows[0].bytes) {
        uint8_t *all = static_cast<uint8_t *>(malloc(SOURCE_WINDOWS * SOURCE_WINDOW_BYTES));
        for (int i = 0; all && i < SOURCE_WINDOWS; i++)
            r->windows[i].bytes = all + (size_t)i * SOURCE_WINDOW_BYTES;
    }
    cookie_io_functions_t io;
    memset(&io, 0, sizeof io);
    io.read = cookie_read;
    io.seek = cookie_seek;
    io.close = cookie_close;
    return fopencookie(r, "rb", io);
}

int source_reads_confirm(const SourceReads *r) {
    if (r->fd < 0 || r->failure != SOURCE_READ_OK) return SOURCE_UNREADABLE;
    // Clean pages only: nothing is lost, and what follows is read anew.
    posix_fadvise(r->fd, 0, 0, POSIX_FADV_DONTNEED);
    uint8_t *buffer = static_cast<uint8_t *>(malloc(kConfirmPiece));
    if (!buffer) return SOURCE_NO_MEMORY;
    SourceDigest *again = static_cast<SourceDigest *>(malloc(sizeof(SourceDigest)));
    if (!again) {
        free(buffer);
        return SOURCE_NO_MEMORY;
    }
    digest_init(again);
    int result = SOURCE_SAME;
    for (const SourceRange &range : r->ranges) {
        for (uint64_t at = 0; at < range.length && result == SOURCE_SAME;) {
            uint64_t rest = range.length - at;
            size_t want = rest < kConfirmPiece ? (size_t)rest : kConfirmPiece;
            ssize_t got = pread(r->fd, buffer, want, (off_t)(range.offset + at));
            // The position has not moved, so the same piece is asked for again.
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) result = SOURCE_UNREADABLE;
            else if (got == 0) result = SOURCE_DIFFERENT;
            else {
                digest_update(again, buffer, (size_t)got);
                at += (uint64_t)got;
            }
        }
        if (result != SOURCE_SAME) break;
    }
    free(buffer);
    if (result == SOURCE_SAME) {
        uint8_t first[16 * MD5_LANES + 24], second[sizeof first];
        // digest_final alters the lanes, so it works on a copy and the recorded digest stays
        // usable for further reads or another confirmation.
        SourceDigest copy = r->digest;
        digest_final(&copy, first);
        digest_final(again, second);
        if (memcmp(first, second, sizeof first) != 0) result = SOURCE_DIFFERENT;
    }
    free(again);
    return result;
}
