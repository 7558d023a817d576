// verify_dng: a DNG read back by a LibRaw processor of its own and compared
// with what the writer wrote, before anything may call it done.
#include "convert/verify.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "convert/exception_result.h"
#include "convert/extract_original.h"
#include "convert/original_tags.h"
#include "convert/progress_stream.h"
#include "core/file_digest.h"
#include "core/libraw_compat.h"
#include "core/message.h"
#include "core/pattern_math.h"
#include "core/plan.h"
#include "core/progress.h"
#include "core/raw_view.h"
#include "core/thread_pool.h"
#include "dng/raw_digest.h"
#include "dng/write_report.h"

namespace {

VerifyHook hook_fn = nullptr;
void *hook_context = nullptr;

enum Outcome { kSame = 0, kNotSame, kBytes, kDescription, kUnreadable, kOriginal, kNoMemory };

int fail(Outcome o, char *message, int size) {
    switch (o) {
    case kSame:
        return 0;
    case kNotSame:
        msg_put(message, size, "Verification failed: the DNG does not hold the same image",
                "検証に失敗しました(DNGの画像が元の画像と一致しません)");
        return 4;
    case kBytes:
        msg_put(message, size,
                "Verification failed: the DNG on the disk differs from the bytes written",
                "検証に失敗しました(ディスク上のDNGが書き込んだ内容と異なります)");
        return 4;
    case kDescription:
        msg_put(message, size,
                "Verification failed: the DNG's size, color pattern or levels differ from what "
                "was written",
                "検証に失敗しました(DNGのサイズ、色の配列または黒・白レベルが書き込んだ内容と異な"
                "ります)");
        return 4;
    case kUnreadable:
        msg_put(message, size, "Verification failed: the DNG cannot be read back",
                "検証に失敗しました(書き出したDNGを読み直せません)");
        return 4;
    case kOriginal:
        msg_put(message, size,
                "Verification failed: the original raw file inside the DNG is not the same",
                "検証に失敗しました(DNGに含まれる元のRAWファイルが元のファイルと一致しません)");
        return 4;
    case kNoMemory:
    default:
        msg_put(message, size, "Not enough memory to verify the DNG",
                "DNGを検証するためのメモリが足りません");
        return 5;
    }
}

// Everything one read-back owns, released together.
struct ReadBack {
    int fd = -1;
    ProgressStream *stream = nullptr;
    LibRaw *processor = nullptr;
    ThreadPool *pool = nullptr;

    ~ReadBack() {
        delete processor;  // before the stream it reads through
        delete stream;
        pool_destroy(pool);
        if (fd >= 0) close(fd);
    }
};

// LibRaw's colour of a CFA cell, its second green being green.
int cell_colour(LibRaw *p, int r, int c) {
    int v = p->COLOR(r, c);
    return v == 3 ? 1 : v;
}

// The size, the samples per pixel or CFA pattern, and the levels LibRaw
// read from the raw directory, against the plan the writer wrote them from.
bool same_description(LibRaw *p, const DngPlan *plan) {
    const libraw_data_t &im = p->imgdata;
    const libraw_image_sizes_t &s = im.sizes;
    if (im.idata.dng_version == 0) return false;
    if (s.raw_width != plan->width || s.raw_height != plan->height || s.width != plan->width ||
        s.height != plan->height || s.top_margin != 0 || s.left_margin != 0)
        return false;
    const auto &levels = im.color.dng_levels;
    unsigned br = levels.dng_cblack[4], bc = levels.dng_cblack[5];
    bool pattern = br > 0 && bc > 0;
    if (pattern && (br > 24 || bc > 24)) return false;
    // The level LibRaw gives a cell: the DNG's one level, the cell's
    // colour's (or, linear, the sample's), and the repeated pattern's.
    auto level = [&](int r, int c, int k) {
        uint32_t v = levels.dng_black + levels.dng_cblack[k & 3];
        if (pattern) v += levels.dng_cblack[6 + (r % br) * bc + (c % bc)];
        return v;
    };
    if (plan->mode == 1) {
        // Three samples per pixel, each with black 0 and the same white.
        uint32_t white = plan->white - plan_min_black(plan);
        if (im.idata.filters != 0 || im.idata.colors != 3) return false;
        for (int k = 0; k < 3; k++)
            if (levels.dng_whitelevel[k] != white) return false;
        for (unsigned r = 0; r < (pattern ? br : 1); r++)
            for (unsigned c = 0; c < (pattern ? bc : 1); c++)
                for (int k = 0; k < 3; k++)
                    if (level((int)r, (int)c, k) != 0) return false;
        return true;
    }
    if (plan->cfa_rows == 6 && plan->cfa_cols == 6) {
        if (im.idata.filters != 9) return false;
        for (int r = 0; r < 6; r++)
            for (int c = 0; c < 6; c++)
                if (cell_colour(p, r, c) != plan->cfa[r][c]) return false;
    } else {
        if (im.idata.filters < 1000 || plan->cfa_rows < 1 || plan->cfa_rows > 8 ||
            plan->cfa_cols != 2)
            return false;
        // LibRaw's pattern repeats every 8 rows and 2 columns.
        for (int r = 0; r < 8; r++)
            for (int c = 0; c < 2; c++)
                if (cell_colour(p, r, c) != plan->cfa[r % plan->cfa_rows][c]) return false;
    }
    if (levels.dng_whitelevel[0] != plan->white) return false;
    if (plan->black_rows < 1 || plan->black_cols < 1 || plan->black_rows > 24 ||
        plan->black_cols > 24)
        return false;
    // Every cell of both repeats, should LibRaw's differ from the plan's.
    const int rows = pattern_lcm(plan->black_rows, pattern ? (int)br : 1);
    const int cols = pattern_lcm(plan->black_cols, pattern ? (int)bc : 1);
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < cols; c++)
            if (level(r, c, p->COLOR(r, c)) != plan_black(plan, r, c)) return false;
    return true;
}

