// write_dng end to end: synthetic images of both modes and real samples,
// checked by an independent TIFF walk, by LibRaw re-opening the DNG and by
// the DNG SDK's validator, exiftool and Debian's LibRaw tools; and every
// failure path.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "convert/classify.h"
#include "core/plan.h"
#include "core/write_inputs.h"
#include "dng/demosaic.h"
#include "dng/raw_view.h"
#include "dng/write_dng.h"
#include "dng/write_stream.h"
#include "dng_fixture.h"
#include "dng_readers.h"
#include "kalvenor.h"
#include "test_env.h"
#include "tiff_reader.h"

// convert/progress.h cannot share a unit with LibRaw's header (both name
// progress_callback); the one call needed here.
void progress_begin_conversion(void);

namespace {

// ---- The files written, walked with the test-side TIFF reader. ----

struct Directory {
    uint32_t offset = 0, end = 0;
    std::map<uint16_t, std::vector<uint32_t>> nums;  // SHORT/LONG values, rational words
    uint32_t num(uint16_t tag, size_t i = 0) const {
        auto it = nums.find(tag);
        if (it == nums.end() || i >= it->second.size()) {
            ADD_FAILURE() << "no value " << i << " of tag " << tag;
            return 0;
        }
        return it->second[i];
    }
};

// Reads one directory and checks its own layout: sorted tags, out-of-line
// values right behind it in tag order at even offsets, next offset 0.
Directory read_directory(const ReadTiff &file, uint32_t offset) {
    Directory d;
    d.offset = offset;
    ReadIfd ifd;
    std::string error;
    EXPECT_TRUE(tiffr_read_ifd(file, offset, &ifd, &error)) << error;
    EXPECT_EQ(ifd.next, 0u) << "next directory offset";
    uint32_t cursor = offset + 6 + 12 * (uint32_t)ifd.entries.size();
    int previous = -1;
    for (const ReadEntry &e : ifd.entries) {
        EXPECT_GT((int)e.tag, previous) << "tags not ascending at " << e.tag;
        previous = e.tag;
        if (e.out_of_line) {
            EXPECT_EQ(e.value_offset, cursor) << "value of tag " << e.tag << " not in place";
            EXPECT_EQ(e.value_offset % 2, 0u) << "odd value offset of tag " << e.tag;
            cursor += (uint32_t)e.bytes.size() + (e.bytes.size() & 1);
        }
        std::vector<uint32_t> &v = d.nums[e.tag];
        if (e.type == 5 || e.type == 10) {
            for (auto &q : tiffr_rationals(file, &e)) {
                v.push_back((uint32_t)q.first);
                v.push_back((uint32_t)q.second);
            }
        } else {
            v = tiffr_uints(file, &e);
        }
    }
    d.end = cursor;
    return d;
}

struct DngFile {
    std::string bytes;
    Directory ifd0, exif, raw;
};

// Walks the whole file: header, three directories back to back, preview
// with its pad byte, strips without gaps, nothing after the last strip.
DngFile walk(const std::string &path) {
    DngFile w;
    ReadTiff file;
    std::string error;
    EXPECT_TRUE(tiffr_load(path, &file, &error)) << error;
    w.bytes = file.data;
    const std::string &f = w.bytes;
    if (f.size() < 8) return w;
    EXPECT_EQ(f.substr(0, 8), std::string("MM\0\x2a\0\0\0\x08", 8));
    w.ifd0 = read_directory(file, 8);
    EXPECT_EQ(w.ifd0.num(34665), w.ifd0.end) << "EXIF directory follows the first";
    w.exif = read_directory(file, w.ifd0.end);
    EXPECT_EQ(w.ifd0.num(330), w.exif.end) << "raw directory follows EXIF";
    w.raw = read_directory(file, w.exif.end);
    uint32_t preview = w.ifd0.num(273);
    uint32_t preview_bytes = w.ifd0.num(279);
    EXPECT_EQ(preview, w.raw.end);
    EXPECT_EQ(preview_bytes, w.ifd0.num(256) * w.ifd0.num(257) * 3);
    uint32_t position = preview + preview_bytes;
    if (preview_bytes & 1) {
        EXPECT_EQ(f.at(position), '\0') << "pad byte";
        position++;
    }
    const std::vector<uint32_t> &offsets = w.raw.nums[273];
    const std::vector<uint32_t> &counts = w.raw.nums[279];
    EXPECT_EQ(offsets.size(), counts.size());
    for (size_t i = 0; i < offsets.size() && i < counts.size(); i++) {
        EXPECT_EQ(offsets[i], position) << "strip " << i;
        position += counts[i];
    }
    EXPECT_EQ(position, f.size()) << "the file ends with the last strip";
    return w;
}

// ---- Sources: a synthetic image in a hand-set LibRaw, or a real file. ----

struct Source {
    std::unique_ptr<LibRaw> raw{new LibRaw(0)};
    std::vector<uint16_t> samples;  // synthetic only
    DngPlan plan = {};
    Source() {}
    Source(const Source &) = delete;
    ~Source() {
        if (!samples.empty()) raw->imgdata.rawdata.raw_image = nullptr;
    }
    uint16_t sample(int y, int x) const { return raw_sample(raw_view_of(raw.get()), y, x); }
};

void common_metadata(Source &s) {
    libraw_data_t &im = s.raw->imgdata;
    strcpy(im.idata.make, "Canon");
    strcpy(im.idata.model, "EOS Synthetic");
    im.sizes.pixel_aspect = 1;
    im.other.shutter = 0.004f;
    im.other.aperture = 5.6f;
    im.other.iso_speed = 200;
    im.other.focal_len = 35;
    im.other.timestamp = 1700000000;
    for (int k = 0; k < 3; k++) im.color.rgb_cam[k][k] = 1;
    DngPlan &p = s.plan;
    p.white = 16383;
    p.matrix_count = 2;
    const double m[9] = {0.6722, -0.0635, -0.0963, -0.4287, 1.246, 0.2028, -0.0908, 0.2162, 0.5668};
    for (int k = 0; k < 9; k++) p.matrix[0][k] = p.matrix[1][k] = m[k];
    p.illuminant[0] = 17;
    p.illuminant[1] = 21;
    p.has_neutral = 1;
    const float mul[3] = {2.0f, 1.0f, 1.5f};
    for (int k = 0; k < 3; k++) {
        p.preview_mul[k] = mul[k];
        p.neutral[k] = 1.0 / mul[k];
    }
}

// width x height visible inside margins, samples from a fixed formula.
void synthetic(Source &s, int mode, int width, int height, int top, int left) {
    common_metadata(s);
    libraw_data_t &im = s.raw->imgdata;
    int raw_width = width + left + 3, raw_height = height + top + 2;
    s.samples.resize((size_t)raw_width * raw_height);
    for (size_t i = 0; i < s.samples.size(); i++) s.samples[i] = (uint16_t)((i * 2654435761u >> 8) % 16000);
    s.samples[(size_t)top * raw_width + left] = 0x1234;  // Sample(0, 0)
    im.rawdata.raw_image = s.samples.data();
    im.sizes.raw_width = (ushort)raw_width;
    im.sizes.raw_height = (ushort)raw_height;
    im.sizes.raw_pitch = raw_width * 2;
    im.sizes.top_margin = (ushort)top;
    im.sizes.left_margin = (ushort)left;
    im.sizes.width = (ushort)width;
    im.sizes.height = (ushort)height;
    DngPlan &p = s.plan;
    p.mode = mode;
    p.width = width;
    p.height = height;
    if (mode == 0) {
        p.cfa_rows = p.cfa_cols = 2;
        const uint8_t rggb[4] = {0, 1, 1, 2};
        for (int i = 0; i < 4; i++) p.cfa[i / 2][i % 2] = rggb[i];
        p.black_rows = 2;
        p.black_cols = 2;
        const uint32_t black[4] = {1020, 1024, 1024, 1028};
        memcpy(p.black, black, sizeof black);
    } else {
        // A six-by-six pattern with every colour in every 3x3 window.
        static const char *rows[6] = {"GGRGGB", "GGBGGR", "BRGRBG", "GGBGGR", "GGRGGB", "RBGBRG"};
        p.cfa_rows = p.cfa_cols = 6;
        for (int r = 0; r < 6; r++)
            for (int c = 0; c < 6; c++)
                p.cfa[r][c] = rows[r][c] == 'R' ? 0 : rows[r][c] == 'G' ? 1 : 2;
        p.black_rows = p.black_cols = 1;
        p.black[0] = 1024;
        build_neighbour_tables(&p);
    }
}

int lcm(int a, int b) {
    int x = a, y = b;
    while (y) { int t = x % y; x = y; y = t; }
    return a / x * b;
}

// A file unpacked by LibRaw, with the plan filled from its fields: Bayer
// patterns of 2, 4 or 8 rows (mode 0) or the six-by-six one (mode 1), black
// levels per colour plus LibRaw's black pattern.
bool from_libraw(Source &s, const std::string &path) {
    if (s.raw->open_file(path.c_str()) != 0 || s.raw->unpack() != 0) return false;
    libraw_data_t &im = s.raw->imgdata;
    if (!im.rawdata.raw_image || im.idata.filters == 0) return false;
    DngPlan &p = s.plan;
    p.width = im.sizes.width;
    p.height = im.sizes.height;
    p.mode = im.idata.filters == 9 ? 1 : 0;
    if (p.mode == 1) {
        p.cfa_rows = p.cfa_cols = 6;
    } else {
        p.cfa_cols = 2;
        p.cfa_rows = 8;
        for (int rows : {4, 2}) {
            bool repeats = true;
            for (int r = 0; r < 8; r++)
                for (int c = 0; c < 2; c++) repeats &= s.raw->COLOR(r, c) == s.raw->COLOR(r % rows, c);
            if (repeats) p.cfa_rows = rows;
        }
    }
    for (int r = 0; r < p.cfa_rows; r++)
        for (int c = 0; c < p.cfa_cols; c++) {
            int colour = s.raw->COLOR(r, c);
            p.cfa[r][c] = (uint8_t)(colour == 3 ? 1 : colour);
        }
    unsigned br = im.color.cblack[4], bc = im.color.cblack[5];
    bool pattern = br > 0 && bc > 0 && br * bc <= 4096 - 6;
    p.black_rows = pattern ? lcm(p.cfa_rows, (int)br) : p.cfa_rows;
    p.black_cols = pattern ? lcm(p.cfa_cols, (int)bc) : p.cfa_cols;
    if (p.black_rows > 24 || p.black_cols > 24) return false;
    for (int r = 0; r < p.black_rows; r++)
        for (int c = 0; c < p.black_cols; c++) {
            int colour = s.raw->COLOR(r, c);
            uint32_t b = im.color.black + im.color.cblack[colour];
            if (pattern) b += im.color.cblack[6 + (r % br) * bc + (c % bc)];
            p.black[r * p.black_cols + c] = b;
        }
    p.white = im.color.maximum;
    // A DNG source's own matrices, as the product picks them.
    if (!pick_color_matrices(s.raw.get(), &p)) return false;
    float g = im.color.cam_mul[1] > 0 ? im.color.cam_mul[1] : 1;
    for (int k = 0; k < 3; k++) {
        float m = im.color.cam_mul[k] > 0 ? im.color.cam_mul[k] / g : 1;
        p.preview_mul[k] = m;
        p.neutral[k] = 1.0 / m;
    }
    p.has_neutral = 1;
    if (p.mode == 1) build_neighbour_tables(&p);
    return true;
}

// ---- Checks. ----

std::vector<int> reports;
void record_progress(int progress, int) { reports.push_back(progress); }

int convert(Source &s, const std::string &out, char *message = nullptr, int size = 0) {
    reports.clear();
    progress_begin_conversion();
    reports.clear();
    WriteInputs in = {"/some/where/SOURCE.RAW", 0, nullptr, 0};
    return write_dng(s.raw.get(), &s.plan, &in, out.c_str(), message, size);
}

// Strips hold Sample(y, x) big-endian in mode 0, demosaic_row in mode 1.
void check_strips(const DngFile &w, const Source &s) {
    const DngPlan &p = s.plan;
    uint32_t b = (p.mode == 1 ? 6 : 2) * p.width;
    uint32_t start = w.raw.num(273, 0);
    ASSERT_EQ(w.bytes.size() - start, (size_t)b * p.height);
    std::vector<uint8_t> row(b);
    for (int y = 0; y < p.height; y++) {
        const unsigned char *got = reinterpret_cast<const unsigned char *>(w.bytes.data()) + start + (size_t)y * b;
        if (p.mode == 1) {
            demosaic_row(s.raw.get(), &p, nullptr, y, row.data());
        } else {
            for (int x = 0; x < p.width; x++) {
                row[2 * x] = (uint8_t)(s.sample(y, x) >> 8);
                row[2 * x + 1] = (uint8_t)s.sample(y, x);
            }
        }
        ASSERT_EQ(memcmp(got, row.data(), b), 0) << "row " << y;
    }
}

// LibRaw reads back the samples and the description.
void check_libraw_reads(const std::string &path, const Source &s) {
    const DngPlan &p = s.plan;
    std::unique_ptr<LibRaw> back(new LibRaw(0));
    ASSERT_EQ(back->open_file(path.c_str()), 0);
    ASSERT_EQ(back->unpack(), 0);
    const libraw_data_t &im = back->imgdata;
    ASSERT_EQ(im.sizes.width, p.width);
    ASSERT_EQ(im.sizes.height, p.height);
    EXPECT_NE(im.idata.dng_version, 0u);
    if (p.mode == 0) {
        RawView v = raw_view_of(back.get());
        size_t differ = 0;
        for (int y = 0; y < p.height; y++)
            for (int x = 0; x < p.width; x++) differ += raw_sample(v, y, x) != s.sample(y, x);
        EXPECT_EQ(differ, 0u) << "samples differ";
        for (int r = 0; r < p.cfa_rows; r++)
            for (int c = 0; c < p.cfa_cols; c++) {
                int colour = back->COLOR(r, c);
                EXPECT_EQ(colour == 3 ? 1 : colour, p.cfa[r][c]);
            }
        EXPECT_EQ(im.color.dng_levels.dng_cblack[4], (unsigned)p.black_rows);
        EXPECT_EQ(im.color.dng_levels.dng_cblack[5], (unsigned)p.black_cols);
        for (int i = 0; i < p.black_rows * p.black_cols; i++)
            EXPECT_EQ(im.color.dng_levels.dng_cblack[6 + i], p.black[i]) << i;
        EXPECT_EQ(im.color.dng_levels.dng_whitelevel[0], p.white);
    } else {
        // LibRaw keeps a linear DNG as four 16-bit values per pixel.
        EXPECT_EQ(im.idata.filters, 0u);
        ASSERT_NE(im.rawdata.color4_image, nullptr);
        size_t pitch = im.sizes.raw_pitch / 8, differ = 0;
        std::vector<uint8_t> row(6 * (size_t)p.width);
        for (int y = 0; y < p.height; y++) {
            demosaic_row(s.raw.get(), &p, nullptr, y, row.data());
            const ushort(*px)[4] = im.rawdata.color4_image +
                                   (size_t)(im.sizes.top_margin + y) * pitch + im.sizes.left_margin;
            for (int x = 0; x < p.width; x++)
                for (int k = 0; k < 3; k++)
                    differ += px[x][k] != (row[6 * x + 2 * k] << 8 | row[6 * x + 2 * k + 1]);
        }
        EXPECT_EQ(differ, 0u) << "linear samples differ";
        uint32_t lowest = p.black[0];
        for (int i = 1; i < p.black_rows * p.black_cols; i++) lowest = std::min(lowest, p.black[i]);
        EXPECT_EQ(im.color.dng_levels.dng_whitelevel[0], p.white - lowest);
    }
    for (int i = 0; i < p.matrix_count; i++) {
        EXPECT_EQ(im.color.dng_color[i].illuminant, p.illuminant[i]);
        for (int k = 0; k < 9; k++)
            EXPECT_NEAR(im.color.dng_color[i].colormatrix[k / 3][k % 3], p.matrix[i][k], 1e-4);
    }
    for (int k = 0; k < 3; k++) EXPECT_NEAR(im.color.dng_levels.asshotneutral[k], p.neutral[k], 1e-5);
}

void check_progress(const DngFile &w) {
    ASSERT_FALSE(reports.empty());
    for (size_t i = 1; i < reports.size(); i++) EXPECT_GE(reports[i], reports[i - 1] + 10);
    size_t n = w.raw.nums.at(273).size();
    if (reports.size() >= 2 && reports[reports.size() - 2] <= 990 && n > 0) {
        EXPECT_EQ(reports.back(), 1000);
    }
}

struct ProgressOn {
    ProgressOn() { kalvenor_set_progress(record_progress); }
    ~ProgressOn() { kalvenor_set_progress(nullptr); }
};

}  // namespace

