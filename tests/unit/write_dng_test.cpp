// write_dng end to end: synthetic images of both modes and both storages
// (uncompressed strips, lossless-JPEG tiles) and real samples, checked by an
// independent TIFF walk, by LibRaw re-opening the DNG and by the DNG SDK's
// validator (which also recomputes the raw-image digest), exiftool and
// Debian's LibRaw tools; the same bytes whatever the number of threads; and
// every failure path.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "convert/classify.h"
#include "core/meta_record.h"
#include "core/plan.h"
#include "core/progress.h"
#include "dng/write_inputs.h"
#include "picture/demosaic.h"
#include "core/raw_view.h"
#include "dng/raw_part.h"
#include "dng/write_dng.h"
#include "child_reply.h"
#include "dng_fixture.h"
#include "dng_readers.h"
#include "jpeg_decode.h"
#include "kalvenor.h"
#include "test_env.h"
#include "tiff_reader.h"

namespace {

// ---- The files written, walked with the test-side TIFF reader. ----

struct Directory {
    // Offset 0 doubles as "absent", which works because the header fills the first eight bytes and
    // no directory can start there. The end is the first byte behind the last out-of-line value,
    // where the walk expects the next directory or the preview.
    uint32_t offset = 0, end = 0;
    std::map<uint16_t, std::vector<uint32_t>> nums;  // SHORT/LONG values, rational words
    // Looks the tag up with find, so asking for a missing tag does not insert an empty one that a
    // later count() would take for present. A missing value is a non-fatal failure and yields 0,
    // so the walk carries on and reports further mismatches.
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
    // The directory itself takes a 2-byte count, 12 bytes per entry and a 4-byte next offset. With
    // 10 entries at offset 8, the values start at 8 + 6 + 120 = 134.
    uint32_t cursor = offset + 6 + 12 * (uint32_t)ifd.entries.size();
    // Starting at -1 lets tag 0, the GPS version, pass the ascending check as a first entry.
    int previous = -1;
    for (const ReadEntry &e : ifd.entries) {
        EXPECT_GT((int)e.tag, previous) << "tags not ascending at " << e.tag;
        previous = e.tag;
        if (e.out_of_line) {
            EXPECT_EQ(e.value_offset, cursor) << "value of tag " << e.tag << " not in place";
            EXPECT_EQ(e.value_offset % 2, 0u) << "odd value offset of tag " << e.tag;
            // Odd sizes are rounded up, so a 5-byte value moves the cursor by 6 and the next value
            // starts at an even offset again.
            cursor += (uint32_t)e.bytes.size() + (e.bytes.size() & 1);
        }
        // Indexing creates the map entry even when the value list stays empty, so nums.count(tag)
        // tells whether the directory holds the tag at all.
        std::vector<uint32_t> &v = d.nums[e.tag];
        // Types 5 and 10 are the unsigned and signed rationals. They are flattened into numerator,
        // denominator pairs, so three rationals become six words, as the GPS latitude test
        // expects.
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

// The whole file is kept in memory next to its parsed directories, so later checks can compare
// samples and streams by file offset without opening the file again.
struct DngFile {
    std::string bytes;
    Directory ifd0, exif, raw;
    Directory gps, interop, jpeg;  // offset 0: absent
    bool tiled = false;
};

// Goes through unsigned char so that bytes of 0x80 and above are not sign-extended. at() throws on
// an offset past the end instead of reading foreign memory.
uint32_t be16_at(const std::string &f, size_t at) {
    return (uint32_t)(unsigned char)f.at(at) << 8 | (unsigned char)f.at(at + 1);
}

// One tile's stream: SOI, DHT, SOF3 (the frame of the tile's shape), SOS
// (predictor 1, no point transform, table k for component k), coded data, EOI.
void check_tile_stream(const std::string &f, uint32_t at, uint32_t n, uint32_t tile_width,
                       uint32_t tile_length, int samples) {
    // The two ASSERTs end this function alone; the caller goes on with the next tile. They also
    // make the marker reads at both ends of the stream fall inside the file.
    ASSERT_GE(n, 4u);
    ASSERT_LE((uint64_t)at + n, f.size());
    EXPECT_EQ(be16_at(f, at), 0xFFD8u);
    EXPECT_EQ(be16_at(f, at + n - 2), 0xFFD9u);
    // Single-sample tiles are coded as two-component frames, each component taking every other
    // column. A 256-wide tile then has a frame 128 wide, and 128 * 2 equals 256 * 1. Three-sample
    // tiles use one component per colour at the full width.
    const uint32_t components = samples == 1 ? 2 : 3;
    std::vector<uint32_t> markers;
    size_t p = at + 2;
    // Steps from segment to segment: the length field counts itself but not the two marker bytes,
    // hence the 2 + length at the end of the loop. The condition keeps the four bytes of marker
    // and length inside the stream.
    while (p + 4 <= (size_t)at + n) {
        uint32_t marker = be16_at(f, p), length = be16_at(f, p + 2);
        markers.push_back(marker);
        if (marker == 0xFFC3) {
            // Behind marker and length come one byte of precision, then two bytes of height, two
            // of width and one for the number of components, at offsets 4, 5, 7 and 9.
            EXPECT_EQ(be16_at(f, p + 5), tile_length);
            EXPECT_EQ(be16_at(f, p + 7) * components, tile_width * samples);
            EXPECT_EQ((uint32_t)(unsigned char)f.at(p + 9), components);
            int precision = (unsigned char)f.at(p + 4);
            EXPECT_TRUE(precision >= 2 && precision <= 16) << precision;
        }
        if (marker == 0xFFDA) {
            EXPECT_EQ((uint32_t)(unsigned char)f.at(p + 4), components);
            // The scan header lists a component id and a table byte per component. The high half
            // of that byte picks the DC table, so component 2 must carry 0x20.
            for (uint32_t k = 0; k < components; k++) {
                EXPECT_EQ((uint32_t)(unsigned char)f.at(p + 5 + 2 * k), k);
                EXPECT_EQ((uint32_t)(unsigned char)f.at(p + 6 + 2 * k), k << 4);
            }
            EXPECT_EQ((unsigned char)f.at(p + 5 + 2 * components), 1);  // predictor 1
            EXPECT_EQ((unsigned char)f.at(p + 7 + 2 * components), 0);  // point transform 0
            // What follows the scan header is entropy-coded data without segment lengths, so
            // stepping on would read coded bits as markers.
            break;
        }
        p += 2 + length;
    }
    // Compares the full list, so an additional segment, a missing table or another order fails as
    // well, not just wrong contents.
    EXPECT_EQ(markers, (std::vector<uint32_t>{0xFFC4, 0xFFC3, 0xFFDA}));
}

// Walks the whole file: header, the directories back to back (the first,
// EXIF, raw, then GPS, Interoperability and the JPEG preview's when they are
// there), the small preview and the JPEG preview each with its pad byte,
// strips or tiles without gaps, nothing after the last.
DngFile walk(const std::string &path) {
    DngFile w;
    ReadTiff file;
    std::string error;
    EXPECT_TRUE(tiffr_load(path, &file, &error)) << error;
    w.bytes = file.data;
    const std::string &f = w.bytes;
    // Anything shorter than a TIFF header is left with empty directories; the checks below would
    // index past its end.
    if (f.size() < 8) return w;
    // Big-endian byte order, the number 42 and the first directory at offset 8. The explicit
    // length is needed because the text contains zero bytes, at which a plain C string would end.
    EXPECT_EQ(f.substr(0, 8), std::string("MM\0\x2a\0\0\0\x08", 8));
    w.ifd0 = read_directory(file, 8);
    EXPECT_EQ(w.ifd0.num(34665), w.ifd0.end) << "EXIF directory follows the first";
    w.exif = read_directory(file, w.ifd0.end);
    EXPECT_EQ(w.ifd0.num(330), w.exif.end) << "raw directory follows EXIF";
    w.raw = read_directory(file, w.exif.end);
    // From here `at` is the end of the last directory seen. Optional directories move it along
    // when they exist, and the small preview must begin wherever it finally stands.
    uint32_t at = w.raw.end;
    // Reads an optional directory and advances `at` behind it. The calls below therefore have to
    // stay in file order; swapping two of them would report correct files as misplaced.
    auto next = [&](Directory &d, uint32_t pointer, const char *what) {
        EXPECT_EQ(pointer, at) << what << " directory follows the one before";
        d = read_directory(file, pointer);
        at = d.end;
    };
    if (w.ifd0.nums.count(34853)) next(w.gps, w.ifd0.num(34853), "GPS");
    // The Interoperability pointer is an entry of the EXIF directory, while the GPS pointer sits
    // in the first one.
    if (w.exif.nums.count(0xA005)) next(w.interop, w.exif.num(0xA005), "Interoperability");
    EXPECT_LE(w.ifd0.nums[330].size(), 2u);
    // Tag 330 lists the sub-directories: the raw image is entry 0 and the JPEG preview, if there
    // is one, entry 1.
    if (w.ifd0.nums[330].size() == 2) next(w.jpeg, w.ifd0.num(330, 1), "JPEG preview");
    uint32_t preview = w.ifd0.num(273);
    uint32_t preview_bytes = w.ifd0.num(279);
    EXPECT_EQ(preview, at);
    // The small preview is uncompressed RGB with one byte per colour. For a 251 x 165 preview that
    // is 124245 bytes, an odd number.
    EXPECT_EQ(preview_bytes, w.ifd0.num(256) * w.ifd0.num(257) * 3);
    uint32_t position = preview + preview_bytes;
    // Takes the length of the block just passed and steps over one zero byte when it is odd, so
    // the next block starts at an even offset if this one did.
    auto pad = [&](uint32_t bytes) {
        if (!(bytes & 1)) return;
        EXPECT_EQ(f.at(position), '\0') << "pad byte";
        position++;
    };
    pad(preview_bytes);
    if (w.jpeg.offset) {
        uint32_t jpeg_bytes = w.jpeg.num(279);
        EXPECT_EQ(w.jpeg.num(273), position) << "the JPEG preview follows the small one";
        EXPECT_GE(jpeg_bytes, 4u);
        if (jpeg_bytes >= 4 && (uint64_t)position + jpeg_bytes <= f.size()) {
            EXPECT_EQ(be16_at(f, position), 0xFFD8u);
            EXPECT_EQ(be16_at(f, position + jpeg_bytes - 2), 0xFFD9u);
        }
        position += jpeg_bytes;
        pad(jpeg_bytes);
    }
    // The presence of TileWidth decides how the rest is read. Compression must agree with it: 7 is
    // JPEG, 1 is uncompressed.
    w.tiled = w.raw.nums.count(322) != 0;
    EXPECT_EQ(w.raw.num(259), w.tiled ? 7u : 1u);
    // A tiled raw directory must not carry strip offsets, rows per strip or strip byte counts, and
    // a stripped one needs the three of them.
    for (uint16_t tag : {273, 278, 279})
        EXPECT_EQ(w.raw.nums.count(tag), w.tiled ? 0u : 1u) << tag;
    std::vector<uint32_t> offsets = w.raw.nums[w.tiled ? 324 : 273];
    std::vector<uint32_t> counts = w.raw.nums[w.tiled ? 325 : 279];
    EXPECT_EQ(offsets.size(), counts.size());
    if (w.tiled) {
        uint32_t tw = w.raw.num(322), tl = w.raw.num(323), width = w.raw.num(256),
                 height = w.raw.num(257);
        // The number of tiles is both divisions rounded up, since tiles at the right and bottom
        // edge may be partly filled. A width of 1300 with 256-wide tiles gives (1300 + 255) / 256
        // = 6 across.
        EXPECT_EQ(offsets.size(), (size_t)((width + tw - 1) / tw) * ((height + tl - 1) / tl));
        EXPECT_LE(tw, width);
        if (w.raw.num(277) == 1) {
            EXPECT_EQ(tw % 2, 0u) << "two-component frames";
        }
        // TIFF asks for tile sides that are multiples of 16. Images narrower than that are exempt
        // here, because their tiles are cut to the image width.
        if (width >= 16) {
            EXPECT_EQ(tw % 16, 0u);
            EXPECT_EQ(tl % 16, 0u);
        }
    }
    // Stops at the shorter list: a size mismatch was already reported above and must not turn into
    // reads past the end of a vector.
    for (size_t i = 0; i < offsets.size() && i < counts.size(); i++) {
        EXPECT_EQ(offsets[i], position) << (w.tiled ? "tile " : "strip ") << i;
        if (w.tiled)
            check_tile_stream(f, offsets[i], counts[i], w.raw.num(322), w.raw.num(323),
                              (int)w.raw.num(277));
        position += counts[i];
    }
    // Together with the offset check in the loop this proves that the image data runs without gaps
    // to the last byte, which check_strips relies on.
    EXPECT_EQ(position, f.size()) << "the file ends with the last strip or tile";
    EXPECT_EQ(w.ifd0.nums[51111].size(), 16u) << "NewRawImageDigest";
    return w;
}

// ---- Sources: a synthetic image in a hand-set LibRaw, or a real file. ----

struct Source {
    std::unique_ptr<LibRaw> raw{new LibRaw(0)};
    // Backs rawdata.raw_image for synthetic images, so it must not be resized once synthetic() has
    // handed out its address. It stays empty for real files, whose samples belong to LibRaw.
    std::vector<uint16_t> samples;  // synthetic only
    DngPlan plan = {};
    Source() {}
    Source(const Source &) = delete;
    // Members are destroyed in reverse order, so the vector goes before the LibRaw object.
    // Clearing the pointer first keeps LibRaw from holding an address into freed memory. For real
    // files the pointer is left to LibRaw.
    ~Source() {
        if (!samples.empty()) raw->imgdata.rawdata.raw_image = nullptr;
    }
    // Coordinates count from the corner of the visible area: (0, 0) is the sample synthetic()
    // places behind both margins.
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
    // Both slots get the same matrix, so the two illuminants below (17 is standard light A, 21 is
    // D65) are what tells them apart.
    for (int k = 0; k < 9; k++) p.matrix[0][k] = p.matrix[1][k] = m[k];
    p.illuminant[0] = 17;
    p.illuminant[1] = 21;
    p.has_neutral = 1;
    const float mul[3] = {2.0f, 1.0f, 1.5f};
    // The neutral is the reciprocal of the multipliers: 2, 1 and 1.5 give 0.5, 1 and about 0.667.
    // from_libraw keeps the same relation.
    for (int k = 0; k < 3; k++) {
        p.preview_mul[k] = mul[k];
        p.neutral[k] = 1.0 / mul[k];
    }
}

// width x height visible inside margins, samples from a fixed formula.
void synthetic(Source &s, int mode, int width, int height, int top, int left) {
    common_metadata(s);
    libraw_data_t &im = s.raw->imgdata;
    // Three more columns on the right and two more rows below lie outside the visible area, so
    // code that ignores the margins or the pitch picks up wrong samples. For 503 x 331 with
    // margins 3 and 5 the raw image is 511 x 336.
    int raw_width = width + left + 3, raw_height = height + top + 2;
    s.samples.resize((size_t)raw_width * raw_height);
    // A multiplicative hash gives noise that repeats from run to run. The values end at 15999,
    // below the plan's white level of 16383.
    for (size_t i = 0; i < s.samples.size(); i++) s.samples[i] = (uint16_t)((i * 2654435761u >> 8) % 16000);
    // A known value at the visible corner, with two different bytes, lets a test recognise both
    // the right starting point and the big-endian order in the file.
    s.samples[(size_t)top * raw_width + left] = 0x1234;  // Sample(0, 0)
    im.rawdata.raw_image = s.samples.data();
    im.sizes.raw_width = (ushort)raw_width;
    im.sizes.raw_height = (ushort)raw_height;
    // LibRaw's pitch is in bytes, two per sample.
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
        // One level per cell of the 2 x 2 pattern, row by row. They differ between the rows and
        // between the columns, so swapped columns or a lost row show up when the levels are read
        // back.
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
        // The tables are built from the plan, so the colour pattern has to be in place before this
        // call.
        build_neighbour_tables(&p);
    }
}

// Euclid's algorithm leaves the greatest common divisor in x; dividing before multiplying keeps
// the intermediate value small. For 6 and 4, x ends as 2 and the result is 6 / 2 * 4 = 12. The
// callers pass positive numbers.
int lcm(int a, int b) {
    int x = a, y = b;
    while (y) { int t = x % y; x = y; y = t; }
    return a / x * b;
}

// A file unpacked by LibRaw, with the plan filled from its fields: Bayer
// patterns of 2, 4 or 8 rows (mode 0) or the six-by-six one (mode 1, or
// mode 0 as its mosaic), black levels per colour plus LibRaw's black pattern.
bool from_libraw(Source &s, const std::string &path, bool mosaic = false) {
    if (s.raw->open_file(path.c_str()) != 0 || s.raw->unpack() != 0) return false;
    libraw_data_t &im = s.raw->imgdata;
    // A plan needs a single-sample mosaic. Files that LibRaw unpacks into another buffer, or that
    // have no colour filter pattern, are turned down.
    if (!im.rawdata.raw_image || im.idata.filters == 0) return false;
    DngPlan &p = s.plan;
    p.width = im.sizes.width;
    p.height = im.sizes.height;
    p.mode = im.idata.filters == 9 && !mosaic ? 1 : 0;
    if (im.idata.filters == 9) {
        p.cfa_rows = p.cfa_cols = 6;
    } else {
        p.cfa_cols = 2;
        p.cfa_rows = 8;
        // Starts from 8 rows and tries the shorter periods in falling order, so the shortest one
        // that fits is assigned last. A plain Bayer pattern passes at 4 and again at 2 and ends
        // with 2 rows.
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
            // LibRaw can number the second green 3; the plan has a single green, 1.
            p.cfa[r][c] = (uint8_t)(colour == 3 ? 1 : colour);
        }
    unsigned br = im.color.cblack[4], bc = im.color.cblack[5];
    // LibRaw keeps the size of its black pattern in cblack[4] and [5] and the levels from [6] on.
    // The upper bound keeps the largest index, 6 + br * bc - 1, below 4096.
    bool pattern = br > 0 && bc > 0 && br * bc <= 4096 - 6;
    // The combined table must repeat with the colour pattern and with the black pattern at once,
    // hence the least common multiple. A six-by-six mosaic with levels on 3 x 2 cells needs lcm(6,
    // 3) = 6 rows and lcm(6, 2) = 6 columns.
    p.black_rows = pattern ? lcm(p.cfa_rows, (int)br) : p.cfa_rows;
    p.black_cols = pattern ? lcm(p.cfa_cols, (int)bc) : p.cfa_cols;
    // At most 24 cells each way are accepted: 8 colour rows with 3 black rows give just 24, while
    // 6 with 16 would give 48 and are refused.
    if (p.black_rows > 24 || p.black_cols > 24) return false;
    for (int r = 0; r < p.black_rows; r++)
        for (int c = 0; c < p.black_cols; c++) {
            // Uses LibRaw's own colour number, not the folded one from p.cfa, so that the second
            // green gets its own cblack[3].
            int colour = s.raw->COLOR(r, c);
            uint32_t b = im.color.black + im.color.cblack[colour];
            if (pattern) b += im.color.cblack[6 + (r % br) * bc + (c % bc)];
            p.black[r * p.black_cols + c] = b;
        }
    p.white = im.color.maximum;
    // A DNG source's own matrices, as the product picks them.
    if (!pick_color_matrices(s.raw.get(), &p)) return false;
    // Multipliers are scaled so that green becomes 1; for example 512, 256, 384 turn into 2, 1,
    // 1.5. A missing or non-positive one counts as 1, which also avoids dividing by zero for the
    // neutral.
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
void record_progress(void *, int progress, int) { reports.push_back(progress); }

// The writes' reports, while a ProgressOn lives.
Progress writes;

// How the raw image is stored and with how many threads.
struct Storage {
    // Must be 0 or 1: write_both_storages also uses it as the index of its two digests.
    int compress;
    int threads;
};
const Storage kStrips = {0, 1}, kTiles = {1, 1};

// What the source carries besides its image: its metadata, the previews asked for.
struct Extras {
    const MetaRecord *meta = nullptr;
    int preview_size = KALVENOR_PREVIEW_SMALL;
};

// Runs one write with a fresh progress state and returns write_dng's result: 0 for success, 4 when
// the output cannot be written and 5 when memory runs out, as the failure tests below expect.
int convert(Source &s, const std::string &out, char *message = nullptr, int size = 0,
            Storage storage = kStrips, const Extras &extras = Extras()) {
    reports.clear();
    progress_begin_conversion(&writes);
    // Drops whatever was reported while the conversion was being set up, so check_progress sees
    // the reports of write_dng alone.
    reports.clear();
    WriteInputs in = {"/some/where/SOURCE.RAW", 0, nullptr, 0};
    in.progress = &writes;
    in.compress = storage.compress;
    in.threads = storage.threads;
    in.meta = extras.meta;
    in.preview_size = extras.preview_size;
    return write_dng(s.raw.get(), &s.plan, &in, out.c_str(), message, size);
}

// Strips hold Sample(y, x) big-endian in mode 0, demosaic_row in mode 1.
void check_strips(const DngFile &w, const Source &s) {
    const DngPlan &p = s.plan;
    // A mosaic row takes 2 bytes per pixel and a linear row three 16-bit colours. At width 503
    // that is 1006 bytes, at width 124 in mode 1 it is 744.
    uint32_t b = (p.mode == 1 ? 6 : 2) * p.width;
    // Compares the strips as one run from the first offset on. This is valid only after walk() has
    // shown that they touch each other and end the file.
    uint32_t start = w.raw.num(273, 0);
    ASSERT_EQ(w.bytes.size() - start, (size_t)b * p.height);
    std::vector<uint8_t> row(b);
    for (int y = 0; y < p.height; y++) {
        const unsigned char *got = reinterpret_cast<const unsigned char *>(w.bytes.data()) + start + (size_t)y * b;
        if (p.mode == 1) {
            // The expected row comes from the same demosaic_row the product offers, so this
            // verifies how linear rows are stored, not how good the interpolation is.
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
        // Reads the DNG through the same view as the source, so both sides are addressed from
        // their visible corner whatever their margins are.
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
        // The pattern as stored, repeated over the plan's: equal levels are
        // one BlackLevel, which LibRaw keeps apart from its pattern.
        const auto &levels = im.color.dng_levels;
        unsigned br = levels.dng_cblack[4], bc = levels.dng_cblack[5];
        EXPECT_TRUE(br * bc <= 1 || (br == (unsigned)p.black_rows && bc == (unsigned)p.black_cols))
            << br << "x" << bc;
        for (int r = 0; r < p.black_rows; r++)
            for (int c = 0; c < p.black_cols; c++) {
                unsigned level = levels.dng_black;
                // The total level of a cell is the common level plus its pattern entry. The guard
                // matters because a missing pattern has size 0, and taking a remainder by 0 is
                // undefined.
                if (br && bc) level += levels.dng_cblack[6 + (r % br) * bc + c % bc];
                EXPECT_EQ(level, p.black[r * p.black_cols + c]) << r << "," << c;
            }
        EXPECT_EQ(im.color.dng_levels.dng_whitelevel[0], p.white);
    } else {
        // LibRaw keeps a linear DNG as four 16-bit values per pixel.
        EXPECT_EQ(im.idata.filters, 0u);
        ASSERT_NE(im.rawdata.color4_image, nullptr);
        // Four 16-bit values make 8 bytes per pixel, so this turns the byte pitch into pixels for
        // the pointer arithmetic below.
        size_t pitch = im.sizes.raw_pitch / 8, differ = 0;
        std::vector<uint8_t> row(6 * (size_t)p.width);
        for (int y = 0; y < p.height; y++) {
            demosaic_row(s.raw.get(), &p, nullptr, y, row.data());
            const ushort(*px)[4] = im.rawdata.color4_image +
                                   (size_t)(im.sizes.top_margin + y) * pitch + im.sizes.left_margin;
            // Colour k of pixel x sits at byte 6x + 2k of the demosaiced row, high byte first:
            // pixel 2, green, is bytes 14 and 15. The fourth value LibRaw keeps is not compared.
            for (int x = 0; x < p.width; x++)
                for (int k = 0; k < 3; k++)
                    differ += px[x][k] != (row[6 * x + 2 * k] << 8 | row[6 * x + 2 * k + 1]);
        }
        EXPECT_EQ(differ, 0u) << "linear samples differ";
        uint32_t lowest = p.black[0];
        for (int i = 1; i < p.black_rows * p.black_cols; i++) lowest = std::min(lowest, p.black[i]);
        // The white level of a linear file is lowered by the smallest black level of the plan. The
        // synthetic six-by-six image has 16383 - 1024 = 15359.
        EXPECT_EQ(im.color.dng_levels.dng_whitelevel[0], p.white - lowest);
    }
    for (int i = 0; i < p.matrix_count; i++) {
        EXPECT_EQ(im.color.dng_color[i].illuminant, p.illuminant[i]);
        // The tolerances here and for the neutral allow for the rounding of fractions in the file
        // and of LibRaw's floats.
        for (int k = 0; k < 9; k++)
            EXPECT_NEAR(im.color.dng_color[i].colormatrix[k / 3][k % 3], p.matrix[i][k], 1e-4);
    }
    for (int k = 0; k < 3; k++) EXPECT_NEAR(im.color.dng_levels.asshotneutral[k], p.neutral[k], 1e-5);
}

void check_progress(const DngFile &w) {
    ASSERT_FALSE(reports.empty());
    // Reports run up to 1000 and must rise by at least 10 from one to the next, so repeated or
    // falling values fail too.
    for (size_t i = 1; i < reports.size(); i++) EXPECT_GE(reports[i], reports[i - 1] + 10);
    // The last chunk reports 1000, which the throttle drops after 991 or more.
    EXPECT_FALSE(w.raw.nums.at(w.tiled ? 324 : 273).empty());
    // After a report of 990 the final 1000 is exactly 10 higher and gets through, so a last value
    // below 991 means that the end was not reported.
    EXPECT_TRUE(reports.back() == 1000 || reports.back() >= 991) << reports.back();
}

bool progress_on = false;
struct ProgressOn {
    // Installs the callback for the lifetime of the object. The destructor takes it out again even
    // when an ASSERT leaves the test early, so later tests run without reports.
    ProgressOn() {
        writes.fn = record_progress;
        progress_on = true;
    }
    ~ProgressOn() {
        writes.fn = nullptr;
        progress_on = false;
    }
};

// LibRaw and its tools refuse images below 22 x 22; those are read by the
// DNG SDK's validator alone, which decodes them and checks the digest.
bool libraw_reads_size(const DngPlan &p) { return p.width >= 22 && p.height >= 22; }

// Writes the source in both storages, checks each file (and hands it to
// more, when given), and checks that both carry the same digest (it depends
// on the samples alone). Returns the tiled file's raw directory.
Directory write_both_storages(Source &s, const Extras &extras = Extras(),
                              const std::function<void(const DngFile &)> &more = nullptr) {
    std::vector<uint32_t> digests[2];
    Directory tiled;
    for (Storage storage : {kStrips, kTiles}) {
        SCOPED_TRACE(storage.compress ? "lossless JPEG" : "uncompressed");
        TempDir dir;
        std::string out = dir.file("out.dng");
        char message[512] = "";
        EXPECT_EQ(convert(s, out, message, sizeof message, storage, extras), 0) << message;
        if (!file_exists(out)) return tiled;
        DngFile w = walk(out);
        if (more) more(w);
        EXPECT_EQ(w.tiled, storage.compress == 1);
        EXPECT_EQ(w.ifd0.nums[50706], (std::vector<uint32_t>{1, 4, 0, 0}));
        EXPECT_EQ(w.ifd0.nums[50707], (std::vector<uint32_t>{1, 1, 0, 0}));
        // Only strips can be compared byte by byte. Tiles are verified through decoding readers
        // and through the digest below.
        if (!storage.compress) check_strips(w, s);
        // Without a ProgressOn nothing is recorded, and check_progress would fail on the empty
        // list.
        if (progress_on) check_progress(w);
        if (libraw_reads_size(s.plan)) {
            check_libraw_reads(out, s);
            expect_readers_accept(out);
        } else {
            expect_dng_validate_clean(out);
            expect_exiftool_clean(out);
        }
        digests[storage.compress] = w.ifd0.nums[51111];
        if (storage.compress) tiled = w.raw;
    }
    EXPECT_EQ(digests[0], digests[1]);
    // Two digests that were both left at zero would also be equal, so the comparison above is not
    // enough by itself.
    EXPECT_NE(digests[0], std::vector<uint32_t>(16, 0));
    return tiled;
}

}  // namespace

TEST(WriteDng, SyntheticBothModes) {
    struct Case { int mode, width, height; } cases[] = {
        {0, 503, 331},  // odd preview byte count: 251 x 165 x 3
        {1, 22000, 96},   // rows above 131072 bytes: one row per strip
        {1, 124, 90},
        {0, 10, 10},    // narrower than a tile's 16: tiles as wide as the image
        {0, 11, 13},
        {1, 6, 6},
        {1, 13, 7},
    };
    ProgressOn progress;
    kalvenor_set_english(1);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " " << c.width << "x" << c.height);
        Source s;
        // Odd margins on both sides: forgetting one of them shifts the colour pattern as well as
        // the samples.
        synthetic(s, c.mode, c.width, c.height, 3, 5);
        TempDir dir;
        std::string out = dir.file("out.dng");
        char message[512] = "";
        ASSERT_EQ(convert(s, out, message, sizeof message), 0) << message;
        DngFile w = walk(out);
        EXPECT_EQ(w.raw.num(256), (uint32_t)c.width);
        if (c.width == 503) {
            // Half of 503 x 331, rounded down, gives the 251 x 165 preview, and the product of
            // three odd numbers is odd.
            EXPECT_EQ(w.ifd0.num(279), 251u * 165 * 3);  // odd: a pad byte follows
        }
        // 34892 is LinearRaw, three demosaiced colours per pixel; 32803 is a colour filter array.
        EXPECT_EQ(w.raw.num(262), c.mode == 1 ? 34892u : 32803u);
        if (c.mode == 0) {
            // The marker set by synthetic() must be the first two bytes of the first strip, which
            // shows at once that the margins are skipped and that the high byte comes first.
            EXPECT_EQ(w.bytes.substr(w.raw.num(273), 2), "\x12\x34");
        }
        write_both_storages(s);
    }
}

TEST(WriteDng, RealSamples) {
    std::vector<std::string> paths;
    // Every sample that converts (the last two with zero-filled images).
    for (const char *name : {"hb_RAW_NIKON_D1.NEF", "imagemeta_CRW.CRW", "tinydng_colorchart.dng",
                             "exiftool_DNG.dng", "exiftool_Panasonic.rw2"})
        if (!sample_path(name).empty()) paths.push_back(sample_path(name));
    const std::string cr2 = "/usr/share/doc/rawtran/IMG_5952.CR2";
    if (file_exists(cr2)) paths.push_back(cr2);
    if (paths.empty()) GTEST_SKIP() << "no real samples available";
    for (const std::string &path : paths) {
        SCOPED_TRACE(path);
        Source s;
        ASSERT_TRUE(from_libraw(s, path));
        // Besides running the checks this returns the tiled raw directory, whose byte counts are
        // summed below for one of the files.
        Directory tiled = write_both_storages(s);
        if (path == cr2) {
            // Smaller than the camera's own lossless JPEG (its raw strip).
            uint64_t payload = 0;
            for (uint32_t n : tiled.nums[325]) payload += n;
            EXPECT_LE(payload, 6771845u);
        }
    }
}

TEST(WriteDng, GpsInteroperabilityAndJpegPreviewHaveTheirPlaces) {
    static const uint8_t north[2] = {'N', 0}, r98[4] = {'R', '9', '8', 0}, v0100[4] = {'0', '1', '0', '0'};
    // Three big-endian rationals: 35/1 degrees, 39/1 minutes and 0x0BF0 / 100 = 3056 / 100 = 30.56
    // seconds.
    static const uint8_t latitude[24] = {0, 0, 0, 35, 0, 0, 0, 1, 0, 0, 0, 39, 0, 0, 0, 1,
                                         0, 0, 0x0B, 0xF0, 0, 0, 0, 100};
    struct Case {
        const char *what;
        int mode, width, height;
        bool gps, interop;
        int preview;
        // The expected size keeps the image's proportions: at a width of 1024, the height is 900 *
        // 1024 / 1300 = 708.9, rounded to 709. The full previews have the size of the visible
        // image.
        uint32_t jpeg_width, jpeg_height;  // 0: no JPEG preview
    } cases[] = {
        {"bayer, both directories, medium", 0, 1300, 900, true, true, KALVENOR_PREVIEW_MEDIUM, 1024, 709},
        {"six-by-six, GPS alone, full", 1, 300, 204, true, false, KALVENOR_PREVIEW_FULL, 300, 204},
        {"bayer, Interoperability alone, small", 0, 300, 200, false, true, KALVENOR_PREVIEW_SMALL, 0, 0},
        {"bayer, none of them, full", 0, 31, 23, false, false, KALVENOR_PREVIEW_FULL, 31, 23},
    };
    ProgressOn progress;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Source s;
        synthetic(s, c.mode, c.width, c.height, 2, 4);
        MetaRecord rec;
        meta_record_init(&rec);
        if (c.gps) {
            ASSERT_EQ(meta_add(&rec, META_GPS, META_FROM_SOURCE, 0x0001, 2, 2, north, 2), 0);
            ASSERT_EQ(meta_add(&rec, META_GPS, META_FROM_SOURCE, 0x0002, 5, 3, latitude, 24), 0);
        }
        if (c.interop) {
            ASSERT_EQ(meta_add(&rec, META_INTEROP, META_FROM_SOURCE, 0x0001, 2, 4, r98, 4), 0);
            ASSERT_EQ(meta_add(&rec, META_INTEROP, META_FROM_SOURCE, 0x0002, 7, 4, v0100, 4), 0);
        }
        Extras extras;
        extras.meta = &rec;
        extras.preview_size = c.preview;
        write_both_storages(s, extras, [&](const DngFile &w) {
            EXPECT_EQ(w.gps.offset != 0, c.gps);
            if (c.gps) {
                // Two entries were put into the record; the third is the version tag checked next.
                EXPECT_EQ(w.gps.nums.size(), 3u);
                EXPECT_EQ(w.gps.nums.at(0x0000), (std::vector<uint32_t>{2, 2, 0, 0}));  // added
                EXPECT_EQ(w.gps.nums.at(0x0002), (std::vector<uint32_t>{35, 1, 39, 1, 3056, 100}));
            }
            EXPECT_EQ(w.interop.offset != 0, c.interop);
            if (c.interop) {
                EXPECT_EQ(w.interop.nums.size(), 2u);
                EXPECT_EQ(w.interop.nums.at(0x0002), (std::vector<uint32_t>{'0', '1', '0', '0'}));
            }
            EXPECT_EQ(w.jpeg.offset != 0, c.jpeg_width != 0);
            EXPECT_EQ(w.ifd0.nums.at(330).size(), c.jpeg_width ? 2u : 1u);
            if (!w.jpeg.offset) return;
            // In order: a reduced-size image, JPEG compression, YCbCr colour, three samples per
            // pixel and sRGB as the preview's colour space.
            for (auto tv : {std::make_pair(254, 1u), std::make_pair(259, 7u), std::make_pair(262, 6u),
                            std::make_pair(277, 3u), std::make_pair(50970, 2u)})
                EXPECT_EQ(w.jpeg.num((uint16_t)tv.first), tv.second) << tv.first;
            EXPECT_EQ(w.jpeg.num(256), c.jpeg_width);
            EXPECT_EQ(w.jpeg.num(257), c.jpeg_height);
            DecodedJpeg d;
            const uint8_t *bytes = reinterpret_cast<const uint8_t *>(w.bytes.data()) + w.jpeg.num(273);
            ASSERT_TRUE(jpeg_decode(bytes, w.jpeg.num(279), &d));
            EXPECT_EQ(d.width, c.jpeg_width);
            EXPECT_EQ(d.height, c.jpeg_height);
            // The subsampling tag must state the factors the JPEG stream itself uses, or a reader
            // that trusts the tag would place the colour samples wrongly.
            EXPECT_EQ((uint32_t)d.h_sampling, w.jpeg.num(530, 0));
            EXPECT_EQ((uint32_t)d.v_sampling, w.jpeg.num(530, 1));
        });
        // Freed after both storages are written, since extras points to the record during the
        // writes.
        meta_record_free(&rec);
    }
}