// The unpacked samples as a view of the visible image, and the planes per
// pixel; false when LibRaw holds no image of the kind written.
bool unpacked_view(const LibRaw *p, const DngPlan *plan, SampleView *view, int *planes) {
    const libraw_rawdata_t &raw = p->imgdata.rawdata;
    const libraw_image_sizes_t &s = p->imgdata.sizes;
    if (plan->mode == 0) {
        if (!raw.raw_image || s.raw_pitch < 2 * (unsigned)plan->width) return false;
        RawView v = raw_view_of(p);
        *view = SampleView{v.origin, (ptrdiff_t)v.pitch, 1, 0};
        *planes = 1;
        return true;
    }
    const uint16_t *origin = nullptr;
    int step = 0;
    if (raw.color4_image) {
        origin = raw.color4_image[0];
        step = 4;
    } else if (raw.color3_image) {
        origin = raw.color3_image[0];
        step = 3;
    }
    if (!origin || s.raw_pitch < 2u * step * (unsigned)plan->width) return false;
    *view = SampleView{origin, (ptrdiff_t)(s.raw_pitch / 2), step, 0};
    *planes = 3;
    return true;
}

Outcome libraw_outcome(int code) {
    if (code == LIBRAW_UNSUFFICIENT_MEMORY || code == LIBRAW_TOO_BIG) return kNoMemory;
    return kUnreadable;
}

// Compares what the original inflates to with the source file, in order.
struct SourceCompare {
    int fd;
    uint8_t *buffer;
    bool differs;
};

int compare_sink(void *context, const void *data, size_t n) {
    SourceCompare *c = static_cast<SourceCompare *>(context);
    const uint8_t *p = static_cast<const uint8_t *>(data);
    while (n > 0 && !c->differs) {
        size_t want = n < ORIG_BLOCK_BYTES ? n : ORIG_BLOCK_BYTES;
        size_t got = 0;
        while (got < want) {
            ssize_t r = read(c->fd, c->buffer + got, want - got);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            got += (size_t)r;
        }
        if (got < want || memcmp(c->buffer, p, want) != 0) c->differs = true;
        p += want;
        n -= want;
    }
    // Going on would only cost time: the answer is known.
    return c->differs ? -1 : 0;
}

int discard_sink(void *, const void *, size_t) { return 0; }

// The embedded original: where the report puts it, intact, and the source's
// bytes exactly when the source is given.
Outcome check_original(const ReadBack &b, uint64_t file_size, const OriginalTags &tags,
                       const VerifyExpect *e, int from, int to) {
    const WriteReport *w = e->report;
    if (w->has_original) {
        if (!tags.has_data || !tags.has_digest || tags.data_length != w->original_length ||
            memcmp(tags.digest, w->original_digest, 16) != 0)
            return kOriginal;
    }
    SourceCompare c = {-1, nullptr, false};
    if (e->source) {
        c.fd = open(e->source, O_RDONLY | O_CLOEXEC);
        if (c.fd < 0) return kOriginal;
        c.buffer = static_cast<uint8_t *>(malloc(ORIG_BLOCK_BYTES));
        if (!c.buffer) {
            close(c.fd);
            return kNoMemory;
        }
    }
    uint32_t fork_length = 0;
    int st = extract_original_check(b.fd, file_size, &tags, from, to,
                                    e->source ? compare_sink : discard_sink, &c, &fork_length,
                                    e->progress);
    Outcome o = st == ORIG_OK ? kSame : st == ORIG_NO_MEMORY ? kNoMemory : kOriginal;
    if (o == kSame && e->source) {
        // Nothing of the source may be left over.
        struct stat st_source;
        if (fstat(c.fd, &st_source) != 0 || (uint64_t)st_source.st_size != fork_length ||
            lseek(c.fd, 0, SEEK_CUR) != (off_t)fork_length)
            o = kOriginal;
    }
    free(c.buffer);
    if (c.fd >= 0) close(c.fd);
    return o;
}