TEST(WriteDng, SyntheticBothModes) {
    struct Case { int mode, width, height; } cases[] = {
        {0, 503, 331},  // odd preview byte count: 251 x 165 x 3
        {1, 22000, 96},   // rows above 131072 bytes: one row per strip
        {1, 124, 90},
    };
    ProgressOn progress;
    kalvenor_set_english(1);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " " << c.width << "x" << c.height);
        Source s;
        synthetic(s, c.mode, c.width, c.height, 3, 5);
        TempDir dir;
        std::string out = dir.file("out.dng");
        char message[512] = "";
        ASSERT_EQ(convert(s, out, message, sizeof message), 0) << message;
        DngFile w = walk(out);
        EXPECT_EQ(w.raw.num(256), (uint32_t)c.width);
        if (c.width == 503) {
            EXPECT_EQ(w.ifd0.num(279), 251u * 165 * 3);  // odd: a pad byte follows
        }
        EXPECT_EQ(w.raw.num(262), c.mode == 1 ? 34892u : 32803u);
        if (c.mode == 0) {
            EXPECT_EQ(w.bytes.substr(w.raw.num(273), 2), "\x12\x34");
        }
        check_strips(w, s);
        check_progress(w);
        check_libraw_reads(out, s);
        expect_readers_accept(out);
    }
}

