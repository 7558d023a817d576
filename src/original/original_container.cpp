#include "original/original_container.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/byte_order.h"
#include "core/fd_io.h"
#include "core/md5.h"
#include "core/thread_pool.h"

namespace {

// Room a block may take beyond its own bytes: a block that deflate cannot
// fit into it is stored (16 bytes over at most), so orig_bound is a promise
// that does not depend on the data.
const uint32_t kBlockSlack = 128;

// Run-length matching with Huffman coding: within a few per cent of zlib's
// default on raw files (mostly high-entropy sensor data), at three times its
// speed, and still short for the long runs of padding some formats carry.
// The level then only fills the header's level field ("fastest").
const int kLevel = Z_BEST_SPEED;
const int kStrategy = Z_RLE;

// A block that deflate shortens by less than this share of its bytes is
// stored instead: originals already compressed by the camera (lossless JPEG
// and the like) lose about 2 % that way, and inflate copies stored blocks
// several times faster than it decodes Huffman codes. The first kProbe bytes
// decide for the rest of a block, so that such originals are not deflated
// whole only to be stored.
const uint32_t kStoreBelowShare = 32;
const uint32_t kProbe = 16384;

// Pieces in which reading passes compressed bytes to inflate: a stored block
// fits one, so that a reader can hand it over without copying it first.
const size_t kReadPiece = ORIG_BLOCK_BYTES + kBlockSlack;

const uint8_t kEmptyFork[4] = {0, 0, 0, 0};

// The block as a zlib stream of stored deflate blocks (at most 65535 bytes
// each): header "78 01" (no preset dictionary, fastest), then the Adler-32.
// Writes n + 11 bytes, or n + 16 for a full block; returns the count.
uint32_t stored_stream(const uint8_t *in, uint32_t n, uint8_t *out) {
    uint8_t *p = out;
    *p++ = 0x78;
    *p++ = 0x01;
    uint32_t done = 0;
    do {
        uint32_t piece = n - done < 65535 ? n - done : 65535;
        *p++ = done + piece == n ? 1 : 0;  // BFINAL, BTYPE 00
        p[0] = (uint8_t)piece;
        p[1] = (uint8_t)(piece >> 8);
        p[2] = (uint8_t)~piece;
        p[3] = (uint8_t)(~piece >> 8);
        p += 4;
        memcpy(p, in + done, piece);
        p += piece;
        done += piece;
    } while (done < n);
    uint32_t check = (uint32_t)adler32(adler32(0, nullptr, 0), in, n);
    be_put32(p, check);
    return (uint32_t)(p + 4 - out);
}

uint64_t block_count(uint64_t fork_length) {
    return (fork_length + ORIG_BLOCK_BYTES - 1) / ORIG_BLOCK_BYTES;
}

// Appends to the chunked store of compressed blocks.
bool append(OrigContainer *c, const uint8_t *p, size_t n) {
    while (n > 0) {
        uint32_t used = (uint32_t)(c->stored % ORIG_CHUNK_BYTES);
        if (used == 0) {
            if (c->chunk_count == c->chunk_room) {
                uint32_t room = c->chunk_room ? 2 * c->chunk_room : 16;
                void *grown = realloc(c->chunks, room * sizeof *c->chunks);
                if (!grown) return false;
                c->chunks = static_cast<uint8_t **>(grown);
                c->chunk_room = room;
            }
            uint8_t *chunk = static_cast<uint8_t *>(malloc(ORIG_CHUNK_BYTES));
            if (!chunk) return false;
            c->chunks[c->chunk_count++] = chunk;
        }
        size_t take = ORIG_CHUNK_BYTES - used < n ? ORIG_CHUNK_BYTES - used : n;
        memcpy(c->chunks[c->chunk_count - 1] + used, p, take);
        c->stored += take;
        p += take;
        n -= take;
    }
    return true;
}

uint32_t chunk_bytes(const OrigContainer *c, uint32_t i) {
    uint64_t rest = c->stored - (uint64_t)i * ORIG_CHUNK_BYTES;
    return rest < ORIG_CHUNK_BYTES ? (uint32_t)rest : ORIG_CHUNK_BYTES;
}

// Blocks compressed at once, each by a thread of its own when there are
// threads: enough for most machines' cores, few enough that the lanes' own
// memory (a block in, a block out and deflate's state, about 400 KiB each)
// stays a few MiB.
const int kMaxLanes = 8;

// One block's compression: its bytes in, the zlib stream out.
struct Lane {
    uint8_t *in = nullptr;
    uint8_t *out = nullptr;  // room for a block + kBlockSlack
    z_stream z;
    bool z_ready = false;
    uInt want = 0;           // bytes of the block
    uint32_t stored = 0;     // bytes of its stream
};

// Everything orig_prepare holds besides the container, released together.
struct Compressor {
    int fd = -1;
    bool own_fd = false;
    ThreadPool *pool = nullptr;
    int lanes = 1;
    Lane lane[kMaxLanes];

