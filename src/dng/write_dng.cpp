#include "dng/write_dng.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/message.h"
#include "core/plan.h"
#include "dng/compose.h"
#include "dng/demosaic.h"
#include "dng/preview.h"
#include "dng/strip_layout.h"
#include "dng/tiffw.h"
#include "dng/write_stream.h"

namespace {

// Everything one call owns, released together on every path.
struct WriteState {
    TiffDir dirs[3];
    Preview preview;
    DngLayout layout;
    StripSizes strips;
    uint8_t *strip_buffer;
    DemosaicScratch scratch;  // mode 1 only
};

void release(WriteState &s) {
    for (TiffDir &d : s.dirs) tiffw_free(&d);
    preview_free(&s.preview);
    free(s.layout.strip_offsets);
    free(s.layout.strip_byte_counts);
    free(s.strip_buffer);
    demosaic_scratch_free(&s.scratch);
}

void too_large(char *message, int size) {
    msg_put(message, size, "Cannot write: the output file would exceed 4GB",
            "出力ファイルが4GBを超えるため書き出せません");
}

void cannot_create(char *message, int size, const char *output) {
    msg_put_suffix(message, size, "Cannot create the output file: ",
                   "出力ファイルを作成できません: ", output);
}

void write_failed(char *message, int size, const char *output) {
    msg_put_suffix(message, size, "Write failed (please check free disk space): ",
                   "書き込みに失敗しました(ディスクの空き容量を確認してください): ", output);
}

void out_of_memory(char *message, int size) {
    msg_put(message, size, "Not enough memory", "メモリが足りません");
}

// Composes the directories and places them, the preview and the strips:
// 0, 5 with the message when a tag could not be stored, 4 when too large.
int lay_out(WriteState &s, LibRaw *processor, const DngPlan *plan, const WriteInputs *in,
            char *message, int size) {
    if (compose_directories(processor, plan, in, &s.layout, &s.dirs[0], &s.dirs[1], &s.dirs[2]) !=
        0) {
        out_of_memory(message, size);
        return 5;
    }
    int32_t sizes[3] = {tiffw_size(&s.dirs[0]), tiffw_size(&s.dirs[1]), tiffw_size(&s.dirs[2])};
    uint64_t preview_bytes = (uint64_t)s.preview.width * s.preview.height * 3;
    FileLayout file;
    if (file_layout(sizes, preview_bytes, &s.strips, &file, s.layout.strip_offsets) != 0) {
        too_large(message, size);
        return 4;
    }
    for (int i = 0; i < 3; i++) s.dirs[i].offset = file.dir_offset[i];
    s.layout.preview_offset = file.preview_offset;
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

int write_file(WriteState &s, const LibRaw *processor, const DngPlan *plan, Target t,
               char *message, int size) {
    const char *output = t.path;
    bool ours = t.fd < 0;
    int fd = !ours ? fcntl(t.fd, F_DUPFD_CLOEXEC, 0)
             : output ? open(output, O_WRONLY | O_CREAT | O_EXCL, 0644)
                      : -1;
    if (fd < 0) {
        cannot_create(message, size, output);
        return 4;
    }
    FILE *out = fdopen(fd, "wb");
    if (!out) {
        // The file is ours and empty: do not leave it behind.
        cannot_create(message, size, output);
        close(fd);
        if (ours) unlink(output);
        return 4;
    }
    // Strips go out in single fwrite calls of about 128 KiB, which stdio passes
    // straight to the file, so its default buffer is enough.
    bool ok = dng_write_stream(out, processor, plan, s.dirs, &s.preview, &s.strips,
                               s.strip_buffer, &s.scratch) == 0;
    ok = ok && fflush(out) == 0 && !ferror(out) && on_disk(out);
    int closed = fclose(out);
    if (!ok || closed != 0) {
        write_failed(message, size, output);
        if (ours) unlink(output);
        return 4;
    }
    return 0;
}

int run(WriteState &s, LibRaw *processor, const DngPlan *plan, const WriteInputs *in, Target t,
        char *message, int size) {
    int result = render_preview(processor, plan, &s.preview, message, size);
    if (result != 0) return result;

    if (strip_sizes(plan, &s.strips) != 0) {
        too_large(message, size);
        return 4;
    }
    uint32_t n = s.strips.strip_count;
    s.layout.strip_offsets = static_cast<uint32_t *>(calloc(n, sizeof(uint32_t)));
    s.layout.strip_byte_counts = static_cast<uint32_t *>(malloc(n * sizeof(uint32_t)));
    s.strip_buffer =
        static_cast<uint8_t *>(malloc((size_t)s.strips.rows_per_strip * s.strips.row_bytes));
    bool scratch_ok = plan->mode != 1 || demosaic_scratch_init(&s.scratch, plan->width) == 0;
    if (!s.layout.strip_offsets || !s.layout.strip_byte_counts || !s.strip_buffer || !scratch_ok) {
        out_of_memory(message, size);
        return 5;
    }
    for (uint32_t i = 0; i < n; i++) s.layout.strip_byte_counts[i] = strip_bytes(&s.strips, i);
    s.layout.rows_per_strip = s.strips.rows_per_strip;
    s.layout.strip_count = n;
    s.layout.preview_width = s.preview.width;
    s.layout.preview_height = s.preview.height;
    s.layout.preview_offset = 0;

    // First pass with zero offsets to learn the sizes, second with the real ones.
    result = lay_out(s, processor, plan, in, message, size);
    if (result == 0) result = lay_out(s, processor, plan, in, message, size);
    if (result != 0) return result;
    return write_file(s, processor, plan, t, message, size);
}

}  // namespace

static int write_to(LibRaw *processor, const DngPlan *plan, const WriteInputs *in, Target t,
                    char *message, int size) {
    WriteState s = {};
    for (TiffDir &d : s.dirs) tiffw_init(&d);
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