TEST(WriteDng, RealSamples) {
    std::vector<std::string> paths;
    for (const char *name : {"hb_RAW_NIKON_D1.NEF", "imagemeta_CRW.CRW", "tinydng_colorchart.dng"})
        if (!sample_path(name).empty()) paths.push_back(sample_path(name));
    if (file_exists("/usr/share/doc/rawtran/IMG_5952.CR2"))
        paths.push_back("/usr/share/doc/rawtran/IMG_5952.CR2");
    if (paths.empty()) GTEST_SKIP() << "no real samples available";
    for (const std::string &path : paths) {
        SCOPED_TRACE(path);
        Source s;
        ASSERT_TRUE(from_libraw(s, path));
        TempDir dir;
        std::string out = dir.file("out.dng");
        char message[512] = "";
        ASSERT_EQ(convert(s, out, message, sizeof message), 0) << message;
        DngFile w = walk(out);
        check_strips(w, s);
        check_libraw_reads(out, s);
        expect_readers_accept(out);
    }
}

TEST(WriteDng, FromFixtureFiles) {
    FixtureSpec black_pattern;
    black_pattern.width = 130;
    black_pattern.height = 70;
    black_pattern.black_rows = black_pattern.black_cols = 2;
    black_pattern.black = {510, 512, 514, 516};
    FixtureSpec linear = fixture_xtrans_spec();
    linear.black = {256};
    struct Case { const char *name; FixtureSpec spec; int mode; } cases[] = {
        {"bayer 2x2 black pattern", black_pattern, 0},
        {"bayer 4 rows", fixture_cfa_rows_spec(4), 0},
        {"bayer 8 rows", fixture_cfa_rows_spec(8), 0},
        {"six-by-six", linear, 1},
    };
    ProgressOn progress;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_TRUE(fixture_write(dir.file("source.dng"), c.spec));
        Source s;
        ASSERT_TRUE(from_libraw(s, dir.file("source.dng")));
        ASSERT_EQ(s.plan.mode, c.mode);
        ASSERT_EQ(s.plan.cfa_rows, c.spec.cfa_rows);
        std::string out = dir.file("out.dng");
        char message[512] = "";
        ASSERT_EQ(convert(s, out, message, sizeof message), 0) << message;
        DngFile w = walk(out);
        check_strips(w, s);
        check_progress(w);
        check_libraw_reads(out, s);
        expect_readers_accept(out);
    }
}

