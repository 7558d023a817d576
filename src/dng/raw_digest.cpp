#include "dng/raw_digest.h"

#include <cstdlib>
#include <cstring>

#include "core/md5.h"
#include "core/md5_lanes.h"
#include "core/thread_pool.h"

namespace {

// Samples already laid out as hashed: adjacent, little-endian.
bool hashable_in_place(const SampleView &v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return v.pixel_step == 1 && !v.big_endian;
#else
    (void)v;
    return false;
#endif
}

#if defined(__x86_64__) && defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
typedef uint8_t Bytes16 __attribute__((vector_size(16)));

// The demosaic's rows (three samples a pixel, high byte first), one plane
// swapped into little-endian values, eight pixels a step; the tail, and the
// last step of a row (whose loads would pass its end), a sample at a time.
// The scalar loop was the digest's whole cost, longer than the disk's.
__attribute__((target("ssse3"))) int gather_be3_ssse3(const uint16_t *p, int cols,
                                                      uint16_t *value) {
    const Bytes16 low = {1, 0, 7, 6, 13, 12, 19, 18, 25, 24, 31, 30, 0, 0, 0, 0};
    const Bytes16 high = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 4, 11, 10};
    const Bytes16 both = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 28, 29, 30, 31};
    int x = 0;
    for (; x + 8 < cols; x += 8) {
        Bytes16 a, b, c;
        const uint8_t *in = reinterpret_cast<const uint8_t *>(p + 3 * x);
        memcpy(&a, in, 16);
        memcpy(&b, in + 16, 16);
        memcpy(&c, in + 32, 16);
        Bytes16 r = __builtin_shuffle(__builtin_shuffle(a, b, low), __builtin_shuffle(c, high), both);
        memcpy(value + x, &r, 16);
    }
    return x;
}

bool have_ssse3() {
    static const bool yes = __builtin_cpu_supports("ssse3");
    return yes;
}
#endif

// cols samples of one plane from a row, as the little-endian bytes hashed.
// Whole 16-bit values a step (the demosaic's rows, three samples a pixel high
// byte first, go through here: a byte at a time was a tenth of a conversion).
void gather(const SampleView &v, const uint16_t *row, int cols, int plane, uint8_t *out) {
    const uint16_t *p = row + plane;
    const ptrdiff_t step = v.pixel_step;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    const bool swap = !v.big_endian;
#else
    const bool swap = v.big_endian;
#endif
    uint16_t value[RAW_DIGEST_TILE];
    int x = 0;
#if defined(__x86_64__) && defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (swap && step == 3 && have_ssse3()) x = gather_be3_ssse3(p, cols, value);
#endif
    if (swap)
        for (; x < cols; x++) value[x] = __builtin_bswap16(p[x * step]);
    else
        for (int x = 0; x < cols; x++) value[x] = p[x * step];
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    for (int x = 0; x < cols; x++) value[x] = __builtin_bswap16(value[x]);
#endif
    memcpy(out, value, (size_t)cols * 2);
}

// Samples of one tile row of one plane, hashed.
void hash_row(Md5 *m, const SampleView &v, const uint16_t *row, int cols, int plane) {
    if (hashable_in_place(v)) {
        md5_update(m, row + plane, (size_t)cols * 2);
        return;
    }
    uint8_t bytes[2 * RAW_DIGEST_TILE];
    gather(v, row, cols, plane, bytes);
    md5_update(m, bytes, (size_t)cols * 2);
}

int tile_extent(int size, int index) {
    int left = size - index * RAW_DIGEST_TILE;
    return left < RAW_DIGEST_TILE ? left : RAW_DIGEST_TILE;
}

// One tile's message as one lane reads it: its rows plane by plane, in
// place when they are laid out as hashed, else gathered row by row; the
// 64-byte blocks that straddle two rows, and the padding, go through small
// buffers of the lane's own.
struct Lane {
    const SampleView *view;
    const uint16_t *tile;    // the tile's top-left pixel in the view
    int rows, cols, planes;
    int plane, y;            // the row being read
    uint64_t length;         // of the whole message
    const uint8_t *run;      // bytes of that row not yet taken
    size_t left;
    uint8_t carry[64];       // a block being put together across rows
    size_t carried;
    uint8_t tail[128];       // the padding blocks, once every row is taken
    int tail_blocks;         // 0 while rows remain
    int tail_taken;
    int kind;                // of the blocks offered: kRun, kCarry or kTail
    uint8_t row[2 * RAW_DIGEST_TILE];
    int index;               // the tile's index in the record, or -1: idle
};

enum { kRun, kCarry, kTail };