    ~Compressor() {
        for (Lane &l : lane) {
            if (l.z_ready) deflateEnd(&l.z);
            free(l.in);
            free(l.out);
        }
        if (own_fd && fd >= 0) close(fd);
    }
};

// Deflates want bytes of in into out (room for want + kBlockSlack): the
// bytes written, or 0 when the block is to be stored.
uint32_t deflate_block(z_stream &z, uint8_t *in, uInt want, uint8_t *out) {
    if (deflateReset(&z) != Z_OK) return 0;
    z.next_in = in;
    z.next_out = out;
    z.avail_out = want + kBlockSlack;
    z.avail_in = want > kProbe ? kProbe : want;
    if (want > kProbe) {
        if (deflate(&z, Z_SYNC_FLUSH) != Z_OK) return 0;
        if (z.total_out + kProbe / kStoreBelowShare > kProbe) return 0;
        z.avail_in = want - kProbe;
    }
    // Anything but a finished stream within the room is stored instead.
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) return 0;
    if (z.total_out + want / kStoreBelowShare > want) return 0;
    return (uint32_t)z.total_out;
}

// A task of the pool: each lane's block depends on that block alone, so the
// bytes are the same whichever thread compresses it.
void compress_lane(void *context, int index, int) {
    Lane &l = static_cast<Compressor *>(context)->lane[index];
    l.stored = deflate_block(l.z, l.in, l.want, l.out);
    if (l.stored == 0) l.stored = stored_stream(l.in, l.want, l.out);
}

int compress_file(Compressor &k, uint64_t size, OrigContainer *c) {
    uint64_t blocks = block_count(size);
    c->fork_length = (uint32_t)size;
    c->blocks = (uint32_t)blocks;
    c->head_bytes = (uint32_t)(4 + 4 * (blocks + 1));
    c->head = static_cast<uint8_t *>(malloc(c->head_bytes));
    if (!c->head) return ORIG_NO_MEMORY;
    // No more lanes than blocks.
    if ((uint64_t)k.lanes > blocks) k.lanes = (int)blocks;
    for (int j = 0; j < k.lanes; j++) {
        Lane &l = k.lane[j];
        l.in = static_cast<uint8_t *>(malloc(ORIG_BLOCK_BYTES));
        l.out = static_cast<uint8_t *>(malloc(ORIG_BLOCK_BYTES + kBlockSlack));
        if (!l.in || !l.out) return ORIG_NO_MEMORY;
        memset(&l.z, 0, sizeof l.z);
        if (deflateInit2(&l.z, kLevel, Z_DEFLATED, 15, 8, kStrategy) != Z_OK) return ORIG_NO_MEMORY;
        l.z_ready = true;
    }

    be_put32(c->head, c->fork_length);
    uint64_t offset = c->head_bytes;
    for (uint64_t first = 0; first < blocks; first += (uint64_t)k.lanes) {
        int n = blocks - first < (uint64_t)k.lanes ? (int)(blocks - first) : k.lanes;
        for (int j = 0; j < n; j++) {
            uint64_t at = (first + j) * ORIG_BLOCK_BYTES;
            Lane &l = k.lane[j];
            l.want = size - at < ORIG_BLOCK_BYTES ? (uInt)(size - at) : ORIG_BLOCK_BYTES;
            ssize_t got = read_upto(k.fd, at, l.in, l.want);
            if (got < 0) return ORIG_READ_FAILED;
            if ((uInt)got != l.want) return ORIG_SOURCE_CHANGED;
        }
        pool_run(k.lanes > 1 ? k.pool : nullptr, n, compress_lane, &k);
        for (int j = 0; j < n; j++) {
            be_put32(c->head + 4 + 4 * (first + j), (uint32_t)offset);
            if (!append(c, k.lane[j].out, k.lane[j].stored)) return ORIG_NO_MEMORY;
            offset += k.lane[j].stored;
        }
    }
    be_put32(c->head + 4 + 4 * blocks, (uint32_t)offset);
    uint8_t extra;
    ssize_t more = read_upto(k.fd, size, &extra, 1);
    if (more < 0) return ORIG_READ_FAILED;
    if (more > 0) return ORIG_SOURCE_CHANGED;
    c->length = (uint32_t)(offset + sizeof kEmptyFork);

    Md5 m;
    md5_init(&m);
    md5_update(&m, c->head, c->head_bytes);
    for (uint32_t i = 0; i < c->chunk_count; i++) md5_update(&m, c->chunks[i], chunk_bytes(c, i));
    md5_update(&m, kEmptyFork, sizeof kEmptyFork);
    md5_final(&m, c->digest);
    return ORIG_OK;
}