TEST(WriteDng, ExistingOutputIsLeftAlone) {
    Source s;
    synthetic(s, 0, 64, 64, 0, 0);
    TempDir dir;
    std::string out = dir.file("taken.dng");
    ASSERT_TRUE(write_file(out, "keep me"));
    struct Case { int english; const char *text; } cases[] = {
        {1, "Cannot create the output file: "}, {0, "出力ファイルを作成できません: "}};
    for (const Case &c : cases) {
        kalvenor_set_english(c.english);
        char message[512] = "";
        EXPECT_EQ(convert(s, out, message, sizeof message), 4);
        EXPECT_EQ(std::string(message), c.text + out);
        EXPECT_EQ(read_file(out), "keep me");
    }
    kalvenor_set_english(1);
    // The message rule: nothing written to a null or empty buffer, cut to size - 1.
    EXPECT_EQ(convert(s, out, nullptr, 512), 4);
    char untouched[8] = "xxxxxxx";
    EXPECT_EQ(convert(s, out, untouched, 0), 4);
    EXPECT_STREQ(untouched, "xxxxxxx");
    EXPECT_EQ(convert(s, out, untouched, 5), 4);
    EXPECT_STREQ(untouched, "Cann");
    EXPECT_EQ(read_file(out), "keep me");
}