// Points the lane at row (plane, y).
void open_row(Lane &l) {
    const SampleView &v = *l.view;
    const uint16_t *row = l.tile + (ptrdiff_t)l.y * v.row_step;
    if (hashable_in_place(v)) {
        l.run = reinterpret_cast<const uint8_t *>(row + l.plane);
    } else {
        gather(v, row, l.cols, l.plane, l.row);
        l.run = l.row;
    }
    l.left = (size_t)l.cols * 2;
}

// Moves on to the next row once the current one is taken; false at the end.
bool next_row(Lane &l) {
    if (++l.y == l.rows) {
        l.y = 0;
        if (++l.plane == l.planes) return false;
    }
    open_row(l);
    return true;
}

void start_lane(Lane &l, const SampleView *view, const uint16_t *tile, int rows, int cols,
                int planes, int index) {
    l.view = view;
    l.tile = tile;
    l.rows = rows;
    l.cols = cols;
    l.planes = planes;
    l.plane = 0;
    l.y = 0;
    l.length = (uint64_t)rows * cols * planes * 2;
    l.carried = 0;
    l.tail_blocks = 0;
    l.tail_taken = 0;
    l.index = index;
    open_row(l);
}

// The blocks the lane offers next, at *first: how many follow one another
// there (at least 1).
size_t offer(Lane &l, const uint8_t **first) {
    if (l.tail_blocks) {
        l.kind = kTail;
        *first = l.tail + 64 * l.tail_taken;
        return (size_t)(l.tail_blocks - l.tail_taken);
    }
    if (l.left == 0 && l.carried == 0 && !next_row(l)) {
        l.tail_blocks = md5_lanes_padding(l.length, l.carry, l.tail);
        return offer(l, first);
    }
    if (l.carried == 0 && l.left >= 64) {
        l.kind = kRun;
        *first = l.run;
        return l.left / 64;
    }
    // Less than a block left in the row: put one together from this row
    // and the next ones.
    for (;;) {
        size_t take = 64 - l.carried < l.left ? 64 - l.carried : l.left;
        memcpy(l.carry + l.carried, l.run, take);
        l.carried += take;
        l.run += take;
        l.left -= take;
        if (l.carried == 64) break;
        if (!next_row(l)) {
            l.tail_blocks = md5_lanes_padding(l.length, l.carry, l.tail);
            return offer(l, first);
        }
    }
    l.kind = kCarry;
    *first = l.carry;
    return 1;
}

// The lane has hashed n of the blocks it offered.
void taken(Lane &l, size_t n) {
    if (l.kind == kRun) {
        l.run += 64 * n;
        l.left -= 64 * n;
    } else if (l.kind == kCarry) {
        l.carried = 0;
    } else {
        l.tail_taken += (int)n;
    }
}

// Tiles first .. first + count - 1 (row-major, count <= MD5_LANES, at least
// two) side by side, from a view whose pixel (0, 0) is the image's pixel
// (first_row, 0).
void hash_lanes(RawDigest *d, const SampleView *view, int first_row, int first, int count) {
    static const uint8_t idle[64] = {};
    Lane lanes[MD5_LANES];
    Md5Lanes m;
    md5_lanes_init(&m);
    for (int i = 0; i < MD5_LANES; i++) {
        lanes[i].index = -1;
        if (i >= count) continue;
        int t = first + i, ty = t / d->across, tx = t % d->across;
        const uint16_t *tile = view->origin +
                               (ptrdiff_t)(ty * RAW_DIGEST_TILE - first_row) * view->row_step +
                               (ptrdiff_t)tx * RAW_DIGEST_TILE * view->pixel_step;
        start_lane(lanes[i], view, tile, tile_extent(d->height, ty), tile_extent(d->width, tx),
                   d->planes, t);
    }
    // Lanes past count, and those whose tile is done, hash the idle block.
    const uint8_t *block[MD5_LANES];
    for (int i = 0; i < MD5_LANES; i++) block[i] = idle;
    for (int active = count; active > 0;) {
        size_t n = (size_t)-1;
        for (int i = 0; i < count; i++) {
            if (lanes[i].index < 0) continue;
            size_t k = offer(lanes[i], &block[i]);
            n = k < n ? k : n;
        }
        for (size_t b = 0; b < n; b++) {
            if (b)
                for (int i = 0; i < count; i++)
                    if (lanes[i].index >= 0) block[i] += 64;
            md5_lanes_block_first(&m, block, count);
        }
        for (int i = 0; i < count; i++) {
            Lane &l = lanes[i];
            if (l.index < 0) continue;
            taken(l, n);
            if (l.kind == kTail && l.tail_taken == l.tail_blocks) {
                md5_lanes_digest(&m, i, d->tile_md5[l.index]);
                l.index = -1;
                block[i] = idle;
                active--;
            }
        }
    }
}