namespace {

// Samples of a fixture file: noise over the full depth (0 and the largest
// value included), or one constant.
std::vector<uint16_t> fixture_samples(const FixtureSpec &spec, int kind, uint32_t seed) {
    std::vector<uint16_t> v((size_t)spec.width * spec.height);
    uint32_t top = spec.white, x = seed;
    for (size_t i = 0; i < v.size(); i++) {
        // A linear congruential generator on 32 bits, where overflow wraps as intended. The shift
        // below drops the low bits, which repeat after short periods in such generators.
        x = x * 1664525u + 1013904223u;
        v[i] = kind == 0 ? (uint16_t)((x >> 8) % (top + 1)) : (uint16_t)(top / 3);
    }
    // Noise alone might miss the ends of the range, so 0 and the largest value are set by hand.
    // The largest also sits in the last sample, at the corner of the bottom and right edges.
    if (kind == 0) {
        v[0] = 0;
        v[v.size() / 2] = (uint16_t)top;
        v.back() = (uint16_t)top;
    }
    return v;
}

}  // namespace

TEST(WriteDng, FromFixtureFiles) {
    FixtureSpec black_pattern;
    black_pattern.width = 130;
    black_pattern.height = 70;
    black_pattern.black_rows = black_pattern.black_cols = 2;
    black_pattern.black = {510, 512, 514, 516};
    FixtureSpec linear = fixture_xtrans_spec();
    linear.black = {256};
    FixtureSpec mosaic_pattern = fixture_xtrans_spec();  // levels on a 3x2 pattern
    mosaic_pattern.width = 97;
    mosaic_pattern.height = 61;
    mosaic_pattern.black_rows = 3;
    mosaic_pattern.black_cols = 2;
    mosaic_pattern.black = {250, 251, 252, 253, 254, 255};
    struct Case { const char *name; FixtureSpec spec; int mode; bool mosaic; } cases[] = {
        {"bayer 2x2 black pattern", black_pattern, 0, false},
        {"bayer 4 rows", fixture_cfa_rows_spec(4), 0, false},
        {"bayer 8 rows", fixture_cfa_rows_spec(8), 0, false},
        {"six-by-six", linear, 1, false},
        {"six-by-six mosaic", linear, 0, true},
        {"six-by-six mosaic, black pattern", mosaic_pattern, 0, true},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // Depths of 8 to 16 bits, full-range noise and constant images, odd sizes.
    struct Depth { int bits; int width, height; int kind; bool xtrans; } depths[] = {
        {8, 23, 25, 0, false}, {12, 64, 33, 0, false}, {14, 41, 22, 1, false},
        {16, 60, 30, 0, false}, {16, 512, 24, 0, false},  // exactly two tile widths
        {8, 36, 30, 0, true}, {16, 48, 42, 0, true}, {12, 30, 24, 1, true},
    };
    for (const Depth &d : depths) {
        FixtureSpec spec = d.xtrans ? fixture_xtrans_spec() : FixtureSpec();
        spec.width = d.width;
        spec.height = d.height;
        spec.bits_per_sample = d.bits;
        // The largest value of the depth: 255 for 8 bits, 65535 for 16.
        spec.white = (1u << d.bits) - 1;
        spec.black = {0};
        spec.samples = fixture_samples(spec, d.kind, (uint32_t)(d.bits * 1000 + d.width));
        all.push_back({d.xtrans ? "six-by-six depth" : "bayer depth", spec, d.xtrans ? 1 : 0, false});
        // The same six-by-six file is written twice, once demosaiced and once as its plain mosaic.
        if (d.xtrans) all.push_back({"six-by-six mosaic depth", spec, 0, true});
    }
    ProgressOn progress;
    for (const Case &c : all) {
        SCOPED_TRACE(testing::Message() << c.name << " " << c.spec.width << "x" << c.spec.height
                                        << " " << c.spec.bits_per_sample << " bits");
        TempDir dir;
        ASSERT_TRUE(fixture_write(dir.file("source.dng"), c.spec));
        Source s;
        ASSERT_TRUE(from_libraw(s, dir.file("source.dng"), c.mosaic));
        ASSERT_EQ(s.plan.mode, c.mode);
        // Makes sure that from_libraw found the intended period. If an 8-row pattern were taken
        // for a shorter one, the case would silently test something else.
        ASSERT_EQ(s.plan.cfa_rows, c.spec.cfa_rows);
        write_both_storages(s);
    }
}

TEST(WriteDng, SameBytesWhateverTheThreads) {
    for (int mode : {0, 1}) {
        for (int compress : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " compress " << compress);
            Source s;
            synthetic(s, mode, mode ? 700 : 1300, mode ? 530 : 900, 2, 4);
            TempDir dir;
            std::string first;
            for (int threads : {1, 3, 8}) {
                // A separate file per thread count, because write_dng refuses an output that
                // already exists.
                std::string out = dir.file("t" + std::to_string(threads) + ".dng");
                char message[512] = "";
                ASSERT_EQ(convert(s, out, message, sizeof message, Storage{compress, threads}), 0)
                    << message;
                std::string bytes = read_file(out);
                // The single-threaded file comes first and is the reference for the other two
                // thread counts.
                if (first.empty())
                    first = bytes;
                else
                    EXPECT_TRUE(bytes == first) << threads << " threads give other bytes";
            }
        }
    }
}

