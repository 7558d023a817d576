// The TIFF directory builder: byte-exact output, limits, replacement and
// failure leaving the directory unchanged.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "captured_stream.h"
#include "core/byte_order.h"
#include "tiff/tiff_dir.h"

namespace {

// Returns the directory's bytes exactly as the writer emits them. `next` becomes the four bytes
// after the last entry, the position of the following directory, where 0 means none. A failed
// write is recorded as a test failure, but the bytes captured so far still come back.
std::string written(TiffDir *dir, uint32_t next = 0) {
    return captured([&](FILE *f) { EXPECT_EQ(tiff_dir_write(dir, f, next), 0); });
}

// Iterating as unsigned char matters: a plain char of 0xFF could be sign-extended to ffffffff and
// overflow the two digits and terminator that b has room for.
std::string hex(const std::string &s) {
    std::string out;
    char b[4];
    for (unsigned char c : s) {
        snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

struct Snapshot {
    int32_t count;
    std::vector<std::string> entries;  // tag, type, count and payload of each entry
};

// Copies the payload bytes, not the pointers, so a snapshot stays valid and comparable even if a
// later add replaces or frees an entry's data.
Snapshot snapshot(const TiffDir &d) {
    Snapshot s{d.count, {}};
    for (int i = 0; i < d.count; i++) {
        const TiffEntry &e = d.entries[i];
        s.entries.push_back(std::to_string(e.tag) + "/" + std::to_string(e.type) + "/" +
                            std::to_string(e.count) + "/" +
                            std::string(reinterpret_cast<char *>(e.data), e.length));
    }
    return s;
}

void expect_same(const Snapshot &a, const TiffDir &d) {
    Snapshot b = snapshot(d);
    EXPECT_EQ(a.count, b.count);
    EXPECT_EQ(a.entries, b.entries);
}

// Ties init and free to scope, because a failed ASSERT returns from the test early and would
// otherwise skip the free.
struct Dir {
    TiffDir d;
    Dir() { tiff_dir_init(&d); }
    ~Dir() { tiff_dir_free(&d); }
};

}  // namespace

TEST(TiffDir, WorkedExampleIsByteExact) {
    Dir dir;
    // The directory is taken to start at byte 8 of its file. Stored value offsets count from the
    // file's start, so this number shifts them without adding any bytes to the output.
    dir.d.offset = 8;
    ASSERT_EQ(tiff_dir_add_ascii(&dir.d, 0x010F, "Canon"), 0);
    ASSERT_EQ(tiff_dir_add_long1(&dir.d, 0x0100, 0x01020304), 0);
    // 2 bytes of count, 2 entries of 12 and 4 bytes of next offset make 30; "Canon" with its
    // terminator adds 6. The string therefore lies at 8 + 30 = 38, the 00000026 in its entry
    // below.
    EXPECT_EQ(tiff_dir_size(&dir.d), 36);
    std::string bytes = written(&dir.d);
    EXPECT_EQ(hex(bytes),
              "0002"
              "0100" "0004" "00000001" "01020304"
              "010f" "0002" "00000006" "00000026"
              "00000000"
              "43616e6f6e00");
    // Writing sorts the entries in place, so the directory itself is changed by it: 0x0100 was
    // added second but is now first. The size must not change with the order.
    EXPECT_EQ(dir.d.entries[0].tag, 0x0100);  // left sorted
    EXPECT_EQ(tiff_dir_size(&dir.d), 36);
}

TEST(TiffDir, ValuesAreBigEndianInlineLeftJustifiedOutOfLineBehind) {
    Dir dir;
    // 0x12345 is stored as 2345 and -1 as ffff. Together they fill the four value bytes of the
    // entry, so two shorts still need no out-of-line space.
    const int32_t shorts[2] = {0x12345, -1};  // low 16 bits only
    const uint32_t rational[2] = {0x01020304, 10};
    const int32_t srational[2] = {-2, 3};
    const int32_t longs[2] = {-1, 7};
    ASSERT_EQ(tiff_dir_add_short(&dir.d, 1, 2, shorts), 0);
    // A lone short occupies the first two of the four value bytes and zeros follow, giving
    // abcd0000 and not 0000abcd.
    ASSERT_EQ(tiff_dir_add_short1(&dir.d, 2, 0xABCD), 0);
    ASSERT_EQ(tiff_dir_add_rational(&dir.d, 3, 1, rational), 0);
    ASSERT_EQ(tiff_dir_add_srational(&dir.d, 4, 1, srational), 0);
    ASSERT_EQ(tiff_dir_add_long(&dir.d, 5, 2, longs), 0);
    // A count of 0 needs no data, so a null pointer is accepted; the entry is still written, with
    // a zero value field.
    ASSERT_EQ(tiff_dir_add_byte(&dir.d, 6, 0, nullptr), 0);
    // The rational, the srational and the pair of longs take 8 bytes each and go behind the
    // directory. With offset 0 they start at 6 + 72 = 78 (4e), then 86 (56) and 94 (5e).
    EXPECT_EQ(tiff_dir_size(&dir.d), 6 + 6 * 12 + 3 * 8);
    EXPECT_EQ(hex(written(&dir.d, 0xA0B0C0D0)),
              "0006"
              "0001" "0003" "00000002" "2345ffff"
              "0002" "0003" "00000001" "abcd0000"
              "0003" "0005" "00000001" "0000004e"
              "0004" "000a" "00000001" "00000056"
              "0005" "0004" "00000002" "0000005e"
              "0006" "0001" "00000000" "00000000"
              "a0b0c0d0"
              "010203040000000a" "fffffffe00000003" "ffffffff00000007");
}

TEST(TiffDir, FourBytesInlineFiveOutOfLineWithPadAndEmptyDirectory) {
    Dir dir;
    // An empty directory is still a complete one: a zero count and the next offset, 2 + 4 bytes.
    EXPECT_EQ(tiff_dir_size(&dir.d), 6);
    EXPECT_EQ(hex(written(&dir.d, 0x01020304)), "000001020304");
    ASSERT_EQ(tiff_dir_add_byte(&dir.d, 9, 4, reinterpret_cast<const uint8_t *>("abcd")), 0);
    EXPECT_EQ(tiff_dir_size(&dir.d), 18);
    // Five bytes no longer fit in the entry. They go behind the directory and are padded to six to
    // keep the length even, while the entry's count stays 5. Tag 8 is added after tag 9, so the
    // write also has to swap them.
    ASSERT_EQ(tiff_dir_add_raw(&dir.d, 8, 7, 5, "vwxyz"), 0);
    EXPECT_EQ(tiff_dir_size(&dir.d), 30 + 6);
    dir.d.offset = 100;  // the out-of-line cursor starts at offset + 6 + 12 * count
    // The value of tag 8 lies at 100 + 6 + 24 = 130, which is 82 in hex.
    EXPECT_EQ(hex(written(&dir.d)),
              "0002"
              "0008" "0007" "00000005" "00000082"
              "0009" "0001" "00000004" "61626364"
              "00000000"
              "767778797a00");
}

// The values need 6, 8, 6 and 8 bytes, "zeroth" being 7 with its terminator plus one of padding.
// In tag order they lie at 62, 70, 76 and 84, and the whole takes 82 bytes.
TEST(TiffDir, DescendingTagsAreWrittenAscendingWithValuesInTagOrder) {
    Dir dir;
    dir.d.offset = 8;
    const char *texts[4] = {"third", "second!", "first", "zeroth"};
    const uint16_t tags[4] = {0xC000, 0x8000, 0x0200, 0x0100};
    for (int i = 0; i < 4; i++) ASSERT_EQ(tiff_dir_add_ascii(&dir.d, tags[i], texts[i]), 0);
    int32_t before = tiff_dir_size(&dir.d);
    std::string b = written(&dir.d);
    ASSERT_EQ((int32_t)b.size(), before);
    EXPECT_EQ(tiff_dir_size(&dir.d), before);
    uint32_t previous_offset = 0;
    for (int i = 0; i < 4; i++) {
        // Skips the 2-byte count, then 12 bytes per entry. Bytes 0 and 1 of an entry are its tag
        // and bytes 8 to 11 its value offset, both read by hand so that the check does not lean on
        // the library's own readers.
        const unsigned char *e = reinterpret_cast<const unsigned char *>(b.data()) + 2 + 12 * i;
        uint16_t tag = (uint16_t)(e[0] << 8 | e[1]);
        EXPECT_EQ(tag, tags[3 - i]);
        EXPECT_EQ(dir.d.entries[i].tag, tags[3 - i]);
        uint32_t at = (uint32_t)e[8] << 24 | e[9] << 16 | e[10] << 8 | e[11];
        EXPECT_EQ(at % 2, 0u);
        // Strictly rising offsets show that the values follow the sorted tags and not the order in
        // which they were added.
        EXPECT_GT(at, previous_offset);
        previous_offset = at;
        // The offset counts from the file's start but b begins at the directory, hence the 8 taken
        // off. The string comparison also relies on the terminator having been written.
        EXPECT_STREQ(b.data() + (at - 8), texts[3 - i]);
    }
}

TEST(TiffDir, ReplacementKeepsPlaceAndWorksWhenFull) {
    Dir dir;
    // The tags descend from 1000, so the entry at index 5 has tag 995. Adding does not sort, which
    // is why the index can be used below.
    for (int i = 0; i < TIFF_DIR_MAX_ENTRIES; i++) ASSERT_EQ(tiff_dir_add_long1(&dir.d, 1000 - i, i), 0);
    // A tag that is already present reuses its slot, so this succeeds although no slot is left.
    // Type, count and data all change: a long becomes ASCII (type 2) of 8 letters and a
    // terminator.
    ASSERT_EQ(tiff_dir_add_ascii(&dir.d, 995, "replaced"), 0);
    EXPECT_EQ(dir.d.count, TIFF_DIR_MAX_ENTRIES);
    EXPECT_EQ(dir.d.entries[5].tag, 995);
    EXPECT_EQ(dir.d.entries[5].type, 2);
    EXPECT_EQ(dir.d.entries[5].count, 9);
    EXPECT_STREQ(reinterpret_cast<char *>(dir.d.entries[5].data), "replaced");
    EXPECT_EQ(dir.d.entries[6].tag, 994);

    Snapshot full = snapshot(dir.d);
    // A new tag does need a slot, so it is refused, and the full directory must come out of the
    // attempt unaltered.
    EXPECT_EQ(tiff_dir_add_long1(&dir.d, 1, 1), -1);
    expect_same(full, dir.d);
}

TEST(TiffDir, LimitsRefuseWithoutChange) {
    Dir dir;
    ASSERT_EQ(tiff_dir_add_short1(&dir.d, 7, 1), 0);
    Snapshot before = snapshot(dir.d);
    // Both arrays are longer than any count used here needs, so a refusal comes from the limit and
    // no accepted call reads past the end. The 16 srationals, for instance, take 32 numbers.
    std::vector<int32_t> values(130, 1);
    std::vector<uint32_t> words(40, 1);
    // One signature for all adders lets lambdas without captures serve as plain function pointers;
    // each uses whichever array suits its type. All of them aim at tag 7, which exists, so a
    // refused replacement must also keep the old value.
    struct Case {
        const char *what;
        int result;
        int (*add)(TiffDir *, int32_t, const int32_t *, const uint32_t *);
        int32_t count;
    } cases[] = {
        {"short 65", -1, [](TiffDir *d, int32_t n, const int32_t *v, const uint32_t *) { return tiff_dir_add_short(d, 7, n, v); }, 65},
        {"rational 17", -1, [](TiffDir *d, int32_t n, const int32_t *, const uint32_t *w) { return tiff_dir_add_rational(d, 7, n, w); }, 17},
        {"srational 17", -1, [](TiffDir *d, int32_t n, const int32_t *v, const uint32_t *) { return tiff_dir_add_srational(d, 7, n, v); }, 17},
        {"negative count", -1, [](TiffDir *d, int32_t n, const int32_t *v, const uint32_t *) { return tiff_dir_add_long(d, 7, n, v); }, -1},
        {"unknown type", -1, [](TiffDir *d, int32_t n, const int32_t *v, const uint32_t *) { return tiff_dir_add_raw(d, 7, 99, n, v); }, 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.add(&dir.d, c.count, values.data(), words.data()), c.result) << c.what;
        expect_same(before, dir.d);
    }
    // The largest values accepted are 128 bytes: 64 shorts of 2 bytes or 16 rationals of 8. One
    // more of either, 130 or 136 bytes, was refused above.
    EXPECT_EQ(tiff_dir_add_short(&dir.d, 7, 64, values.data()), 0);
    EXPECT_EQ(dir.d.entries[0].length, 128u);
    EXPECT_EQ(tiff_dir_add_rational(&dir.d, 8, 16, words.data()), 0);
    EXPECT_EQ(tiff_dir_add_srational(&dir.d, 9, 16, values.data()), 0);
    EXPECT_EQ(tiff_dir_add_long(&dir.d, 10, 0, nullptr), 0);
    // Tags 7 to 10: the shorts replaced the existing tag 7 and did not add an entry.
    EXPECT_EQ(dir.d.count, 4);
}

// Uses a bare TiffDir because the test makes the calls to free itself. Freeing empties the
// directory but keeps its offset, and leaves it ready for new entries without another init.
TEST(TiffDir, FreeTwiceAndRefill) {
    TiffDir d;
    tiff_dir_init(&d);
    d.offset = 77;
    ASSERT_EQ(tiff_dir_add_ascii(&d, 1, "x"), 0);
    tiff_dir_free(&d);
    tiff_dir_free(&d);
    EXPECT_EQ(d.count, 0);
    EXPECT_EQ(d.offset, 77u);
    ASSERT_EQ(tiff_dir_add_ascii(&d, 2, "y"), 0);
    EXPECT_EQ(d.count, 1);
    tiff_dir_free(&d);
}

TEST(TiffDir, ShortWriteFails) {
    Dir dir;
    ASSERT_EQ(tiff_dir_add_ascii(&dir.d, 1, "a long enough text"), 0);
    // The directory takes 38 bytes: 18 up to the value, then 19 of text and one of padding. The
    // rooms run out in the first field, in the entry and twice within the text.
    for (size_t room : {1, 10, 20, 30}) {
        char buffer[64];
        FILE *f = fmemopen(buffer, room, "w");
        ASSERT_NE(f, nullptr);
        // Without buffering, running out of room shows up during tiff_dir_write. With it, the
        // bytes could wait in the stream and fail only at fclose, after the result was returned.
        setvbuf(f, nullptr, _IONBF, 0);
        EXPECT_EQ(tiff_dir_write(&dir.d, f, 0), -1) << room;
        fclose(f);
    }
}

TEST(ByteOrder, BigEndianStoresAndReadsInEitherOrder) {
    uint8_t b[6];
    // Only the low 16 bits are stored, so 0x12345678 leaves 56 78. Read as ORDER_II, the same two
    // bytes give 0x7856.
    be_put16(b, 0x12345678);
    be_put32(b + 2, 0xDEADBEEF);
    EXPECT_EQ(hex(std::string(reinterpret_cast<char *>(b), 6)), "5678deadbeef");
    EXPECT_EQ(order_get16(b, ORDER_MM), 0x5678u);
    EXPECT_EQ(order_get16(b, ORDER_II), 0x7856u);
    EXPECT_EQ(order_get32(b + 2, ORDER_MM), 0xDEADBEEFu);
    EXPECT_EQ(order_get32(b + 2, ORDER_II), 0xEFBEADDEu);
}

TEST(TiffDir, PositionsOfEntriesAndValuesMatchTheWrittenBytes) {
    Dir dir;
    dir.d.offset = 1000;
    const uint8_t digest[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ASSERT_EQ(tiff_dir_add_byte(&dir.d, 51111, 16, digest), 0);     // out of line, last
    ASSERT_EQ(tiff_dir_add_long1(&dir.d, 325, 77), 0);              // inline
    ASSERT_EQ(tiff_dir_add_external(&dir.d, 50829, 7, 123456, 0x00ABCDEF), 0);  // elsewhere
    ASSERT_EQ(tiff_dir_add_ascii(&dir.d, 272, "Model"), 0);         // out of line, first
    const int32_t offsets[3] = {10, 20, 30};
    ASSERT_EQ(tiff_dir_add_long(&dir.d, 324, 3, offsets), 0);       // out of line, middle
    // The external value adds nothing to the directory's size.
    EXPECT_EQ(tiff_dir_size(&dir.d), 6 + 12 * 5 + 6 + 12 + 16);
    uint32_t entry[5], value[5];
    const uint16_t tags[5] = {272, 324, 325, 50829, 51111};
    // Positions are asked for while the entries are still in the order they were added, so they
    // must already allow for the sort. Tag 272 was added fourth, yet its entry is at 1002 and its
    // value at 1066, right behind the directory.
    for (int i = 0; i < 5; i++) {
        ASSERT_EQ(tiff_dir_entry_offset(&dir.d, tags[i], &entry[i]), 0);
        ASSERT_EQ(tiff_dir_value_offset(&dir.d, tags[i], &value[i]), 0);
    }
    uint32_t none;
    EXPECT_EQ(tiff_dir_entry_offset(&dir.d, 256, &none), -1);
    EXPECT_EQ(tiff_dir_value_offset(&dir.d, 256, &none), -1);
    std::string bytes = written(&dir.d);
    ASSERT_EQ(bytes.size(), (size_t)tiff_dir_size(&dir.d));
    // Turns a position in the file into an index in the captured bytes, which begin at 1000.
    auto at = [&](uint32_t offset, size_t n) { return bytes.substr(offset - 1000, n); };
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(at(entry[i], 2), std::string({(char)(tags[i] >> 8), (char)tags[i]})) << tags[i];
        // Computed again after the sort of the write: the same places.
        uint32_t again;
        ASSERT_EQ(tiff_dir_value_offset(&dir.d, tags[i], &again), 0);
        EXPECT_EQ(again, value[i]);
    }
    EXPECT_EQ(at(value[0], 6), std::string("Model\0", 6));
    EXPECT_EQ(hex(at(value[1], 12)), "0000000a000000140000001e");
    // An inline value lies in the last four bytes of its own 12-byte entry.
    EXPECT_EQ(value[2], entry[2] + 8);
    EXPECT_EQ(hex(at(value[2], 4)), "0000004d");
    EXPECT_EQ(value[3], 0x00ABCDEFu);
    // The entry holds the tag, type 7, the count 123456 (1e240) and the caller's offset unchanged;
    // no bytes are written for the value itself.
    EXPECT_EQ(hex(at(entry[3], 12)), "c68d" "0007" "0001e240" "00abcdef");
    EXPECT_EQ(at(value[4], 16), std::string(reinterpret_cast<const char *>(digest), 16));

    // Four bytes or fewer belong in their entry; a replacement makes the
    // value an ordinary one again.
    EXPECT_EQ(tiff_dir_add_external(&dir.d, 50830, 4, 1, 5000), -1);
    ASSERT_EQ(tiff_dir_add_long1(&dir.d, 50829, 9), 0);
    ASSERT_EQ(tiff_dir_value_offset(&dir.d, 50829, &value[3]), 0);
    ASSERT_EQ(tiff_dir_entry_offset(&dir.d, 50829, &entry[3]), 0);
    EXPECT_EQ(value[3], entry[3] + 8);
}
