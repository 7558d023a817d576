// What the metadata and the JPEG preview cost per file, measured inside one
// process on a real file: LibRaw's opening with and without the metadata
// capture, and the whole DNG written with and without the metadata, with
// -s medium or -s full and without (each pair alternating, so that load
// changes hit both alike; the figure is the median of the pairwise
// differences); the composition of the metadata into directories and the
// rendering and encoding of the JPEG previews alone. Milliseconds of wall
// clock (and of the thread's CPU time for the previews), median of the runs
// with their minimum and maximum. The DNGs go into SCRATCH (default
// /dev/shm), one at a time, each removed after its run.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "convert/camera_preview.h"
#include "convert/classify.h"
#include "convert/open.h"
#include "convert/prepare.h"
#include "convert/progress_stream.h"
#include "core/meta_record.h"
#include "core/plan.h"
#include "dng/compose_meta.h"
#include "dng/write_dng.h"
#include "dng/write_inputs.h"
#include "kalvenor.h"
#include "look/look_source.h"
#include "picture/jpeg_preview.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double cpu_ms() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Figure {
    std::vector<double> ms, cpu;
    void print(const char *what) {
        double lo = *std::min_element(ms.begin(), ms.end()), hi = *std::max_element(ms.begin(), ms.end());
        printf("%s: %.3f ms (min %.3f, max %.3f, %zu runs)", what, median_of(ms), lo, hi, ms.size());
        if (!cpu.empty()) printf("; CPU %.3f ms", median_of(cpu));
        printf("\n");
    }
};

// One opening; the record is filled when asked for.
double timed_open(const char *path, bool capture, int *tags) {
    LookSource look;
    MetaRecord meta;
    meta_record_init(&meta);
    ProgressStream *stream = nullptr;
    int result = 0;
    char message[256];
    Clock::time_point t = Clock::now();
    LibRaw *p = open_raw_file(path, &stream, &look, capture ? &meta : nullptr, &result, message,
                              sizeof message);
    double ms = ms_since(t);
    if (!p) {
        fprintf(stderr, "bench_meta: %s: %s\n", path, message);
        exit(1);
    }
    *tags = meta.tag_count;
    delete p;
    delete stream;
    meta_record_free(&meta);
    return ms;
}

// One whole DNG of the unpacked file, flushed and then removed; the
// previews from the camera's pictures where the conversion takes them.
double timed_write(LibRaw *p, const DngPlan *plan, const char *source, ProgressStream *stream,
                   const MetaRecord *meta, int preview, const std::string &out) {
    WriteInputs in = {source, 0, nullptr, 0};
    in.meta = meta;
    in.preview_size = preview;
    char message[512] = "";
    Clock::time_point t = Clock::now();
    CameraPreviews camera;
    if (camera_previews(p, stream, plan, preview, &camera) != 0) {
        fprintf(stderr, "bench_meta: no memory for the camera's pictures\n");
        exit(1);
    }
    if (camera.small.pixels) in.camera_small = &camera.small;
    if (camera.large.pixels) in.camera_large = &camera.large;
    int rc = write_dng(p, plan, &in, out.c_str(), message, sizeof message);
    camera_previews_free(&camera);
    double ms = ms_since(t);
    unlink(out.c_str());
    if (rc != 0) {
        fprintf(stderr, "bench_meta: cannot write %s: %s\n", out.c_str(), message);
        exit(1);
    }
    return ms;
}

