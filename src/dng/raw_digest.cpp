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

// cols samples of one plane from a row, as the little-endian bytes hashed.
void gather(const SampleView &v, const uint16_t *row, int cols, int plane, uint8_t *out) {
    for (int x = 0; x < cols; x++) {
        uint16_t value = view_value(v, row[(ptrdiff_t)x * v.pixel_step + plane]);
        out[2 * x] = (uint8_t)value;
        out[2 * x + 1] = (uint8_t)(value >> 8);
    }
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

// Tiles of the full width in a row of tiles; one more, narrower, when the
// width is not a multiple of the tile size.
int full_tiles(const RawDigest *d) { return d->width / RAW_DIGEST_TILE; }

// Tiles tx0 .. tx0 + lanes - 1 of row ty, all of the full width, side by side.
void hash_group(RawDigest *d, int ty, int tx0, int lanes, const SampleView *band) {
    const int rows = tile_extent(d->height, ty);
    Md5Lanes m;
    md5_lanes_init(&m, lanes);
    uint8_t gathered[MD5_LANES][2 * RAW_DIGEST_TILE];
    const uint8_t *block[MD5_LANES] = {};
    const bool direct = hashable_in_place(*band);
    for (int plane = 0; plane < d->planes; plane++)
        for (int y = 0; y < rows; y++) {
            const uint16_t *row = band->origin + (ptrdiff_t)y * band->row_step;
            const uint8_t *bytes[MD5_LANES];
            for (int i = 0; i < lanes; i++) {
                const uint16_t *tile = row + (ptrdiff_t)(tx0 + i) * RAW_DIGEST_TILE * band->pixel_step;
                if (direct) {
                    bytes[i] = reinterpret_cast<const uint8_t *>(tile + plane);
                    continue;
                }
                gather(*band, tile, RAW_DIGEST_TILE, plane, gathered[i]);
                bytes[i] = gathered[i];
            }
            // A tile row of one plane is 512 bytes: eight blocks.
            for (int b = 0; b < 2 * RAW_DIGEST_TILE; b += 64) {
                for (int i = 0; i < lanes; i++) block[i] = bytes[i] + b;
                md5_lanes_block(&m, block);
            }
        }
    uint8_t digests[MD5_LANES][16];
    md5_lanes_final(&m, digests);
    for (int i = 0; i < lanes; i++)
        memcpy(d->tile_md5[(size_t)ty * d->across + tx0 + i], digests[i], 16);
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
    return (full_tiles(d) + MD5_LANES - 1) / MD5_LANES + (d->width % RAW_DIGEST_TILE != 0);
}

void raw_digest_row_piece(RawDigest *d, int ty, int piece, const SampleView *band) {
    if (ty < 0 || ty >= d->down || piece < 0) return;
    const int full = full_tiles(d), groups = (full + MD5_LANES - 1) / MD5_LANES;
    if (piece < groups) {
        int tx0 = piece * MD5_LANES;
        hash_group(d, ty, tx0, full - tx0 < MD5_LANES ? full - tx0 : MD5_LANES, band);
    } else if (piece == groups && full < d->across) {
        SampleView tile = view_at(*band, 0, full * RAW_DIGEST_TILE);
        raw_digest_tile(d, ty, full, &tile);
    }
}

int raw_digest_image_pieces(const RawDigest *d) { return raw_digest_row_pieces(d) * d->down; }

void raw_digest_image_piece(RawDigest *d, int piece, const SampleView *image) {
    const int pieces = raw_digest_row_pieces(d);
    if (pieces == 0 || piece < 0) return;
    const int ty = piece / pieces;
    SampleView band = view_at(*image, ty * RAW_DIGEST_TILE, 0);
    raw_digest_row_piece(d, ty, piece % pieces, &band);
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