TEST(WriteDng, ValidatorCatchesADigestOneBitOff) {
    if (dng_validate_path().empty()) GTEST_SKIP() << "dng_validate is missing";
    Source s;
    synthetic(s, 0, 300, 200, 0, 0);
    for (Storage storage : {kStrips, kTiles}) {
        TempDir dir;
        std::string out = dir.file("out.dng");
        ASSERT_EQ(convert(s, out, nullptr, 0, storage), 0);
        // The untouched file must show nothing but the expected findings; otherwise the mismatch
        // reported later could not be put down to the changed bit.
        for (const std::string &f : run_dng_validate(out).findings) ASSERT_TRUE(dng_validate_expected(f)) << f;
        DngFile w = walk(out);
        ReadTiff file;
        ASSERT_TRUE(tiffr_load(out, &file, nullptr));
        ReadIfd first;
        // Reads the directory once more because walk() keeps values alone, while changing the
        // digest takes its position in the file.
        ASSERT_TRUE(tiffr_read_ifd(file, w.ifd0.offset, &first, nullptr));
        const ReadEntry *digest = tiffr_find(first, 51111);
        ASSERT_NE(digest, nullptr);
        // A bit of the digest, then (uncompressed) a bit of one sample.
        std::vector<uint32_t> places = {digest->value_offset + 7};
        // Byte 1001 is the low byte of sample 500, so the flipped bit changes its value by 16 and
        // leaves the file's structure intact. In a coded tile the same change could break decoding
        // itself, and the digest would not be what is tested.
        if (!storage.compress) places.push_back(w.raw.num(273) + 1001);
        for (uint32_t at : places) {
            std::string bytes = w.bytes;
            bytes[at] ^= 0x10;
            std::string bad = dir.file("bad.dng");
            // Removes the copy left by the previous pass; in the first pass there is none and the
            // call simply fails.
            unlink(bad.c_str());
            ASSERT_TRUE(write_file(bad, bytes));
            ValidatorReport r = run_dng_validate(bad);
            bool reported = false;
            for (const std::string &f : r.findings)
                reported |= f.find("NewRawImageDigest does not match") != std::string::npos;
            EXPECT_TRUE(reported) << "byte " << at << ":\n" << r.output;
        }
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
        // Checked after every attempt: the failing write must neither truncate nor delete a file
        // it did not create.
        EXPECT_EQ(read_file(out), "keep me");
    }
    kalvenor_set_english(1);
    // The message rule: nothing written to a null or empty buffer, cut to size - 1.
    EXPECT_EQ(convert(s, out, nullptr, 512), 4);
    char untouched[8] = "xxxxxxx";
    EXPECT_EQ(convert(s, out, untouched, 0), 4);
    EXPECT_STREQ(untouched, "xxxxxxx");
    // A size of 5 leaves room for four characters and the terminating zero, hence "Cann".
    EXPECT_EQ(convert(s, out, untouched, 5), 4);
    EXPECT_STREQ(untouched, "Cann");
    EXPECT_EQ(read_file(out), "keep me");
}

