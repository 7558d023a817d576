/*
 * Computes a two-level MD5, an outer MD5 over the MD5s of fixed 64 KiB blocks, either from bytes
 * pushed in by a writer or from a descriptor. On the push path the head stays unhashed in memory,
 * since patches may still change it, while later bytes fill a batch buffer that is hashed each
 * time it is full. Finishing hashes the head and the leftover batch, then the list of sums. The
 * descriptor path needs no list, because it feeds each batch's sums straight into a running outer
 * MD5. Both agree because the head is a whole number of blocks, so block boundaries coincide.
 */
#include "core/file_digest.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/md5.h"
#include "core/md5_lanes.h"

static_assert((int)FILE_DIGEST_BATCH <= (int)MD5_LANES, "a batch is hashed in one pass of the lanes");
// 65536 / 64 is 1024 blocks with no remainder, which is why hash_whole can pass a null tail when
// it asks for padding.
static_assert(FILE_DIGEST_BLOCK % 64 == 0, "whole MD5 blocks");

namespace {

const uint64_t kBatchBytes = (uint64_t)FILE_DIGEST_BLOCK * FILE_DIGEST_BATCH;

// The MD5s of `count` whole blocks back to back at p, side by side.
void hash_whole(const uint8_t *p, int count, uint8_t (*sums)[16]) {
    // A lone block goes through the scalar MD5, as there is nothing to run beside it.
    if (count == 1) return md5_of(p, FILE_DIGEST_BLOCK, sums[0]);
    Md5Lanes m;
    md5_lanes_init(&m);
    const uint8_t *block[MD5_LANES];
    // Lanes past count need readable pointers too, so they reread block 0; their digests are never
    // taken.
    for (int i = 0; i < MD5_LANES; i++) block[i] = p + (size_t)(i < count ? i : 0) * FILE_DIGEST_BLOCK;
    for (int b = 0; b < FILE_DIGEST_BLOCK / 64; b++) {
        md5_lanes_block_first(&m, block, count);
        for (int i = 0; i < MD5_LANES; i++) block[i] += 64;
    }
    uint8_t pad[128];
    // All blocks have the same length, so one padding serves every lane.
    const int n = md5_lanes_padding(FILE_DIGEST_BLOCK, nullptr, pad);
    for (int k = 0; k < n; k++) {
        for (int i = 0; i < MD5_LANES; i++) block[i] = pad + 64 * k;
        md5_lanes_block_first(&m, block, count);
    }
    for (int i = 0; i < count; i++) md5_lanes_digest(&m, i, sums[i]);
}

// The MD5s of the blocks of `length` bytes at p, the last one maybe short.
void hash_run(const uint8_t *p, uint64_t length, uint8_t (*sums)[16]) {
    uint64_t whole = length / FILE_DIGEST_BLOCK;
    // With 20 whole blocks the passes take 16 and then 4; sums must have room for every block,
    // including a short last one.
    for (uint64_t i = 0; i < whole; i += FILE_DIGEST_BATCH) {
        int count = whole - i < FILE_DIGEST_BATCH ? (int)(whole - i) : FILE_DIGEST_BATCH;
        hash_whole(p + i * FILE_DIGEST_BLOCK, count, sums + i);
    }
    if (length % FILE_DIGEST_BLOCK)
        md5_of(p + whole * FILE_DIGEST_BLOCK, (size_t)(length % FILE_DIGEST_BLOCK), sums[whole]);
}

// Rounds up: 0 bytes give 0 blocks, 65536 give 1 and 65537 give 2.
uint64_t blocks_of(uint64_t bytes) { return (bytes + FILE_DIGEST_BLOCK - 1) / FILE_DIGEST_BLOCK; }

// Room for the sums of the blocks before `end`.
bool sums_room(FileDigest *d, uint64_t end) {
    uint64_t need = blocks_of(end);
    if (need <= d->sums_room) return true;
    uint64_t room = d->sums_room ? d->sums_room : 64;
    while (room < need) room *= 2;
    // The result goes to a local first, so that on failure d->sums still owns the old array and
    // file_digest_free can release it.
    void *p = realloc(d->sums, (size_t)room * 16);
    if (!p) return false;
    d->sums = static_cast<uint8_t (*)[16]>(p);
    d->sums_room = room;
    return true;
}

// The flag is sticky: later puts, patches and the final digest all return -1.
int failure(FileDigest *d) {
    d->failed = 1;
    return -1;
}

}  // namespace