// Reading: the value's bytes pass through here, so that the digest covers
// every one of them, in order.
struct Reading {
    OrigReader read;
    void *context;
    Md5 md5;
    uint64_t position;  // bytes of the value read so far
};

int take(Reading &r, void *data, size_t n) {
    if (n == 0) return ORIG_OK;
    if (r.read(r.context, data, n) != 0) return ORIG_READ_FAILED;
    md5_update(&r.md5, data, n);
    r.position += n;
    return ORIG_OK;
}

// Reads up to position `to`, for the digest only.
int skip_to(Reading &r, uint64_t to, uint8_t *scratch) {
    while (r.position < to) {
        uint64_t n = to - r.position < kReadPiece ? to - r.position : kReadPiece;
        int st = take(r, scratch, (size_t)n);
        if (st != ORIG_OK) return st;
    }
    return ORIG_OK;
}

// Inflates the block lying at [start, end) of the value, which must give
// exactly `want` bytes and end with the block.
int inflate_block(Reading &r, z_stream &z, uint64_t end, uint32_t want, uint8_t *in,
                  uint8_t *out) {
    if (inflateReset(&z) != Z_OK) return ORIG_DAMAGED;
    z.next_out = out;
    z.avail_out = want + 1;  // one byte more shows a block that inflates too long
    bool ended = false;
    while (r.position < end) {
        if (ended) return ORIG_DAMAGED;  // bytes after the zlib stream
        uint64_t n = end - r.position < kReadPiece ? end - r.position : kReadPiece;
        int st = take(r, in, (size_t)n);
        if (st != ORIG_OK) return st;
        z.next_in = in;
        z.avail_in = (uInt)n;
        int zr = inflate(&z, Z_NO_FLUSH);
        if (zr == Z_MEM_ERROR) return ORIG_NO_MEMORY;
        if (zr == Z_STREAM_END) {
            ended = true;
            if (z.avail_in != 0) return ORIG_DAMAGED;
        } else if (zr != Z_OK) {
            return ORIG_DAMAGED;
        }
        if (z.avail_out == 0) return ORIG_DAMAGED;
    }
    if (!ended || z.total_out != want) return ORIG_DAMAGED;
    return ORIG_OK;
}

struct Inflater {
    uint8_t *index = nullptr;
    uint8_t *in = nullptr;
    uint8_t *out = nullptr;
    z_stream z;
    bool z_ready = false;

    ~Inflater() {
        if (z_ready) inflateEnd(&z);
        free(index);
        free(in);
        free(out);
    }
};

int extract(Reading &r, uint64_t length, const uint8_t *digest, OrigSink sink, void *sink_context,
            uint32_t *fork_length) {
    uint8_t first[4];
    if (length < sizeof first) return ORIG_DAMAGED;
    int st = take(r, first, sizeof first);
    if (st != ORIG_OK) return st;
    uint32_t fork = be_get32(first);
    if (fork == 0) return ORIG_EMPTY;
    uint64_t blocks = block_count(fork);
    uint64_t head = 4 + 4 * (blocks + 1);
    if (head > length) return ORIG_DAMAGED;

    Inflater k;
    k.index = static_cast<uint8_t *>(malloc((size_t)(head - 4)));
    k.in = static_cast<uint8_t *>(malloc(kReadPiece));
    k.out = static_cast<uint8_t *>(malloc(ORIG_BLOCK_BYTES + 1));
    if (!k.index || !k.in || !k.out) return ORIG_NO_MEMORY;
    st = take(r, k.index, (size_t)(head - 4));
    if (st != ORIG_OK) return st;
    // Offsets count from the start of the fork, which is the start of the
    // value: they must rise from the end of the index to at most its length.
    uint64_t previous = head;
    for (uint64_t i = 0; i <= blocks; i++) {
        uint64_t at = be_get32(k.index + 4 * i);
        if (i == 0 ? at < head : at <= previous) return ORIG_DAMAGED;
        if (at > length) return ORIG_DAMAGED;
        previous = at;
    }

    memset(&k.z, 0, sizeof k.z);
    int zr = inflateInit(&k.z);
    if (zr != Z_OK) return zr == Z_MEM_ERROR ? ORIG_NO_MEMORY : ORIG_DAMAGED;
    k.z_ready = true;
    for (uint64_t i = 0; i < blocks; i++) {
        uint64_t start = be_get32(k.index + 4 * i), end = be_get32(k.index + 4 * (i + 1));
        st = skip_to(r, start, k.in);
        if (st != ORIG_OK) return st;
        uint64_t rest = fork - i * ORIG_BLOCK_BYTES;
        uint32_t want = rest < ORIG_BLOCK_BYTES ? (uint32_t)rest : ORIG_BLOCK_BYTES;
        st = inflate_block(r, k.z, end, want, k.in, k.out);
        if (st != ORIG_OK) return st;
        if (sink(sink_context, k.out, want) != 0) return ORIG_SINK_FAILED;
    }
    // The trailing forks are not restored (no file system here keeps a
    // resource fork), but the digest covers them.
    st = skip_to(r, length, k.in);
    if (st != ORIG_OK) return st;
    if (digest) {
        uint8_t found[16];
        md5_final(&r.md5, found);
        if (memcmp(found, digest, sizeof found) != 0) return ORIG_DIGEST_MISMATCH;
    }
    *fork_length = fork;
    return ORIG_OK;
}

}  // namespace