namespace {

// Runs write_dng in a forked child after limit().
template <typename Limit>
ChildReply in_child(Source &s, const std::string &out, Limit limit, Storage storage = kStrips) {
    // The limits set by limit() could not be undone for later tests, so they are confined to a
    // child process. It hands back the result and the message, and the parent then looks at what
    // is left on disk.
    return reply_from_child([&] {
        limit();
        char message[512] = "";
        WriteInputs in = {"SOURCE.RAW", 0, nullptr, 0};
        in.compress = storage.compress;
        in.threads = storage.threads;
        int result = write_dng(s.raw.get(), &s.plan, &in, out.c_str(), message, sizeof message);
        return ChildReply{result, message};
    });
}

}  // namespace

TEST(WriteDng, WriteFailingMidwayRemovesTheFile) {
    kalvenor_set_english(1);
    Source s;
    synthetic(s, 0, 600, 400, 2, 2);  // about 480 KB of strips, as much in noisy tiles
    for (Storage storage : {kStrips, kTiles, Storage{1, 4}}) {
        TempDir dir;
        std::string out = dir.file("full.dng");
        ChildReply r = in_child(s, out, [] {
            // The default action for exceeding the file size limit is to kill the process. With
            // the signal ignored, the write call fails with an error, which is the path under
            // test.
            signal(SIGXFSZ, SIG_IGN);
            // 600 * 400 * 2 bytes are 480000, so a limit of 200000 strikes in the middle of the
            // raw data, after the directories and the preview.
            struct rlimit limit = {200000, 200000};
            setrlimit(RLIMIT_FSIZE, &limit);
        }, storage);
        EXPECT_EQ(r.result, 4);
        EXPECT_EQ(r.message, "Write failed (please check free disk space): " + out);
        EXPECT_FALSE(file_exists(out));
        // The directory must be empty, so a temporary file under another name would be noticed
        // too.
        EXPECT_TRUE(list_dir(dir.path()).empty());
    }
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
    // Linear rows of 131076 bytes: the strip buffer is one row, the band of
    // demosaiced rows 90 of them; the preview 242 x 1 pixels.
    synthetic(s, 1, 21846, 90, 0, 0);
    for (Storage storage : {kStrips, kTiles, Storage{1, 4}}) {
        TempDir dir;
        std::string out = dir.file("oom.dng");
        ChildReply r = in_child(s, out, [] {
            // No new mappings, then use up the heap and give back 64 KiB: small
            // allocations still succeed, the large buffers cannot.
            size_t limit = address_space_in_use();
            struct rlimit l = {limit, limit};
            // With the limit set to what is in use already, further mappings are refused. Small
            // requests could still be met from the heap, which is why it is filled next.
            setrlimit(RLIMIT_AS, &l);
            // A ring of the last 16 blocks, 16 * 4096 bytes = 64 KiB. Older blocks drop out of it
            // and stay allocated on purpose. Slots never filled are null, which free() accepts.
            void *last[16] = {};
            size_t n = 0;
            while (void *p = malloc(4096)) last[n++ % 16] = p;
            for (void *p : last) free(p);
        }, storage);
        EXPECT_EQ(r.result, 5);
        EXPECT_EQ(r.message, "Not enough memory");
        EXPECT_TRUE(list_dir(dir.path()).empty());
    }
}

