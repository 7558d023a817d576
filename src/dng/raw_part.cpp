#include "dng/raw_part.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/byte_order.h"
#include "core/plan.h"
#include "core/raw_view.h"
#include "core/thread_pool.h"
#include "dng/pack_be16.h"
#include "tiff/file_layout.h"
#include "tiff/tiff_tags.h"

namespace {

// Mode 1 rows are made, hashed and encoded in bands of this many rows.
const int kBand = RAW_DIGEST_TILE;

int spp(const RawPart *d) { return d->plan->mode == 1 ? 3 : 1; }

// Mode 1: rows of tiles in each band (its tiles' length divides the band's).
int tile_rows_per_band(const RawPart *d) {
    return d->plan->height < kBand ? 1 : kBand / (int)d->tiles.length;
}

SampleView raw_samples(const RawPart *d) {
    RawView v = raw_view_of(d->processor);
    return SampleView{v.origin, (ptrdiff_t)v.pitch, 1, 0};
}

// The demosaic's rows as it writes them, in file byte order: they go out as
// they are, and the digest and the encoder read them so.
SampleView band_samples(const RawPart *d) {
    return SampleView{d->band, (ptrdiff_t)d->plan->width * 3, 3, 1};
}

// ---- Tasks of the pool. ----

// Encodes tile (ty, tx) from a view whose pixel (0, 0) is the image's pixel
// (first_row, 0); a failure leaves the buffer empty.
void encode_tile(RawPart *d, const SampleView &view, int first_row, int ty, int tx, int slot,
                 LjpegBuffer *out) {
    const int tw = (int)d->tiles.width, tl = (int)d->tiles.length;
    const int x0 = tx * tw, y0 = ty * tl;
    SampleView at = view_at(view, y0 - first_row, x0);
    LjpegSource source = {at.origin, at.row_step, spp(d), d->plan->width - x0,
                          d->plan->height - y0, at.big_endian};
    if (source.valid_width > tw) source.valid_width = tw;
    if (source.valid_height > tl) source.valid_height = tl;
    LjpegShape shape = {tw, tl, d->min_precision};
    if (ljpeg_encode_tile(&source, &shape, &d->encoders[slot], out) != 0) out->size = 0;
}

// One loop of the pool: pieces of the digest first, then tiles to encode
// into one set of buffers; or (demosaic) slices of a band's rows.
struct Job {
    RawPart *d;
    int digest_first;  // mode 0: pieces of the whole image; mode 1: of the band's row
    int digests;
    int first_tile;    // mode 0: in row-major order; mode 1: among the band's, row-major
    int tiles;
    LjpegBuffer *out;  // tiles' buffers
    int band;          // mode 1: its first row is band * kBand
    int rows;          // mode 1: rows in the band
    int slice;         // demosaic: rows per task
};

int tasks_of(const Job &j) { return j.digests + j.tiles; }

void mode0_task(void *context, int index, int slot) {
    Job *j = static_cast<Job *>(context);
    RawPart *d = j->d;
    SampleView raw = raw_samples(d);
    if (index < j->digests) {
        raw_digest_image_piece(&d->digest_tiles, j->digest_first + index, &raw);
        return;
    }
    int k = index - j->digests, t = j->first_tile + k, across = (int)d->tiles.across;
    encode_tile(d, raw, 0, t / across, t % across, slot, &j->out[k]);
}

void mode1_task(void *context, int index, int slot) {
    Job *j = static_cast<Job *>(context);
    RawPart *d = j->d;
    SampleView band = band_samples(d);
    if (index < j->digests) {
        raw_digest_row_piece(&d->digest_tiles, j->band, j->digest_first + index, &band);
        return;
    }
    int t = j->first_tile + index - j->digests, across = (int)d->tiles.across;
    encode_tile(d, band, j->band * kBand, j->band * tile_rows_per_band(d) + t / across, t % across,
                slot, &j->out[index - j->digests]);
}

void demosaic_task(void *context, int index, int slot) {
    Job *j = static_cast<Job *>(context);
    RawPart *d = j->d;
    const size_t row_samples = (size_t)d->plan->width * 3;
    int first = index * j->slice, last = first + j->slice < j->rows ? first + j->slice : j->rows;
    for (int r = first; r < last; r++) {
        uint16_t *row = d->band + (size_t)r * row_samples;
        demosaic_row(d->processor, d->plan, &d->demosaic[slot], j->band * kBand + r,
                     reinterpret_cast<uint8_t *>(row));
    }
}

Job demosaic_job(RawPart *d, int band) {
    Job j = {};
    j.d = d;
    j.band = band;
    j.rows = d->plan->height - band * kBand < kBand ? d->plan->height - band * kBand : kBand;
    // Slices of at least 8 rows: each starts by preparing 4 rows of its own.
    int slice = (j.rows + d->threads - 1) / d->threads;
    j.slice = slice < 8 ? 8 : slice;
    return j;
}

int demosaic_tasks(const Job &j) { return (j.rows + j.slice - 1) / j.slice; }

// ---- Writing. ----

// Sends out n encoded tiles from the buffers, the first being tile `first`
// of the image, recording where each lies.
int put_tiles(RawPart *d, const LjpegBuffer *buffers, uint32_t first, uint32_t n, OutFile *out) {
    for (uint32_t i = 0; i < n; i++) {
        const LjpegBuffer &b = buffers[i];
        if (b.size == 0) return out_fail(out, OUT_NO_MEMORY);
        if (b.size > 0xFFFFFFFFu) return out_fail(out, OUT_TOO_LARGE);
        d->tile_offsets[first + i] = (uint32_t)out->position;
        d->tile_byte_counts[first + i] = (uint32_t)b.size;
        if (out_put(out, b.data, b.size) != 0) return -1;
        strip_report_progress(d->progress, first + i + 1, d->tiles.count);
    }
    return 0;
}

// Strips: rows are packed into the strip buffer, which goes out when full.
struct StripCursor {
    uint32_t strip = 0;
    uint32_t row_in_strip = 0;
};

int put_strip_row(RawPart *d, StripCursor *c, const uint16_t *samples, OutFile *out) {
    const uint32_t row_bytes = d->strips.row_bytes;
    pack_be16(samples, row_bytes / 2, d->strip_buffer + (size_t)c->row_in_strip * row_bytes);
    uint32_t bytes = strip_bytes(&d->strips, c->strip);
    if (++c->row_in_strip * row_bytes < bytes) return 0;
    if (out_put(out, d->strip_buffer, bytes) != 0) return -1;
    c->row_in_strip = 0;
    strip_report_progress(d->progress, ++c->strip, d->strips.strip_count);
    return 0;
}

// Rows already in file byte order go out as they are; progress is reported
// for every strip they complete.
int put_stored_rows(RawPart *d, StripCursor *c, const uint8_t *rows, uint32_t n, OutFile *out) {
    const uint32_t row_bytes = d->strips.row_bytes;
    if (out_put(out, rows, (size_t)n * row_bytes) != 0) return -1;
    c->row_in_strip += n;
    while (c->strip < d->strips.strip_count &&
           c->row_in_strip * row_bytes >= strip_bytes(&d->strips, c->strip)) {
        c->row_in_strip -= strip_bytes(&d->strips, c->strip) / row_bytes;
        strip_report_progress(d->progress, ++c->strip, d->strips.strip_count);
    }
    return 0;
}

// In every mode the calling thread writes what is done while the pool's
// threads make what comes next (into the other set of tile buffers); the
// bytes and their order stay those of one thread.

// With one thread, mode 0's digest waits for the patch, where it runs while
// the disk writes the file (its samples stay in LibRaw's image); with more,
// the pool hashes while the calling thread writes.
bool digest_deferred(const RawPart *d) { return d->plan->mode == 0 && d->threads == 1; }

int write_mode0(RawPart *d, OutFile *out) {
    const SampleView raw = raw_samples(d);
    const int pieces = digest_deferred(d) ? 0 : raw_digest_image_pieces(&d->digest_tiles);
    if (!d->tiled) {
        Job digest = {};
        digest.d = d;
        digest.digests = pieces;
        pool_start(d->pool, tasks_of(digest), mode0_task, &digest);
        StripCursor c;
        int result = 0;
        for (int y = 0; y < d->plan->height && result == 0; y++)
            result = put_strip_row(d, &c, raw.origin + (ptrdiff_t)y * raw.row_step, out);
        pool_finish(d->pool);
        if (result != 0) return -1;
        if (pieces) raw_digest_result(&d->digest_tiles, d->digest);
        return 0;
    }
    // Groups of band_group bands of tiles, the digest's pieces shared out.
    const int across = (int)d->tiles.across, count = (int)d->tiles.count;
    const int group = d->band_group * across;
    const int groups = (count + group - 1) / group;
    auto job = [&](int g) {
        Job j = {};
        j.d = d;
        j.digest_first = (int)((int64_t)pieces * g / groups);
        j.digests = (int)((int64_t)pieces * (g + 1) / groups) - j.digest_first;
        j.first_tile = g * group;
        j.tiles = count - j.first_tile < group ? count - j.first_tile : group;
        j.out = d->encoded + (size_t)(g % 2) * d->slots;
        return j;
    };
    Job jobs[2] = {job(0), {}};
    pool_run(d->pool, tasks_of(jobs[0]), mode0_task, &jobs[0]);
    for (int g = 0; g < groups; g++) {
        const Job &done = jobs[g % 2];
        const bool more = g + 1 < groups;
        if (more) {
            jobs[(g + 1) % 2] = job(g + 1);
            pool_start(d->pool, tasks_of(jobs[(g + 1) % 2]), mode0_task, &jobs[(g + 1) % 2]);
        }
        int result = put_tiles(d, done.out, (uint32_t)done.first_tile, (uint32_t)done.tiles, out);
        if (more) pool_finish(d->pool);
        if (result != 0) return -1;
    }
    if (pieces) raw_digest_result(&d->digest_tiles, d->digest);
    return 0;
}

// Hands what is written so far to the system and has it start writing it to
// the disk without waiting: the final flush then finds most of it done. Only
// a hint; a stream that cannot do it (a pipe) is written as it comes.
void start_writeback(OutFile *out) {
    // A failed flush sets the stream's error, which the final check reports.
    if (fflush(out->stream) != 0) return;
#if defined(__linux__)
    sync_file_range(fileno(out->stream), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

int write_mode1(RawPart *d, OutFile *out) {
    const int bands = (d->plan->height + kBand - 1) / kBand;
    const int pieces = raw_digest_row_pieces(&d->digest_tiles);
    Job demosaic = demosaic_job(d, 0);
    pool_run(d->pool, demosaic_tasks(demosaic), demosaic_task, &demosaic);
    StripCursor c;
    for (int b = 0; b < bands; b++) {
        const int rows = demosaic.rows;
        if (!d->tiled) {
            // The band goes out while the pool hashes it; the next band is
            // made once both are done.
            Job digest = {};
            digest.d = d;
            digest.band = b;
            digest.digests = pieces;
            pool_start(d->pool, tasks_of(digest), mode1_task, &digest);
            int result = put_stored_rows(d, &c, reinterpret_cast<const uint8_t *>(d->band),
                                         (uint32_t)rows, out);
            // A linear image is three times its source: the disk would take
            // longer than the demosaic, so it starts on each band at once.
            if (result == 0) start_writeback(out);
            pool_finish(d->pool);
            if (result != 0) return -1;
            if (b + 1 < bands) {
                demosaic = demosaic_job(d, b + 1);
                pool_run(d->pool, demosaic_tasks(demosaic), demosaic_task, &demosaic);
            }
            continue;
        }
        // Sets of tiles, the digest with the first; while a set goes out the
        // next is encoded, or after the last the next band is made.
        const int across = (int)d->tiles.across, per_band = tile_rows_per_band(d);
        const int first = b * per_band * across;
        const int left = (int)d->tiles.count - first;
        const int tiles = left < per_band * across ? left : per_band * across;
        const int sets = (tiles + d->slots - 1) / d->slots;
        auto job = [&](int k) {
            Job j = {};
            j.d = d;
            j.band = b;
            j.digests = k == 0 ? pieces : 0;
            j.first_tile = k * d->slots;
            j.tiles = tiles - j.first_tile < d->slots ? tiles - j.first_tile : d->slots;
            j.out = d->encoded + (size_t)(k % 2) * d->slots;
            return j;
        };
        Job jobs[2] = {job(0), {}};
        pool_run(d->pool, tasks_of(jobs[0]), mode1_task, &jobs[0]);
        for (int k = 0; k < sets; k++) {
            const Job &done = jobs[k % 2];
            bool next_set = k + 1 < sets, next_band = !next_set && b + 1 < bands;
            if (next_set) {
                jobs[(k + 1) % 2] = job(k + 1);
                pool_start(d->pool, tasks_of(jobs[(k + 1) % 2]), mode1_task, &jobs[(k + 1) % 2]);
            } else if (next_band) {
                demosaic = demosaic_job(d, b + 1);
                pool_start(d->pool, demosaic_tasks(demosaic), demosaic_task, &demosaic);
            }
            int result = put_tiles(d, done.out, (uint32_t)(first + done.first_tile),
                                   (uint32_t)done.tiles, out);
            if (result == 0 && !next_set) start_writeback(out);
            if (next_set || next_band) pool_finish(d->pool);
            if (result != 0) return -1;
        }
    }
    raw_digest_result(&d->digest_tiles, d->digest);
    return 0;
}

// Writes big-endian 32-bit values over the value of a LONG entry of that count.
int patch_longs(RawPart *d, uint16_t tag, const uint32_t *values, uint32_t n, OutFile *out) {
    uint32_t at;
    if (tiff_dir_value_offset(d->raw_directory, tag, &at) != 0) return out_fail(out, OUT_IO_ERROR);
    uint8_t chunk[4096];
    for (uint32_t i = 0; i < n;) {
        uint32_t k = 0;
        for (; k < sizeof chunk / 4 && i + k < n; k++) be_put32(chunk + 4 * k, values[i + k]);
        if (out_patch(out, (uint64_t)at + 4ull * i, chunk, 4 * (size_t)k) != 0) return -1;
        i += k;
    }
    return 0;
}

// The entry must have the type and count the patch writes.
bool entry_is(const TiffDir *dir, uint16_t tag, uint16_t type, uint32_t count) {
    for (int i = 0; i < dir->count; i++)
        if (dir->entries[i].tag == tag)
            return dir->entries[i].type == type && (uint32_t)dir->entries[i].count == count &&
                   !dir->entries[i].external;
    return false;
}

}  // namespace

int raw_part_init(RawPart *d, const LibRaw *processor, const DngPlan *plan, int tiled,
                    ThreadPool *pool, TiffDir *first_directory, TiffDir *raw_directory,
                    uint32_t *tile_offsets, uint32_t *tile_byte_counts) {
    memset(d, 0, sizeof *d);
    d->processor = processor;
    d->plan = plan;
    d->tiled = tiled;
    d->pool = pool;
    d->first_directory = first_directory;
    d->raw_directory = raw_directory;
    d->tile_offsets = tile_offsets;
    d->tile_byte_counts = tile_byte_counts;
    d->threads = pool_threads(pool);
    d->band_group = 1;
    if (plan->mode != 0 && plan->mode != 1) return -1;
    if (tiled ? tile_sizes(plan, &d->tiles) != 0 : strip_sizes(plan, &d->strips) != 0) return -1;
    uint32_t white = plan->white;
    if (plan->mode == 1) white -= plan_min_black(plan);
    d->min_precision = ljpeg_precision_for(white);

    bool ok = true;
    if (!tiled && plan->mode == 0) {
        d->strip_buffer = static_cast<uint8_t *>(
            malloc((size_t)d->strips.rows_per_strip * d->strips.row_bytes));
        ok = d->strip_buffer != nullptr;
    }
    if (ok && plan->mode == 1) {
        int rows = plan->height < kBand ? plan->height : kBand;
        d->band = static_cast<uint16_t *>(malloc((size_t)rows * plan->width * 3 * sizeof(uint16_t)));
        d->demosaic = static_cast<DemosaicScratch *>(calloc((size_t)d->threads, sizeof(DemosaicScratch)));
        ok = d->band && d->demosaic;
        for (int i = 0; ok && i < d->threads; i++)
            ok = demosaic_scratch_init(&d->demosaic[i], plan->width) == 0;
    }
    ok = ok && raw_digest_init(&d->digest_tiles, plan->width, plan->height, spp(d)) == 0;
    if (ok && tiled) {
        // Enough tiles at once for every thread to have two, when the bands
        // of tiles are narrow; mode 1 has one band of rows at a time.
        uint32_t across = d->tiles.across;
        if (plan->mode == 0) {
            // Enough tiles at once for every thread to have two.
            uint32_t group = (2 * (uint32_t)d->threads + across - 1) / across;
            d->band_group = (int)(group < 1 ? 1 : group > 4 ? 4 : group);
            if ((uint32_t)d->band_group > d->tiles.down) d->band_group = (int)d->tiles.down;
            d->slots = (int)(d->band_group * across);
        } else {
            // Half as many tiles as threads (those of a set written, of the
            // next encoded), in sets of about equal size: linear tiles are large.
            uint32_t half = ((uint32_t)d->threads + 1) / 2;
            uint32_t sets = (across + half - 1) / half;
            d->slots = (int)((across + sets - 1) / sets);
        }
        // Two sets: one being written, the next being encoded.
        size_t slots = 2 * (size_t)d->slots;
        d->encoders = static_cast<LjpegScratch *>(calloc((size_t)d->threads, sizeof(LjpegScratch)));
        d->encoded = static_cast<LjpegBuffer *>(calloc(slots, sizeof(LjpegBuffer)));
        ok = d->encoders && d->encoded;
        const size_t tile_samples = (size_t)d->tiles.width * d->tiles.length * spp(d);
        LjpegShape shape = {(int)d->tiles.width, (int)d->tiles.length, d->min_precision};
        for (int i = 0; ok && i < d->threads; i++)
            ok = ljpeg_scratch_reserve(&d->encoders[i], &shape, spp(d)) == 0;
        // Room for tiles that compress to less than their samples; noisier
        // ones grow their buffer while encoding.
        for (size_t i = 0; ok && i < slots; i++) {
            size_t room = tile_samples * 2 + 1024;
            d->encoded[i].data = static_cast<uint8_t *>(malloc(room));
            d->encoded[i].capacity = d->encoded[i].data ? room : 0;
            ok = d->encoded[i].data != nullptr;
        }
    }
    if (!ok) {
        raw_part_free(d);
        return 5;
    }
    return 0;
}

void raw_part_free(RawPart *d) {
    free(d->strip_buffer);
    d->strip_buffer = nullptr;
    free(d->band);
    d->band = nullptr;
    if (d->demosaic)
        for (int i = 0; i < d->threads; i++) demosaic_scratch_free(&d->demosaic[i]);
    free(d->demosaic);
    d->demosaic = nullptr;
    if (d->encoders)
        for (int i = 0; i < d->threads; i++) ljpeg_scratch_free(&d->encoders[i]);
    free(d->encoders);
    d->encoders = nullptr;
    if (d->encoded)
        for (int i = 0; i < 2 * d->slots; i++) ljpeg_buffer_free(&d->encoded[i]);
    free(d->encoded);
    d->encoded = nullptr;
    raw_digest_free(&d->digest_tiles);
}

uint32_t raw_part_chunks(const RawPart *d) {
    return d->tiled ? d->tiles.count : d->strips.strip_count;
}

uint64_t raw_part_size(const RawPart *d) {
    if (d->tiled) return FILE_SIZE_UNKNOWN;
    return (uint64_t)d->strips.row_bytes * (uint64_t)d->plan->height;
}

int raw_part_write(void *context, OutFile *out) {
    RawPart *d = static_cast<RawPart *>(context);
    return d->plan->mode == 1 ? write_mode1(d, out) : write_mode0(d, out);
}

int raw_part_patch(void *context, OutFile *out) {
    RawPart *d = static_cast<RawPart *>(context);
    const TiffDir *raw = d->raw_directory, *first = d->first_directory;
    if (!entry_is(first, TAG_NewRawImageDigest, 1, 16)) return out_fail(out, OUT_IO_ERROR);
    if (digest_deferred(d)) {
        if (out->status != OUT_OK) return -1;
        start_writeback(out);
        SampleView samples = raw_samples(d);
        raw_digest_all(&d->digest_tiles, &samples, nullptr);
        raw_digest_result(&d->digest_tiles, d->digest);
    }
    if (d->tiled) {
        uint32_t n = d->tiles.count;
        if (!entry_is(raw, TAG_TileOffsets, 4, n) || !entry_is(raw, TAG_TileByteCounts, 4, n)) return out_fail(out, OUT_IO_ERROR);
        if (patch_longs(d, TAG_TileOffsets, d->tile_offsets, n, out) != 0 ||
            patch_longs(d, TAG_TileByteCounts, d->tile_byte_counts, n, out) != 0)
            return -1;
    }
    uint32_t at;
    if (tiff_dir_value_offset(first, TAG_NewRawImageDigest, &at) != 0) return out_fail(out, OUT_IO_ERROR);
    return out_patch(out, at, d->digest, 16);
}