// Writes with a and with b alternately, b first in every other pair; the
// figure is b - a.
Figure pairwise(int runs, const std::function<double()> &a, const std::function<double()> &b) {
    Figure d;
    for (int r = 0; r < runs; r++) {
        double x, y;
        if (r % 2) {
            y = b();
            x = a();
        } else {
            x = a();
            y = b();
        }
        d.ms.push_back(y - x);
    }
    return d;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: bench_meta source [runs [medium|full|both [scratch]]]\n");
        return 1;
    }
    const char *path = argv[1];
    int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 21;
    const char *only = argc > 3 ? argv[3] : "";
    std::string scratch = argc > 4 ? argv[4] : "/dev/shm";
    std::string out = scratch + "/bench_meta." + std::to_string(getpid()) + ".dng";
    kalvenor_set_english(1);

    Figure without, with, difference;
    int tags = 0, ignored = 0;
    timed_open(path, true, &tags);  // warm the page cache
    for (int r = 0; r < runs; r++) {
        double a = r % 2 ? timed_open(path, false, &ignored) : timed_open(path, true, &tags);
        double b = r % 2 ? timed_open(path, true, &tags) : timed_open(path, false, &ignored);
        double w = r % 2 ? b : a, wo = r % 2 ? a : b;
        with.ms.push_back(w);
        without.ms.push_back(wo);
        difference.ms.push_back(w - wo);
    }
    printf("source: %s, %d tags captured\n", path, tags);
    without.print("open without the capture");
    with.print("open with the capture");
    difference.print("capture (with - without, pairwise)");

    // The rest works on one opened, unpacked file.
    LookSource look;
    MetaRecord meta;
    meta_record_init(&meta);
    ProgressStream *stream = nullptr;
    int result = 0;
    char message[256] = "";
    LibRaw *p = open_raw_file(path, &stream, &look, &meta, &result, message, sizeof message);
    DngPlan *plan = new DngPlan();
    memset(plan, 0, sizeof *plan);
    plan->mode = classify_raw(p, message, sizeof message);
    if (plan->mode < 0 || !pick_color_matrices(p, plan) ||
        prepare_plan(p, stream, plan, message, sizeof message) != 0) {
        fprintf(stderr, "bench_meta: %s cannot be converted: %s\n", path, message);
        return 1;
    }
    printf("maker note block: %u bytes\n", meta.private_length);

    Figure compose;
    for (int r = 0; r < runs; r++) {
        TiffDir dirs[4];
        for (TiffDir &d : dirs) tiff_dir_init(&d);
        Clock::time_point t = Clock::now();
        compose_meta_ifd0(&meta, &dirs[0]);
        compose_meta_exif(&meta, &dirs[1]);
        compose_meta_gps(&meta, &dirs[2]);
        compose_meta_interop(&meta, &dirs[3]);
        compose.ms.push_back(ms_since(t));
        for (TiffDir &d : dirs) tiff_dir_free(&d);
    }
    compose.print("compose the metadata (IFD0, EXIF, GPS, Interoperability)");

    auto write = [&](const MetaRecord *m, int preview) {
        return [=, &out]() { return timed_write(p, plan, path, stream, m, preview, out); };
    };
    timed_write(p, plan, path, stream, &meta, KALVENOR_PREVIEW_SMALL, out);  // warm up
    pairwise(runs, write(nullptr, KALVENOR_PREVIEW_SMALL), write(&meta, KALVENOR_PREVIEW_SMALL))
        .print("write the metadata (write with - without, pairwise)");
    for (int size : {KALVENOR_PREVIEW_MEDIUM, KALVENOR_PREVIEW_FULL}) {
        if ((size == KALVENOR_PREVIEW_MEDIUM && !strcmp(only, "full")) ||
            (size == KALVENOR_PREVIEW_FULL && !strcmp(only, "medium")))
            continue;
        int n = size == KALVENOR_PREVIEW_FULL ? std::max(1, runs / 2) : runs;
        pairwise(n, write(&meta, KALVENOR_PREVIEW_SMALL), write(&meta, size))
            .print(size == KALVENOR_PREVIEW_MEDIUM
                       ? "write -s medium (write with - without, pairwise)"
                       : "write -s full (write with - without, pairwise)");
    }

    for (int size : {KALVENOR_PREVIEW_MEDIUM, KALVENOR_PREVIEW_FULL}) {
        if ((size == KALVENOR_PREVIEW_MEDIUM && !strcmp(only, "full")) ||
            (size == KALVENOR_PREVIEW_FULL && !strcmp(only, "medium")))
            continue;
        Figure f;
        JpegImage jpeg = {};
        bool from_camera = false;
        for (int r = 0; r < (size == KALVENOR_PREVIEW_FULL ? std::max(1, runs / 4) : runs); r++) {
            jpeg_image_free(&jpeg);
            Clock::time_point t = Clock::now();
            double c = cpu_ms();
            CameraPreviews camera;
            if (camera_previews(p, stream, plan, size, &camera) != 0) return 1;
            from_camera = camera.large.pixels != nullptr;
            int rc = from_camera ? jpeg_preview_encode(&camera.large, &jpeg, message, sizeof message)
                                 : jpeg_preview_render(p, plan, size, &jpeg, message, sizeof message);
            camera_previews_free(&camera);
            if (rc != 0) {
                fprintf(stderr, "bench_meta: %s\n", message);
                return 1;
            }
            f.cpu.push_back(cpu_ms() - c);
            f.ms.push_back(ms_since(t));
        }
        char what[96];
        snprintf(what, sizeof what, "JPEG preview -s %s (%ux%u, %zu bytes, %s)",
                 size == KALVENOR_PREVIEW_MEDIUM ? "medium" : "full", jpeg.width, jpeg.height,
                 jpeg.size, from_camera ? "the camera's picture" : "rendered");
        f.print(what);
        jpeg_image_free(&jpeg);
        if (!from_camera) continue;
        // The rendering it replaces, in the same run: the reference.
        Figure g;
        for (int r = 0; r < runs; r++) {
            jpeg_image_free(&jpeg);
            Clock::time_point t = Clock::now();
            double c = cpu_ms();
            if (jpeg_preview_render(p, plan, size, &jpeg, message, sizeof message) != 0) return 1;
            g.cpu.push_back(cpu_ms() - c);
            g.ms.push_back(ms_since(t));
        }
        snprintf(what, sizeof what, "JPEG preview -s %s rendered instead (%ux%u)",
                 size == KALVENOR_PREVIEW_MEDIUM ? "medium" : "full", jpeg.width, jpeg.height);
        g.print(what);
        jpeg_image_free(&jpeg);
    }
    delete plan;
    delete p;
    delete stream;
    meta_record_free(&meta);
    return 0;
}