TEST(WriteDng, TooLargeIsRefusedBeforeAnyFile) {
    kalvenor_set_english(1);
    Source s;
    synthetic(s, 0, 16, 16, 0, 0);
    // 65537 x 32768 in mode 0 is above 4 GB of samples; every row reads the
    // same raw row, so no large buffer is needed.
    std::vector<uint16_t> row(65537, 1000);
    s.raw->imgdata.rawdata.raw_image = row.data();
    // With a pitch of 0 the start of row y is the same address for any y, so one row of 65537
    // samples stands in for the full image.
    s.raw->imgdata.sizes.raw_pitch = 0;
    // 65537 * 32768 * 2 = 4295032832 bytes, which is 65536 more than 32-bit file offsets can
    // address. The samples alone exceed the limit, whatever the directories add.
    s.plan.width = 65537;
    s.plan.height = 32768;
    TempDir dir;
    std::string out = dir.file("big.dng");
    char message[512] = "";
    EXPECT_EQ(convert(s, out, message, sizeof message), 4);
    EXPECT_STREQ(message, "Cannot write: the output file would exceed 4GB");
    EXPECT_FALSE(file_exists(out));
    // The local row is destroyed before s, so the pointer goes back to the source's own samples.
    s.raw->imgdata.rawdata.raw_image = s.samples.data();
}