// The file's cached pages dropped (they are clean after the writer's fsync),
// so that what the read-back reads comes from the device where the system
// lets it, and read ahead again at once, so that the device's read runs
// while LibRaw decodes rather than after it.
void from_the_device(int fd) {
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    posix_fadvise(fd, 0, 0, POSIX_FADV_WILLNEED);
}

// Every byte of the file against the writer's digest of what it wrote.
Outcome check_bytes(int fd, const WriteReport *w) {
    if (!w->has_file_digest) return kSame;
    uint8_t digest[16];
    int r = file_digest_of_fd(fd, w->file_bytes, digest);
    if (r == -2) return kNoMemory;
    if (r != 0) return kUnreadable;
    return memcmp(digest, w->file_digest, 16) == 0 ? kSame : kBytes;
}

Outcome read_back(const char *path, const VerifyExpect *e) {
    const DngPlan *plan = e->plan;
    const WriteReport *w = e->report;
    const int write_end = e->progress ? e->progress->write_end : 1000;
    const int from = write_end, span = 1000 - write_end;
    report_progress(e->progress, from, 1000);

    ReadBack b;
    b.fd = path ? open(path, O_RDONLY | O_CLOEXEC) : -1;
    struct stat st;
    if (b.fd < 0 || fstat(b.fd, &st) != 0 || !S_ISREG(st.st_mode)) return kUnreadable;
    // A file cut short or grown by the disk is not the file written.
    if ((uint64_t)st.st_size != w->file_bytes) return kNotSame;
    const uint64_t file_size = (uint64_t)st.st_size;
    if (w->has_file_digest) from_the_device(b.fd);
    OriginalTags tags;
    int tr = original_tags_read(b.fd, file_size, &tags);
    if (tr == TAGS_NO_MEMORY) return kNoMemory;
    if (tr != TAGS_OK) return kUnreadable;
    if (!tags.has_raw_digest || memcmp(tags.raw_digest, w->raw_digest, 16) != 0) return kNotSame;
    const bool original = w->has_original || tags.has_data;

    b.processor = new (std::nothrow) LibRaw(0);
    if (!b.processor) return kNoMemory;
    b.stream = new (std::nothrow) ProgressStream(path);
    if (!b.stream) return kNoMemory;
    if (!b.stream->valid()) return kUnreadable;
    int code = b.processor->open_datastream(b.stream);
    if (code != 0) return libraw_outcome(code);
    if (!same_description(b.processor, plan)) return kDescription;

    // Reading is most of the read-back; the digest and the original follow.
    const int read_to = from + span * (original ? 6 : 8) / 10;
    const int digest_to = from + span * (original ? 7 : 10) / 10;
    progress_stream_arm_range(b.stream, from, read_to, 1000);
    code = b.processor->unpack();
    progress_stream_disarm(b.stream);
    if (progress_stream_failed(b.stream)) return kUnreadable;
    if (code != 0) return libraw_outcome(code);
    if (b.processor->error_count() != 0 || progress_stream_overran(b.stream)) return kNotSame;

    SampleView view;
    int planes = 0;
    if (!unpacked_view(b.processor, plan, &view, &planes)) return kNotSame;
    b.pool = pool_create(e->threads);
    uint8_t digest[16];
    if (raw_digest_image(&view, plan->width, plan->height, planes, b.pool, digest) != 0)
        return kNoMemory;
    if (memcmp(digest, w->raw_digest, 16) != 0) return kNotSame;
    report_progress(e->progress, digest_to, 1000);
    // The image is checked; what LibRaw holds is no longer needed.
    delete b.processor;
    b.processor = nullptr;

    if (original) {
        Outcome o = check_original(b, file_size, tags, e, digest_to, from + span * 99 / 100);
        if (o != kSame) return o;
    }
    // Last, so that a fault the decode explains is named for what it spoils.
    Outcome bytes = check_bytes(b.fd, w);
    if (bytes != kSame) return bytes;
    report_progress(e->progress, 1000, 1000);
    return kSame;
}

}  // namespace

void verify_fd_path(int fd, char *out, size_t out_size) {
    snprintf(out, out_size, "/proc/self/fd/%d", fd);
}

void verify_set_hook(VerifyHook hook, void *context) {
    hook_fn = hook;
    hook_context = context;
}

int verify_dng(const char *path, const VerifyExpect *expect, char *message, int size) {
    if (hook_fn) hook_fn(path, hook_context);
    return fail(read_back(path, expect), message, size);
}

int verify_written(const char *path, int fd, const VerifyExpect *expect, char *message, int size) {
    char fd_path[32];
    if (fd >= 0) verify_fd_path(fd, fd_path, sizeof fd_path);
    int result;
    try {
        result = verify_dng(fd >= 0 ? fd_path : path, expect, message, size);
    } catch (...) {
        // LibRaw's constructor, for one, throws when memory runs out.
        result = exception_result(message, size);
    }
    if (result != 0 && fd < 0 && path) unlink(path);
    return result;
}