int file_digest_init(FileDigest *d, uint64_t patchable_end) {
    memset(d, 0, sizeof *d);
    // Rounded up to whole blocks, so a patchable end of 100 holds 65536 bytes, and patches are
    // accepted up to there.
    d->held = blocks_of(patchable_end) * FILE_DIGEST_BLOCK;
    d->head = d->held ? static_cast<uint8_t *>(malloc((size_t)d->held)) : nullptr;
    d->batch = static_cast<uint8_t *>(malloc((size_t)kBatchBytes));
    if ((d->held && !d->head) || !d->batch) return failure(d);
    return 0;
}

int file_digest_put(FileDigest *d, const void *bytes, size_t n) {
    if (d->failed) return -1;
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    while (n > 0) {
        size_t take;
        if (d->position < d->held) {
            take = d->held - d->position < n ? (size_t)(d->held - d->position) : n;
            memcpy(d->head + d->position, p, take);
            d->position += take;
        } else {
            // Offset within the current batch, counted from the end of the head; it returns to 0
            // after each full batch, so the buffer is reused.
            uint64_t at = (d->position - d->held) % kBatchBytes;
            take = kBatchBytes - at < n ? (size_t)(kBatchBytes - at) : n;
            memcpy(d->batch + at, p, take);
            d->position += take;
            if (at + take == kBatchBytes) {
                // Room is made before hashing, as hash_run writes straight into sums. With one
                // held block, the first full batch ends at 17 blocks and its sums start at index
                // 1; index 0 stays unset until the end.
                if (!sums_room(d, d->position)) return failure(d);
                hash_run(d->batch, kBatchBytes,
                         d->sums + (d->position - kBatchBytes) / FILE_DIGEST_BLOCK);
            }
        }
        p += take;
        n -= take;
    }
    return 0;
}

int file_digest_patch(FileDigest *d, uint64_t offset, const void *bytes, size_t n) {
    if (d->failed) return -1;
    // offset is checked first, so the subtraction cannot wrap below zero.
    if (offset > d->position || n > d->position - offset || offset + n > d->held)
        return failure(d);
    if (n) memcpy(d->head + offset, bytes, n);
    return 0;
}

int file_digest_final(FileDigest *d, uint8_t digest[16]) {
    if (d->failed || !sums_room(d, d->position)) return failure(d);
    // A file shorter than the held head is hashed only up to position.
    hash_run(d->head, d->position < d->held ? d->position : d->held, d->sums);
    if (d->position > d->held) {
        // Full batches were hashed as they filled, so only the remainder is left; when it is 0,
        // hash_run does nothing.
        uint64_t pending = (d->position - d->held) % kBatchBytes;
        hash_run(d->batch, pending, d->sums + (d->position - pending) / FILE_DIGEST_BLOCK);
    }
    md5_of(d->sums, (size_t)blocks_of(d->position) * 16, digest);
    return 0;
}

void file_digest_free(FileDigest *d) {
    free(d->head);
    free(d->batch);
    free(d->sums);
    memset(d, 0, sizeof *d);
}

int file_digest_of_fd(int fd, uint64_t size, uint8_t digest[16]) {
    uint8_t *buffer = static_cast<uint8_t *>(malloc((size_t)kBatchBytes));
    if (!buffer) return -2;
    Md5 outer;
    md5_init(&outer);
    uint8_t sums[FILE_DIGEST_BATCH][16];
    int result = 0;
    for (uint64_t at = 0; at < size && result == 0;) {
        const uint64_t want = size - at < kBatchBytes ? size - at : kBatchBytes;
        uint64_t got = 0;
        // pread may return fewer bytes than asked, so it is repeated until the batch is complete;
        // an early end of file is reported as EIO.
        while (got < want) {
            ssize_t r = pread(fd, buffer + got, (size_t)(want - got), (off_t)(at + got));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                if (r == 0) errno = EIO;
                result = -1;
                break;
            }
            got += (uint64_t)r;
        }
        if (result != 0) break;
        // Only the last batch can be smaller than kBatchBytes, so a short block can only be the
        // file's last.
        hash_run(buffer, want, sums);
        md5_update(&outer, sums, (size_t)blocks_of(want) * 16);
        at += want;
    }
    free(buffer);
    if (result == 0) md5_final(&outer, digest);
    return result;
}
