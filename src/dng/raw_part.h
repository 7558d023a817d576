// The raw image's part of a DNG file and its digest. The stored samples go
// out as uncompressed strips or as lossless-JPEG tiles in row-major order,
// back to back. They are made band by band: in mode 0 straight from LibRaw's
// samples, in mode 1 through the demosaic into a band of 256 rows (the
// digest's tile height, and the tiles' length). Demosaic, tile encoding and
// digest run on the conversion's threads while the calling thread writes
// what is done, in file order; the bytes never depend on the number of
// threads. Once every part of the file is written, the tile offsets and
// byte counts and NewRawImageDigest are patched into their directories. On
// one thread, mode 0's digest is made only then, while the disk writes
// the file out: its samples are LibRaw's, still there.
//
// Memory: at most a band of demosaiced rows (mode 1), two sets of encoded
// tiles (a few bands of tiles in mode 0, half a tile per thread in mode 1),
// and per-thread scratch; never the whole image.
#ifndef KALVENOR_RAW_PART_H
#define KALVENOR_RAW_PART_H

#include <cstdint>

#include "core/libraw_compat.h"
#include "core/progress.h"
#include "dng/raw_digest.h"
#include "dng/strip_layout.h"
#include "dng/tile_layout.h"
#include "ljpeg/ljpeg_encode.h"
#include "picture/demosaic.h"
#include "tiff/out_file.h"
#include "tiff/tiff_dir.h"

struct DngPlan;
struct ThreadPool;

struct RawPart {
    const LibRaw *processor;
    const DngPlan *plan;
    int tiled;                    // 0: strips; 1: lossless-JPEG tiles
    StripSizes strips;
    TileSizes tiles;
    ThreadPool *pool;
    TiffDir *first_directory;     // receives the digest
    TiffDir *raw_directory;       // receives the tile offsets and byte counts
    uint32_t *tile_offsets;       // tiles.count values, learned while writing
    uint32_t *tile_byte_counts;
    uint8_t digest[16];           // NewRawImageDigest, once written
    int min_precision;            // from the raw directory's white level
    int threads;
    int band_group;               // bands of tiles encoded together (mode 0)
    int slots;                    // encoded tiles in each of the two sets
    // Memory, owned.
    uint8_t *strip_buffer;        // mode 0 strips: one strip of big-endian rows
    uint16_t *band;               // mode 1: up to 256 demosaiced rows, big-endian
    DemosaicScratch *demosaic;    // mode 1: one per thread
    LjpegScratch *encoders;       // tiles: one per thread
    LjpegBuffer *encoded;         // tiles: two sets of `slots` buffers
    RawDigest digest_tiles;
    Progress *progress;           // the call's reports after each strip or tile; null: none
};

// Readies the part for an unpacked processor and a complete plan, storing
// tiles or strips, spread over the pool's threads (null: one), patching the
// digest into first_directory and the tiles' places into raw_directory, and
// recording the tiles' offsets and byte counts into the
// two arrays (tiles.count values each; unused for strips). Every buffer the
// writing needs is allocated here, so that a lack of memory shows before any
// file exists. 0, -1 when the image cannot be laid out, or 5 when memory
// cannot be had; everything is released again on failure.
int raw_part_init(RawPart *d, const LibRaw *processor, const DngPlan *plan, int tiled,
                    ThreadPool *pool, TiffDir *first_directory, TiffDir *raw_directory,
                    uint32_t *tile_offsets, uint32_t *tile_byte_counts);

// Releases the part's memory; harmless when empty or repeated.
void raw_part_free(RawPart *d);

// Chunks (strips or tiles) of the image.
uint32_t raw_part_chunks(const RawPart *d);

// Bytes of the part when known before writing (strips), else FILE_SIZE_UNKNOWN.
uint64_t raw_part_size(const RawPart *d);

// The part's FileStream functions (context: the RawPart). Writing reports
// progress after every strip or tile; a failed encoding leaves OUT_NO_MEMORY.
// Patching also finishes the digest when it waited for it (and then has the
// system start writing the file to the disk, a hint only).
int raw_part_write(void *context, OutFile *out);
int raw_part_patch(void *context, OutFile *out);

#endif