namespace {

struct ChildResult {
    int result = -1;
    std::string message;
};

// Runs write_dng in a forked child after limit(); the result and message
// come back through a pipe.
template <typename Limit>
ChildResult in_child(Source &s, const std::string &out, Limit limit) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        limit();
        char message[512] = "";
        WriteInputs in = {"SOURCE.RAW", 0, nullptr, 0};
        int result = write_dng(s.raw.get(), &s.plan, &in, out.c_str(), message, sizeof message);
        char reply[600];
        int n = snprintf(reply, sizeof reply, "%d %s", result, message);
        if (write(fds[1], reply, (size_t)n) != n) _exit(2);
        _exit(0);
    }
    close(fds[1]);
    std::string reply;
    char buffer[256];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) reply.append(buffer, (size_t)n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ChildResult r;
    size_t blank = reply.find(' ');
    if (blank != std::string::npos) {
        r.result = atoi(reply.substr(0, blank).c_str());
        r.message = reply.substr(blank + 1);
    }
    return r;
}

}  // namespace

TEST(WriteDng, WriteFailingMidwayRemovesTheFile) {
    kalvenor_set_english(1);
    Source s;
    synthetic(s, 0, 600, 400, 2, 2);  // about 480 KB of strips
    TempDir dir;
    std::string out = dir.file("full.dng");
    ChildResult r = in_child(s, out, [] {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {200000, 200000};
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_EQ(r.result, 4);
    EXPECT_EQ(r.message, "Write failed (please check free disk space): " + out);
    EXPECT_FALSE(file_exists(out));
    EXPECT_TRUE(list_dir(dir.path()).empty());
}

TEST(WriteDng, OutOfMemoryLeavesNothing) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit does not mix with AddressSanitizer";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "an address-space limit does not mix with AddressSanitizer";
#endif
#endif
    kalvenor_set_english(1);
    Source s;
    // Linear rows of 131076 bytes: the strip buffer is one row, the preview
    // 242 x 1 pixels.
    synthetic(s, 1, 21846, 90, 0, 0);
    TempDir dir;
    std::string out = dir.file("oom.dng");
    ChildResult r = in_child(s, out, [] {
        // No new mappings, then use up the heap and give back 64 KiB: small
        // allocations still succeed, the strip buffer cannot.
        size_t limit = address_space_in_use();
        struct rlimit l = {limit, limit};
        setrlimit(RLIMIT_AS, &l);
        void *last[16] = {};
        size_t n = 0;
        while (void *p = malloc(4096)) last[n++ % 16] = p;
        for (void *p : last) free(p);
    });
    EXPECT_EQ(r.result, 5);
    EXPECT_EQ(r.message, "Not enough memory");
    EXPECT_TRUE(list_dir(dir.path()).empty());
}

TEST(WriteDng, TooLargeIsRefusedBeforeAnyFile) {
    kalvenor_set_english(1);
    Source s;
    synthetic(s, 0, 16, 16, 0, 0);
    // 65537 x 32768 in mode 0 is above 4 GB of samples; every row reads the
    // same raw row, so no large buffer is needed.
    std::vector<uint16_t> row(65537, 1000);
    s.raw->imgdata.rawdata.raw_image = row.data();
    s.raw->imgdata.sizes.raw_pitch = 0;
    s.plan.width = 65537;
    s.plan.height = 32768;
    TempDir dir;
    std::string out = dir.file("big.dng");
    char message[512] = "";
    EXPECT_EQ(convert(s, out, message, sizeof message), 4);
    EXPECT_STREQ(message, "Cannot write: the output file would exceed 4GB");
    EXPECT_FALSE(file_exists(out));
    s.raw->imgdata.rawdata.raw_image = s.samples.data();
}

TEST(WriteDng, PreviewFailureCreatesNothing) {
    kalvenor_set_english(1);
    Source s;
    synthetic(s, 0, 64, 64, 0, 0);
    s.plan.width = 1;  // narrower than the pattern
    TempDir dir;
    std::string out = dir.file("none.dng");
    char message[512] = "";
    EXPECT_EQ(convert(s, out, message, sizeof message), 5);
    EXPECT_STREQ(message, "Not enough memory to create the preview");
    EXPECT_FALSE(file_exists(out));
}

TEST(WriteDng, StreamSeamStopsAtFirstShortWrite) {
    Source s;
    synthetic(s, 0, 64, 64, 0, 0);
    TiffDir dirs[3];
    for (TiffDir &d : dirs) tiffw_init(&d);
    uint8_t pixels[3 * 4] = {};
    Preview preview = {2, 2, pixels};
    StripSizes strips;
    ASSERT_EQ(strip_sizes(&s.plan, &strips), 0);
    std::vector<uint8_t> buffer((size_t)strips.rows_per_strip * strips.row_bytes);
    for (size_t room : {4, 20, 1000}) {
        std::vector<char> memory(room);
        FILE *f = fmemopen(memory.data(), room, "w");
        ASSERT_NE(f, nullptr);
        setvbuf(f, nullptr, _IONBF, 0);
        EXPECT_EQ(dng_write_stream(f, s.raw.get(), &s.plan, dirs, &preview, &strips, buffer.data(),
                                   nullptr), -1);
        fclose(f);
    }
    for (TiffDir &d : dirs) tiffw_free(&d);
}
