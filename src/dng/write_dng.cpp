#include "dng/write_dng.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/file_digest.h"
#include "core/message.h"
#include "core/plan.h"
#include "core/thread_pool.h"
#include "dng/compose.h"
#include "dng/compose_links.h"
#include "dng/compose_meta.h"
#include "dng/compose_preview.h"
#include "dng/original_part.h"
#include "dng/raw_part.h"
#include "dng/write_inputs.h"
#include "dng/write_report.h"
#include "picture/jpeg_preview.h"
#include "picture/small_preview.h"
#include "tiff/file_layout.h"
#include "tiff/tiff_dir.h"

namespace {

// The directories, in file order; those after the raw one only when they
// hold entries.
enum { kFirstDir, kExifDir, kRawDir, kGpsDir, kInteropDir, kJpegDir, kDirectories };

// Everything one call owns, released together on every path.
struct WriteState {
    TiffDir dirs[kDirectories];
    SmallPreview preview;
    JpegImage jpeg;         // the medium or full JPEG preview, or empty
    uint32_t jpeg_offset;   // where its bytes go; 0 in the sizing pass
    DngLayout layout;
    ThreadPool *pool;
    RawPart image;
    FileLayout file;
    OriginalPart original;  // the source file inside the DNG, or empty
};

void release(WriteState &s) {
    for (TiffDir &d : s.dirs) tiff_dir_free(&d);
    small_preview_free(&s.preview);
    jpeg_image_free(&s.jpeg);
    original_part_free(&s.original);
    raw_part_free(&s.image);
    pool_destroy(s.pool);
    free(s.layout.chunk_offsets);
    free(s.layout.chunk_byte_counts);
}

void too_large(char *message, int size) {
    msg_put(message, size, "Cannot write: the output file would exceed 4GB",
            "出力ファイルが4GBを超えるため書き出せません");
}

// The source's GPS and Interoperability directories, which hold no
// offsets of this file: composed once. 0, or 5 with the message.
int compose_meta_directories(WriteState &s, const WriteInputs *in, char *message, int size) {
    if (compose_meta_gps(in->meta, &s.dirs[kGpsDir]) < 0 ||
        compose_meta_interop(in->meta, &s.dirs[kInteropDir]) < 0) {
        msg_out_of_memory(message, size);
        return 5;
    }
    return 0;
}

// The directories that go into the file: the first three always, the
// others when they hold entries.
bool in_file(const WriteState &s, int k) { return k <= kRawDir || s.dirs[k].count > 0; }

// Composes the directories and places the parts: the directories, the
// small preview, the JPEG preview, the raw part, the embedded original. Strip
// offsets follow from the placement; tile offsets, the digest and the
// original's offset are patched after writing. 0, 5 with the message when a
// tag or a part could not be stored, 4 when too large.
int lay_out(WriteState &s, LibRaw *processor, const DngPlan *plan, const WriteInputs *in,
            char *message, int size) {
    TiffDir *d = s.dirs;
    bool ok = compose_directories(processor, plan, in, &s.layout, &d[kFirstDir], &d[kExifDir],
                                  &d[kRawDir]) == 0;
    if (ok && s.jpeg.data) ok = compose_jpeg_preview(&s.jpeg, s.jpeg_offset, &d[kJpegDir]) == 0;
    ok = ok && compose_links(&d[kFirstDir], &d[kExifDir], &d[kRawDir], &d[kGpsDir],
                             &d[kInteropDir], &d[kJpegDir]) == 0;
    ok = ok && original_part_compose(&s.original, &d[kFirstDir]) == 0;
    if (!ok) {
        msg_out_of_memory(message, size);
        return 5;
    }
    file_layout_init(&s.file);
    for (int k = 0; k < kDirectories; k++)
        if (in_file(s, k)) file_layout_add_directory(&s.file, &d[k]);
    int preview_part = s.file.count;
    file_layout_add_bytes(&s.file, s.preview.pixels,
                          (uint64_t)s.preview.width * s.preview.height * 3);
    int jpeg_part = s.jpeg.data ? s.file.count : -1;
    if (s.jpeg.data) file_layout_add_bytes(&s.file, s.jpeg.data, s.jpeg.size);
    FileStream image = {raw_part_size(&s.image), raw_part_write, raw_part_patch, &s.image};
    file_layout_add_stream(&s.file, &image);
    if (original_part_add(&s.original, &s.file) != 0) {
        msg_out_of_memory(message, size);
        return 5;
    }
    if (file_layout_place(&s.file) != 0) {
        too_large(message, size);
        return 4;
    }
    s.layout.preview_offset = s.file.parts[preview_part].offset;
    if (jpeg_part >= 0) s.jpeg_offset = s.file.parts[jpeg_part].offset;
    const FilePart &data = s.file.parts[file_layout_find(&s.file, FILE_PART_STREAM)];
    if (!s.layout.tiled) {
        uint64_t at = data.offset;
        for (uint32_t i = 0; i < s.layout.chunk_count; i++) {
            s.layout.chunk_offsets[i] = (uint32_t)at;
            at += s.layout.chunk_byte_counts[i];
        }
    }
    return 0;
}

// Where the DNG goes: a path to create exclusively (fd < 0), or the caller's
// open file, which stays the caller's (path then only names it in messages).
struct Target {
    const char *path;
    int fd;
};

// Users delete originals once a DNG is reported: it must be on the disk.
// EINVAL: a descriptor that cannot be synchronised holds no file to lose.
bool on_disk(FILE *out) { return fsync(fileno(out)) == 0 || errno == EINVAL; }

int write_file(WriteState &s, Target t, const WriteInputs *in, char *message, int size) {
    WriteReport *report = in->report;
    const char *output = t.path;
    bool ours = t.fd < 0;
    int fd = !ours ? fcntl(t.fd, F_DUPFD_CLOEXEC, 0)
             : output ? open(output, O_WRONLY | O_CREAT | O_EXCL, 0644)
                      : -1;
    if (fd < 0) {
        if (!msg_open_limit(message, size, errno)) msg_cannot_create(message, size, output);
        return 4;
    }
    FILE *stream = fdopen(fd, "wb");
    if (!stream) {
        // The file is ours and empty: do not leave it behind.
        msg_cannot_create(message, size, output);
        close(fd);
        if (ours) unlink(output);
        return 4;
    }
    // Strips and tiles go out in single fwrite calls of many kilobytes,
    // which stdio passes straight to the file, so its default buffer is enough.
    OutFile out;
    out_init(&out, stream);
    // What a read-back compares the disk's bytes with: every byte as it
    // leaves here, the patches included.
    FileDigest digest;
    const bool digested = report && in->digest_file;
    bool ok = true;
    if (digested) {
        ok = file_digest_init(&digest, file_layout_patchable_end(&s.file)) == 0;
        if (ok) out.digest = &digest;
        else out_fail(&out, OUT_NO_MEMORY);
    }
    ok = ok && file_layout_write(&s.file, &out) == 0;
    if (digested && ok && file_digest_final(&digest, report->file_digest) != 0) {
        out_fail(&out, OUT_NO_MEMORY);
        ok = false;
    }
    if (digested) file_digest_free(&digest);
    ok = ok && fflush(stream) == 0 && !ferror(stream) && on_disk(stream);
    int closed = fclose(stream);
    if (ok && closed == 0) {
        if (report) {
            report->has_file_digest = digested;
            memcpy(report->raw_digest, s.image.digest, sizeof report->raw_digest);
            report->file_bytes = out.position;
            const OrigContainer &original = s.original.value;
            report->has_original = original.length > 0;
            report->original_length = original.length;
            memcpy(report->original_digest, original.digest, sizeof report->original_digest);
        }
        return 0;
    }
    int result = 4;
    if (out.status == OUT_TOO_LARGE) {
        too_large(message, size);
    } else if (out.status == OUT_NO_MEMORY) {
        msg_out_of_memory(message, size);
        result = 5;
    } else {
        msg_write_failed(message, size, output);
    }
    if (ours) unlink(output);
    return result;
}

int run(WriteState &s, LibRaw *processor, const DngPlan *plan, const WriteInputs *in, Target t,
        char *message, int size) {
    int result = in->camera_small
                     ? small_preview_copy(in->camera_small, &s.preview, message, size, in->progress)
                     : small_preview_render(processor, plan, &s.preview, message, size,
                                            in->progress);
    if (result == 0)
        result = in->camera_large
                     ? jpeg_preview_encode(in->camera_large, &s.jpeg, message, size, in->progress)
                     : jpeg_preview_render(processor, plan, in->preview_size, &s.jpeg, message,
                                           size, in->progress);
    if (result == 0) result = compose_meta_directories(s, in, message, size);
    if (result != 0) return result;

    s.layout.tiled = in->compress != 0;
    // Threads only help the image data; a pool that could not be had is one thread.
    s.pool = pool_create(in->threads);
    TileSizes tiles;
    StripSizes strips;
    if (s.layout.tiled ? tile_sizes(plan, &tiles) != 0 : strip_sizes(plan, &strips) != 0) {
        too_large(message, size);
        return 4;
    }
    uint32_t n = s.layout.tiled ? tiles.count : strips.strip_count;
    s.layout.chunk_offsets = static_cast<uint32_t *>(calloc(n, sizeof(uint32_t)));
    s.layout.chunk_byte_counts = static_cast<uint32_t *>(calloc(n, sizeof(uint32_t)));
    if (!s.layout.chunk_offsets || !s.layout.chunk_byte_counts) {
        msg_out_of_memory(message, size);
        return 5;
    }
    result = raw_part_init(&s.image, processor, plan, s.layout.tiled, s.pool,
                             &s.dirs[kFirstDir], &s.dirs[kRawDir], s.layout.chunk_offsets,
                             s.layout.chunk_byte_counts);
    s.image.progress = in->progress;
    if (result != 0) {
        if (result == 5) {
            msg_out_of_memory(message, size);
        } else {
            too_large(message, size);
            result = 4;
        }
        return result;
    }
    s.layout.chunk_count = n;
    if (s.layout.tiled) {
        s.layout.tile_width = tiles.width;
        s.layout.tile_length = tiles.length;
    } else {
        s.layout.rows_per_strip = strips.rows_per_strip;
        for (uint32_t i = 0; i < n; i++) s.layout.chunk_byte_counts[i] = strip_bytes(&strips, i);
    }
    s.layout.preview_width = s.preview.width;
    s.layout.preview_height = s.preview.height;
    s.layout.preview_offset = 0;
    if (in->original) {
        result = original_part_prepare(&s.original, in->original, s.pool, message, size);
        if (result != 0) return result;
    }

    // First pass with zero offsets to learn the sizes, second with the real ones.
    result = lay_out(s, processor, plan, in, message, size);
    if (result == 0) result = lay_out(s, processor, plan, in, message, size);
    if (result != 0) return result;
    return write_file(s, t, in, message, size);
}

}  // namespace

static int write_to(LibRaw *processor, const DngPlan *plan, const WriteInputs *in, Target t,
                    char *message, int size) {
    WriteState s = {};
    for (TiffDir &d : s.dirs) tiff_dir_init(&d);
    original_part_init(&s.original);
    int result = run(s, processor, plan, in, t, message, size);
    release(s);
    return result;
}

int write_dng(LibRaw *processor, const DngPlan *plan, const WriteInputs *in, const char *output,
              char *message, int size) {
    return write_to(processor, plan, in, Target{output, -1}, message, size);
}

int write_dng_fd(LibRaw *processor, const DngPlan *plan, const WriteInputs *in, int fd,
                 const char *name, char *message, int size) {
    return write_to(processor, plan, in, Target{name, fd}, message, size);
}
