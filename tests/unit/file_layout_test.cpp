// The file as a sequence of parts: placement back to back at even offsets
// within the 4 GB limit, the order of kinds, and writing with a streamed
// part of unknown size that patches a directory written before it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "captured_stream.h"
#include "tiff/file_layout.h"
#include "core/byte_order.h"

namespace {

struct Dir {
    TiffDir d;
    Dir() { tiff_dir_init(&d); }
    ~Dir() { tiff_dir_free(&d); }
};

// A streamed part of unknown size: 7 bytes, whose offset it patches into
// tag 273 of the directory.
struct Streamed {
    TiffDir *dir;
    uint32_t where = 0;
    int writes = 0, patches = 0;
};

int stream_write(void *context, OutFile *out) {
    Streamed *s = static_cast<Streamed *>(context);
    s->writes++;
    s->where = (uint32_t)out->position;
    return out_put(out, "ABCDEFG", 7);
}

int stream_patch(void *context, OutFile *out) {
    Streamed *s = static_cast<Streamed *>(context);
    s->patches++;
    uint32_t at;
    if (tiff_dir_value_offset(s->dir, 273, &at) != 0) return -1;
    uint8_t value[4];
    be_put32(value, s->where);
    return out_patch(out, at, value, 4);
}

}  // namespace

TEST(FileLayout, PartsBackToBackAtEvenOffsets) {
    Dir a, b;
    tiff_dir_add_ascii(&a.d, 271, "Canon");
    tiff_dir_add_long1(&b.d, 256, 1);
    static const uint8_t preview[5] = {1, 2, 3, 4, 5};
    FileStream image = {1000, stream_write, nullptr, nullptr};
    FileLayout f;
    file_layout_init(&f);
    ASSERT_EQ(file_layout_add_directory(&f, &a.d), 0);
    ASSERT_EQ(file_layout_add_directory(&f, &b.d), 0);
    ASSERT_EQ(file_layout_add_bytes(&f, preview, 5), 0);
    ASSERT_EQ(file_layout_add_stream(&f, &image), 0);
    ASSERT_EQ(file_layout_place(&f), 0);
    EXPECT_EQ(a.d.offset, 8u);
    EXPECT_EQ(b.d.offset, 8u + 24);
    EXPECT_EQ(f.parts[2].offset, 8u + 24 + 18);
    EXPECT_EQ(f.parts[3].offset, 8u + 24 + 18 + 6);  // the odd preview is padded
    EXPECT_EQ(file_layout_find(&f, FILE_PART_BYTES), 2);
    EXPECT_EQ(file_layout_find(&f, FILE_PART_STREAM), 3);

    // Directories, then bytes, then streams: nothing may go back.
    EXPECT_EQ(file_layout_add_bytes(&f, preview, 5), -1);
    EXPECT_EQ(file_layout_add_directory(&f, &a.d), -1);
    EXPECT_EQ(file_layout_add_stream(&f, &image), 0);
    FileStream nothing = {0, nullptr, nullptr, nullptr};
    EXPECT_EQ(file_layout_add_stream(&f, &nothing), -1);
}

TEST(FileLayout, FourGigabyteLimit) {
    static const uint8_t byte = 0;
    Dir d;
    tiff_dir_add_long1(&d.d, 256, 1);  // 18 bytes
    const uint64_t room = 4294967280ull - 8 - 18;
    struct Case { uint64_t bytes, stream; int result; } cases[] = {
        {room - 100, 100, 0},
        {room - 100, 101, -1},  // its pad byte reaches beyond the limit
        {room - 99, 100, -1},   // the pad byte of the block counts too
        {room - 100, FILE_SIZE_UNKNOWN, 0},  // an unknown size is checked while writing
        {UINT64_MAX - 4, 100, -1},  // no wrap-around
    };
    for (const Case &c : cases) {
        FileLayout f;
        file_layout_init(&f);
        file_layout_add_directory(&f, &d.d);
        file_layout_add_bytes(&f, &byte, c.bytes);
        FileStream s = {c.stream, stream_write, nullptr, nullptr};
        file_layout_add_stream(&f, &s);
        EXPECT_EQ(file_layout_place(&f), c.result) << c.bytes << " + " << c.stream;
        if (c.result == 0) {
            EXPECT_EQ(f.parts[2].placed, c.stream != FILE_SIZE_UNKNOWN);
        }
    }
}

TEST(FileLayout, StreamOfUnknownSizePatchesItsOffset) {
    Dir d;
    tiff_dir_add_long1(&d.d, 273, 0);
    tiff_dir_add_ascii(&d.d, 305, "Soft");
    Streamed s{&d.d};
    FileStream part = {FILE_SIZE_UNKNOWN, stream_write, stream_patch, &s};
    FileLayout f;
    file_layout_init(&f);
    file_layout_add_directory(&f, &d.d);
    file_layout_add_stream(&f, &part);
    ASSERT_EQ(file_layout_place(&f), 0);
    CapturedStream stream;
    OutFile out;
    out_init(&out, stream.stream());
    ASSERT_EQ(file_layout_write(&f, &out), 0);
    std::string file = stream.text();
    EXPECT_EQ(s.writes, 1);
    EXPECT_EQ(s.patches, 1);
    ASSERT_EQ(file.size(), 8u + 36 + 7);  // header, directory, 7 bytes (no pad at the end)
    EXPECT_EQ(file.substr(0, 8), std::string("MM\0\x2a\0\0\0\x08", 8));
    EXPECT_EQ(s.where, 44u);
    EXPECT_EQ(f.parts[1].offset, 44u);
    EXPECT_EQ(f.parts[1].size, 7u);
    EXPECT_EQ(file.substr(44), "ABCDEFG");
    // Entry 273 is the first: its value field holds the stream's offset.
    EXPECT_EQ(file.substr(8 + 2 + 8, 4), std::string("\0\0\0\x2c", 4));
}
