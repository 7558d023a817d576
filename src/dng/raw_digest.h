// NewRawImageDigest as the DNG SDK computes it: the stored raw image is cut
// into tiles of 256 x 256 pixels in row-major order (those at the right and
// bottom edges clipped to the image); each tile's samples are laid out plane
// by plane, each plane row by row, each sample as 16 bits little-endian, and
// hashed with MD5; the digest is the MD5 of the tiles' digests concatenated
// in tile order. Any source of 16-bit samples will do (the writer's, or what
// a reader gives back), tile by tile in any order and on any thread.
#ifndef KALVENOR_RAW_DIGEST_H
#define KALVENOR_RAW_DIGEST_H

#include <cstdint>

#include "dng/sample_view.h"

struct ThreadPool;

enum { RAW_DIGEST_TILE = 256 };

struct RawDigest {
    int width, height, planes;
    int across, down;          // tiles
    uint8_t (*tile_md5)[16];   // across * down digests, row-major
};

// Readies the digest of a width x height image of `planes` samples per
// pixel: 0, or -1 for an empty image or when memory cannot be had (the
// record is then empty; freeing it is harmless).
int raw_digest_init(RawDigest *d, int width, int height, int planes);

// Releases the record's memory; harmless when empty or repeated.
void raw_digest_free(RawDigest *d);

// Hashes tile (ty, tx) from a view whose pixel (0, 0) is the tile's top-left
// pixel. Tiles of one record may be hashed on different threads at once.
void raw_digest_tile(RawDigest *d, int ty, int tx, const SampleView *tile);

// The pieces of work of one row of tiles: runs of up to MD5_LANES tiles in
// a row, hashed side by side (those of the edges, narrower or shorter, with
// the others). Pieces of one record may run on different threads at once.
int raw_digest_row_pieces(const RawDigest *d);

// Hashes piece `piece` of tile row ty from a view whose pixel (0, 0) is the
// image's pixel (ty * 256, 0).
void raw_digest_row_piece(RawDigest *d, int ty, int piece, const SampleView *band);

// Hashes the tiles of tile row ty from such a view, spread over the pool.
void raw_digest_band(RawDigest *d, int ty, const SampleView *band, ThreadPool *pool);

// The pieces of the whole image: runs of up to MD5_LANES tiles in row-major
// order, across the ends of the rows of tiles.
int raw_digest_image_pieces(const RawDigest *d);

// Hashes piece `piece` of the whole image from a view whose pixel (0, 0) is
// the image's.
void raw_digest_image_piece(RawDigest *d, int piece, const SampleView *image);

// Hashes every tile from such a view, spread over the pool.
void raw_digest_all(RawDigest *d, const SampleView *image, ThreadPool *pool);

// The digest, once every tile has been hashed.
void raw_digest_result(const RawDigest *d, uint8_t digest[16]);

// The digest of a whole image in one call: 0, or -1 as raw_digest_init.
int raw_digest_image(const SampleView *image, int width, int height, int planes,
                     ThreadPool *pool, uint8_t digest[16]);

#endif