// Tiles first .. first + count - 1 from such a view: side by side, or one
// alone through the plain MD5.
void hash_tiles(RawDigest *d, const SampleView *view, int first_row, int first, int count) {
    if (count >= 2) return hash_lanes(d, view, first_row, first, count);
    if (count < 1) return;
    int ty = first / d->across, tx = first % d->across;
    SampleView tile = view_at(*view, ty * RAW_DIGEST_TILE - first_row, tx * RAW_DIGEST_TILE);
    raw_digest_tile(d, ty, tx, &tile);
}

struct BandJob {
    RawDigest *d;
    int ty;                  // the row of tiles, or -1 for every row
    const SampleView *view;  // pixel (0, 0) of tile (ty, 0), or of the image when ty < 0
};

void band_task(void *context, int index, int) {
    const BandJob *j = static_cast<const BandJob *>(context);
    if (j->ty >= 0) {
        raw_digest_row_piece(j->d, j->ty, index, j->view);
        return;
    }
    raw_digest_image_piece(j->d, index, j->view);
}

}  // namespace

int raw_digest_init(RawDigest *d, int width, int height, int planes) {
    memset(d, 0, sizeof *d);
    if (width < 1 || height < 1 || planes < 1) return -1;
    int across = (width + RAW_DIGEST_TILE - 1) / RAW_DIGEST_TILE;
    int down = (height + RAW_DIGEST_TILE - 1) / RAW_DIGEST_TILE;
    void *p = calloc((size_t)across * (size_t)down, 16);
    if (!p) return -1;
    d->width = width;
    d->height = height;
    d->planes = planes;
    d->across = across;
    d->down = down;
    d->tile_md5 = static_cast<uint8_t(*)[16]>(p);
    return 0;
}

void raw_digest_free(RawDigest *d) {
    free(d->tile_md5);
    memset(d, 0, sizeof *d);
}

void raw_digest_tile(RawDigest *d, int ty, int tx, const SampleView *tile) {
    if (ty < 0 || ty >= d->down || tx < 0 || tx >= d->across) return;
    const int rows = tile_extent(d->height, ty), cols = tile_extent(d->width, tx);
    Md5 m;
    md5_init(&m);
    for (int plane = 0; plane < d->planes; plane++)
        for (int y = 0; y < rows; y++)
            hash_row(&m, *tile, tile->origin + (ptrdiff_t)y * tile->row_step, cols, plane);
    md5_final(&m, d->tile_md5[(size_t)ty * d->across + tx]);
}

int raw_digest_row_pieces(const RawDigest *d) {
    return (d->across + MD5_LANES - 1) / MD5_LANES;
}

void raw_digest_row_piece(RawDigest *d, int ty, int piece, const SampleView *band) {
    if (ty < 0 || ty >= d->down || piece < 0 || piece >= raw_digest_row_pieces(d)) return;
    const int tx = piece * MD5_LANES, left = d->across - tx;
    hash_tiles(d, band, ty * RAW_DIGEST_TILE, ty * d->across + tx,
               left < MD5_LANES ? left : MD5_LANES);
}

int raw_digest_image_pieces(const RawDigest *d) {
    return (int)(((int64_t)d->across * d->down + MD5_LANES - 1) / MD5_LANES);
}

void raw_digest_image_piece(RawDigest *d, int piece, const SampleView *image) {
    if (piece < 0 || piece >= raw_digest_image_pieces(d)) return;
    const int first = piece * MD5_LANES, left = d->across * d->down - first;
    hash_tiles(d, image, 0, first, left < MD5_LANES ? left : MD5_LANES);
}

void raw_digest_band(RawDigest *d, int ty, const SampleView *band, ThreadPool *pool) {
    BandJob j = {d, ty, band};
    pool_run(pool, raw_digest_row_pieces(d), band_task, &j);
}

void raw_digest_all(RawDigest *d, const SampleView *image, ThreadPool *pool) {
    BandJob j = {d, -1, image};
    pool_run(pool, raw_digest_image_pieces(d), band_task, &j);
}

void raw_digest_result(const RawDigest *d, uint8_t digest[16]) {
    md5_of(d->tile_md5, (size_t)d->across * d->down * 16, digest);
}

int raw_digest_image(const SampleView *image, int width, int height, int planes,
                     ThreadPool *pool, uint8_t digest[16]) {
    RawDigest d;
    if (raw_digest_init(&d, width, height, planes) != 0) return -1;
    raw_digest_all(&d, image, pool);
    raw_digest_result(&d, digest);
    raw_digest_free(&d);
    return 0;
}