void orig_init(OrigContainer *c) { memset(c, 0, sizeof *c); }

void orig_free(OrigContainer *c) {
    for (uint32_t i = 0; i < c->chunk_count; i++) free(c->chunks[i]);
    free(c->chunks);
    free(c->head);
    orig_init(c);
}

uint64_t orig_bound(uint64_t source_bytes) {
    if (source_bytes == 0 || source_bytes > 0xFFFFFFFFull) return 0;
    uint64_t blocks = block_count(source_bytes);
    uint64_t bound = 4 + 4 * (blocks + 1) + source_bytes + blocks * kBlockSlack +
                     sizeof kEmptyFork;
    return bound > 0xFFFFFFFFull ? 0 : bound;
}

static int prepare(Compressor &k, OrigContainer *c) {
    struct stat st;
    if (k.fd < 0 || fstat(k.fd, &st) != 0 || !S_ISREG(st.st_mode)) return ORIG_SOURCE_UNREADABLE;
    if (orig_bound((uint64_t)st.st_size) == 0) return ORIG_NOT_STORABLE;
    int result = compress_file(k, (uint64_t)st.st_size, c);
    if (result != ORIG_OK) orig_free(c);
    return result;
}

int orig_prepare(const char *path, OrigContainer *c) {
    Compressor k;
    k.fd = path ? open(path, O_RDONLY | O_CLOEXEC) : -1;
    k.own_fd = true;
    return prepare(k, c);
}

int orig_prepare_fd(int fd, ThreadPool *pool, OrigContainer *c) {
    Compressor k;
    k.fd = fd;
    k.pool = pool;
    int threads = pool_threads(pool);
    k.lanes = threads < kMaxLanes ? threads : kMaxLanes;
    return prepare(k, c);
}

int orig_emit(const OrigContainer *c, OrigSink sink, void *context) {
    if (sink(context, c->head, c->head_bytes) != 0) return ORIG_SINK_FAILED;
    for (uint32_t i = 0; i < c->chunk_count; i++)
        if (sink(context, c->chunks[i], chunk_bytes(c, i)) != 0) return ORIG_SINK_FAILED;
    if (sink(context, kEmptyFork, sizeof kEmptyFork) != 0) return ORIG_SINK_FAILED;
    return ORIG_OK;
}

int orig_write(const char *path, uint64_t expected_bytes, OrigSink sink, void *context,
               uint32_t *length, uint8_t digest[16]) {
    OrigContainer c;
    orig_init(&c);
    int result = orig_prepare(path, &c);
    if (result == ORIG_OK && c.fork_length != expected_bytes) result = ORIG_SOURCE_CHANGED;
    if (result == ORIG_OK) result = orig_emit(&c, sink, context);
    if (result == ORIG_OK) {
        *length = c.length;
        memcpy(digest, c.digest, sizeof c.digest);
    }
    orig_free(&c);
    return result;
}

int orig_file_sink(void *context, const void *data, size_t n) {
    return n == 0 || fwrite(data, 1, n, static_cast<FILE *>(context)) == n ? 0 : -1;
}

int orig_extract(uint64_t length, OrigReader read, void *read_context, const uint8_t *digest,
                 OrigSink sink, void *sink_context, uint32_t *fork_length) {
    Reading r;
    r.read = read;
    r.context = read_context;
    r.position = 0;
    md5_init(&r.md5);
    return extract(r, length, digest, sink, sink_context, fork_length);
}