TEST(WriteDng, PreviewFailureCreatesNothing) {
    kalvenor_set_english(1);
    Source s;
    synthetic(s, 0, 64, 64, 0, 0);
    // The 2 x 2 pattern no longer fits into the plan's width. The preview is refused, and this
    // happens before the output file is created.
    s.plan.width = 1;  // narrower than the pattern
    TempDir dir;
    std::string out = dir.file("none.dng");
    char message[512] = "";
    EXPECT_EQ(convert(s, out, message, sizeof message), 5);
    EXPECT_STREQ(message, "Not enough memory to create the preview");
    EXPECT_FALSE(file_exists(out));
}

TEST(WriteDng, RawPartStopsAtFirstShortWrite) {
    for (int mode : {0, 1}) {
        for (int tiled : {0, 1}) {
            Source s;
            synthetic(s, mode, 64, 64, 0, 0);
            TiffDir first, raw;
            tiff_dir_init(&first);
            tiff_dir_init(&raw);
            RawPart d;
            // 64 entries are enough here: the image has 64 rows, so it cannot be cut into more
            // than 64 strips.
            std::vector<uint32_t> offsets(64), counts(64);
            ASSERT_EQ(raw_part_init(&d, s.raw.get(), &s.plan, tiled, nullptr, &first, &raw,
                                      offsets.data(), counts.data()),
                      0);
            // Each size is below the 8192 bytes of the smaller uncompressed image, so the stream
            // runs full early or midway. The same RawPart is used for the three attempts, so a
            // failed write must leave it usable for another.
            for (size_t room : {4, 2000, 5000}) {
                std::vector<char> memory(room);
                FILE *f = fmemopen(memory.data(), room, "w");
                ASSERT_NE(f, nullptr);
                // Without buffering a short write shows up in the call that makes it; otherwise it
                // might surface as late as fclose, after the result was checked.
                setvbuf(f, nullptr, _IONBF, 0);
                OutFile out;
                out_init(&out, f);
                EXPECT_EQ(raw_part_write(&d, &out), -1) << mode << tiled << " " << room;
                EXPECT_EQ(out.status, OUT_IO_ERROR);
                // The position must not count bytes that did not fit into the stream.
                EXPECT_LE(out.position, room);
                fclose(f);
            }
            // Freeing twice is deliberate: raw_part_free has to leave the object in a state where
            // a second call does nothing harmful.
            raw_part_free(&d);
            raw_part_free(&d);
            tiff_dir_free(&first);
            tiff_dir_free(&raw);
        }
    }
}
