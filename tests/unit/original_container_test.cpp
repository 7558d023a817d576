// The embedded original's container: the layout as independent code (zlib
// alone) reads it, round trips through the product's reader, the layouts of
// other writers, and every kind of damage refused.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/md5.h"
#include "core/thread_pool.h"
#include "dng/original_part.h"
#include "original/original_container.h"
#include "kalvenor.h"
#include "original_value.h"
#include "test_env.h"

namespace {


// Collects what a writer or the reader hands over, in order. Returning 0 asks for more;
// limited_sink shows the refusing answer, -1.
int string_sink(void *context, const void *data, size_t n) {
    static_cast<std::string *>(context)->append(static_cast<const char *>(data), n);
    return 0;
}

// Takes bytes until it has taken `room` in all, then refuses.
struct LimitedSink {
    size_t room;
    int calls = 0;
};

int limited_sink(void *context, const void *, size_t n) {
    LimitedSink *s = static_cast<LimitedSink *>(context);
    s->calls++;
    // A piece is taken whole or not at all, so a refusal leaves `room` as it was.
    if (n > s->room) return -1;
    s->room -= n;
    return 0;
}

// The value's first `length` bytes, handed out in order; a read that would
// pass `fail_at` fails.
struct MemoryReader {
    // Borrowed, not copied: the string must outlive the reader. `length` may be shorter than the
    // string, which cuts a value off without changing it.
    const std::string *value;
    size_t length;
    size_t at = 0;
    size_t fail_at = SIZE_MAX;
};

int memory_read(void *context, void *data, size_t n) {
    MemoryReader *r = static_cast<MemoryReader *>(context);
    // `at` grows only after this check, so it stays within `length` and the subtraction cannot
    // wrap. A read past the end fails outright instead of being shortened.
    if (n > r->length - r->at || r->at + n > r->fail_at) return -1;
    memcpy(data, r->value->data() + r->at, n);
    r->at += n;
    return 0;
}

// The 16 raw bytes, not hex, so that they compare directly with the digests the product returns.
// The explicit length keeps zero bytes inside the digest.
std::string md5_bytes(const std::string &s) {
    uint8_t d[16];
    md5_of(s.data(), s.size(), d);
    return std::string(reinterpret_cast<char *>(d), 16);
}

struct Extracted {
    int status;
    std::string data;
    uint32_t fork_length = 0;
};

// The product's reader over the value (its first `length` bytes), with the
// digest when one is given.
Extracted extract(const std::string &value, const std::string &digest, size_t length = SIZE_MAX,
                  size_t fail_at = SIZE_MAX) {
    // The default SIZE_MAX is clamped to the whole value; a smaller length plays a truncated one.
    MemoryReader r{&value, length < value.size() ? length : value.size()};
    r.fail_at = fail_at;
    Extracted e;
    // An empty digest string becomes a null pointer, which turns the digest comparison off. The
    // data collected so far stays in `e.data` even when the status is an error.
    e.status = orig_extract(r.length, memory_read, &r,
                            digest.empty() ? nullptr : reinterpret_cast<const uint8_t *>(digest.data()),
                            string_sink, &e.data, &e.fork_length);
    return e;
}

// The product's value of the file, by prepare and emit.
std::string product_value(const std::string &path, std::string *digest) {
    // The checks here are EXPECT, not ASSERT, because gtest's ASSERT macros can only return from a
    // void function. The digest is copied out before orig_free.
    OrigContainer c;
    orig_init(&c);
    EXPECT_EQ(orig_prepare(path.c_str(), &c), ORIG_OK) << path;
    std::string value;
    EXPECT_EQ(orig_emit(&c, string_sink, &value), ORIG_OK);
    EXPECT_EQ(value.size(), c.length);
    if (digest) *digest = std::string(reinterpret_cast<char *>(c.digest), 16);
    orig_free(&c);
    return value;
}

// Everything a writer and a reader may rely on, for one source file.
void expect_round_trip(const std::string &path, const std::string &data) {
    // Prepares and emits the file once as the reference value, then holds the other ways of
    // reading and writing against it: the independent parser, orig_extract, orig_write, and
    // preparation from a descriptor with several pool sizes.
    SCOPED_TRACE(path);
    std::string digest;
    std::string value = product_value(path, &digest);
    EXPECT_LE(value.size(), orig_bound(data.size()));
    // The digest covers the whole value, with its index and trailing fork, not the source file's
    // bytes.
    EXPECT_EQ(digest, md5_bytes(value));
    std::string error;
    EXPECT_TRUE(original_value_data(value, &error) == data) << error;

    Extracted e = extract(value, digest);
    EXPECT_EQ(e.status, ORIG_OK);
    EXPECT_EQ(e.fork_length, data.size());
    EXPECT_TRUE(e.data == data);

    // The streaming form writes the same bytes and reports the same figures.
    std::string streamed;
    uint32_t length = 0;
    uint8_t d[16];
    // orig_write is told the source's size beforehand and refuses a file of another size, so the
    // true size is needed here.
    EXPECT_EQ(orig_write(path.c_str(), data.size(), string_sink, &streamed, &length, d), ORIG_OK);
    EXPECT_TRUE(streamed == value);
    EXPECT_EQ(length, value.size());
    EXPECT_EQ(std::string(reinterpret_cast<char *>(d), 16), digest);

    // From a descriptor the decoder also reads, on any number of threads: the
    // same bytes, and the descriptor's position untouched.
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // A position other than 0 exposes both a read that moves the descriptor and one that rewinds
    // it. For the 1 and 2 byte sources this lies past the end, which lseek allows.
    ASSERT_EQ(lseek(fd, 5, SEEK_SET), 5);
    // Blocks may finish in a different order with each thread count, so equality with the
    // reference shows that neither the bytes nor the digest depend on scheduling.
    for (int threads : {1, 3, 8, 12}) {
        ThreadPool *pool = pool_create(threads);
        OrigContainer c;
        orig_init(&c);
        EXPECT_EQ(orig_prepare_fd(fd, pool, &c), ORIG_OK) << threads;
        std::string again;
        EXPECT_EQ(orig_emit(&c, string_sink, &again), ORIG_OK);
        EXPECT_TRUE(again == value) << threads << " threads";
        EXPECT_EQ(std::string(reinterpret_cast<char *>(c.digest), 16), digest);
        orig_free(&c);
        pool_destroy(pool);
    }
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 5);
    close(fd);
}

}  // namespace

// Blocks hold 65536 source bytes. The sizes give a block one byte short, exactly full, and one
// byte over into a second block, then two full blocks, and finally 80 full blocks with 12345 bytes
// in an 81st.
TEST(OriginalContainer, RoundTripsAtBlockEdgesAndBeyond) {
    TempDir dir;
    for (size_t n : {1u, 2u, 65535u, 65536u, 65537u, 131072u, 5u * 1048576u + 12345u}) {
        std::string data = original_test_bytes(n, (uint32_t)n);
        std::string path = dir.file("source-" + std::to_string(n));
        ASSERT_TRUE(write_file(path, data));
        expect_round_trip(path, data);
    }
}

TEST(OriginalContainer, RoundTripsEveryRealSample) {
    std::vector<std::string> paths = real_sample_files();
    if (paths.empty()) GTEST_SKIP() << "no real samples here";
    for (const std::string &path : paths) expect_round_trip(path, read_file(path));
}

// The bound is 4 bytes of fork length, 4 for each block's offset and the end offset, the source
// size, 128 spare bytes a block, and 4 for the trailing fork. A result of 0 means the source
// cannot be stored, be it empty or too large.
TEST(OriginalContainer, BoundHoldsBeforeTheSourceIsRead) {
    EXPECT_EQ(orig_bound(0), 0u);
    EXPECT_EQ(orig_bound(1), 4u + 8 + 1 + 128 + 4);
    EXPECT_EQ(orig_bound(65536), 4u + 8 + 65536 + 128 + 4);
    EXPECT_EQ(orig_bound(65537), 4u + 12 + 65537 + 256 + 4);
    EXPECT_EQ(orig_bound(0xFFFFFFFFull), 0u);  // the value would pass 32 bits
    EXPECT_EQ(orig_bound(0x100000000ull), 0u);
    // 4000000000 bytes make 61036 blocks, the last one partial, hence 61037 offsets. The sum,
    // 4008056764, still fits in 32 bits.
    EXPECT_EQ(orig_bound(4000000000ull), 4000000000ull + 4 + 4 * 61037 + 61036 * 128 + 4);
    // This source would itself fit in 32 bits, but its 65461 blocks add about 8.6 million bytes of
    // offsets and allowance, which takes the bound past the limit.
    EXPECT_EQ(orig_bound(4290000000ull), 0u);

    // Noise is stored, each block as one zlib stream of stored deflate
    // blocks (16 bytes over for a full block, 11 for the last), within the
    // bound; what deflate shortens well is deflated.
    TempDir dir;
    std::string noise(300000, '\0');
    uint32_t x = 12345;
    // The top byte is used because the low bits of such a generator repeat with short periods,
    // which deflate could shorten.
    for (char &c : noise) c = (char)((x = x * 1664525u + 1013904223u) >> 24);
    ASSERT_TRUE(write_file(dir.file("noise"), noise));
    std::string value = product_value(dir.file("noise"), nullptr);
    // 300000 bytes are four full blocks and one of 37856, so there are six offsets. A zlib stream
    // costs 2 bytes of header and 4 of checksum, and each stored deflate block 5 more. A stored
    // block holds at most 65535 bytes, so a full 65536 needs two: 6 + 10 = 16, against 6 + 5 = 11
    // for the last. The total is 300107, under the bound of 300672.
    EXPECT_EQ(value.size(), 4u + 4 * 6 + 4 * (65536 + 16) + (300000 - 4 * 65536 + 11) + 4);
    EXPECT_LE(value.size(), orig_bound(noise.size()));
    std::string error;
    EXPECT_TRUE(original_value_data(value, &error) == noise) << error;
    std::string samples = original_test_bytes(300000, 3);
    ASSERT_TRUE(write_file(dir.file("samples"), samples));
    EXPECT_LT(product_value(dir.file("samples"), nullptr).size(), samples.size() * 3 / 4);
}

TEST(OriginalContainer, RefusesSourcesItCannotStore) {
    TempDir dir;
    ASSERT_TRUE(write_file(dir.file("empty"), ""));
    ASSERT_TRUE(write_file(dir.file("small"), "abcdef"));
    mkdir(dir.file("folder").c_str(), 0755);
    struct Case {
        std::string path;
        // The size promised to orig_write; orig_prepare takes no such promise. The empty file is
        // given its true size, 0, so its refusal is about being empty and not about a mismatch.
        uint64_t expected;
        int status;
    } cases[] = {
        {dir.file("missing"), 1, ORIG_SOURCE_UNREADABLE},
        {dir.file("folder"), 1, ORIG_SOURCE_UNREADABLE},
        {dir.file("empty"), 0, ORIG_NOT_STORABLE},
        {dir.file("small"), 5, ORIG_SOURCE_CHANGED},  // not the size the layout was made for
        {dir.file("small"), 7, ORIG_SOURCE_CHANGED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path + " " + std::to_string(c.expected));
        OrigContainer k;
        orig_init(&k);
        // Only orig_write can notice a changed size, so the six-byte file with a wrong promise is
        // left out here. For the others, a failed prepare must leave the container without a head
        // or chunks.
        if (c.status != ORIG_SOURCE_CHANGED) {
            EXPECT_EQ(orig_prepare(c.path.c_str(), &k), c.status);
            EXPECT_EQ(k.head, nullptr);
            EXPECT_EQ(k.chunk_count, 0u);
        }
        std::string sink;
        // A marker value: a refused write must leave the length as it was and, as checked below,
        // hand nothing to the sink.
        uint32_t length = 12345;
        uint8_t digest[16] = {};
        EXPECT_EQ(orig_write(c.path.c_str(), c.expected, string_sink, &sink, &length, digest),
                  c.status);
        EXPECT_EQ(sink, "");
        EXPECT_EQ(length, 12345u);
    }
    OrigContainer k;
    orig_init(&k);
    EXPECT_EQ(orig_prepare(nullptr, &k), ORIG_SOURCE_UNREADABLE);
}

TEST(OriginalContainer, ARefusingSinkStopsTheWrite) {
    TempDir dir;
    std::string data = original_test_bytes(3 * 1048576, 3);
    ASSERT_TRUE(write_file(dir.file("source"), data));
    OrigContainer c;
    orig_init(&c);
    ASSERT_EQ(orig_prepare(dir.file("source").c_str(), &c), ORIG_OK);
    // Refused in the index, inside the blocks, and at the trailing fork.
    for (size_t room : {size_t(0), size_t(c.head_bytes + 10), size_t(c.length - 2)}) {
        LimitedSink s{room};
        EXPECT_EQ(orig_emit(&c, limited_sink, &s), ORIG_SINK_FAILED) << room;
    }
    LimitedSink whole{c.length};
    EXPECT_EQ(orig_emit(&c, limited_sink, &whole), ORIG_OK);
    // With room for exactly `c.length` bytes, nothing left over proves that the emitted size
    // matches the announced one.
    EXPECT_EQ(whole.room, 0u);
    orig_free(&c);
    orig_free(&c);  // safe twice
}

TEST(OriginalContainer, ReadsTheLayoutsOfOtherWriters) {
    std::string data = original_test_bytes(200000, 11);
    std::vector<std::string> blocks;
    // 200000 bytes give four blocks, each compressed as a zlib stream of its own. Only the last
    // two cases, which lay out the value by hand, use them.
    for (size_t at = 0; at < data.size(); at += 65536) blocks.push_back(zlib_stream(data.substr(at, 65536)));
    struct Case {
        const char *name;
        std::string value;
    } cases[] = {
        {"zlib's default level", original_value(data, 6)},
        {"stored blocks", original_value(data, 0)},
        {"best compression", original_value(data, 9)},
        {"all seven trailing forks written as empty", original_value(data, 6, 7)},
        {"no trailing fork at all", original_value(data, 6, 0)},
        {"a gap between the index and the first block",
         original_value_of_blocks((uint32_t)data.size(), blocks, std::string(4, '\0'), 6)},
        {"a resource fork with data",
         original_value_of_blocks((uint32_t)data.size(), blocks,
                                  original_value("resource bytes", 6, 0) + std::string(4, '\0'))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each value is checked against its own MD5, so a failure can only come from how the
        // layout is read. The data must match exactly, so the resource fork's bytes must not reach
        // the sink.
        Extracted e = extract(c.value, md5_bytes(c.value));
        EXPECT_EQ(e.status, ORIG_OK);
        EXPECT_TRUE(e.data == data);
    }
}

TEST(OriginalContainer, RefusesEveryKindOfDamage) {
    TempDir dir;
    std::string data = original_test_bytes(200000, 5);  // three full blocks and 3392 bytes
    ASSERT_TRUE(write_file(dir.file("source"), data));
    std::string digest;
    const std::string value = product_value(dir.file("source"), &digest);
    // Numbers are stored high byte first. The casts to unsigned char keep a byte of 0x80 or more
    // from being sign-extended where char is signed.
    auto get32 = [](const std::string &s, size_t at) {
        return (uint32_t)(unsigned char)s[at] << 24 | (uint32_t)(unsigned char)s[at + 1] << 16 |
               (uint32_t)(unsigned char)s[at + 2] << 8 | (unsigned char)s[at + 3];
    };
    auto put32 = [](std::string &s, size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++) s[at + i] = (char)(v >> (24 - 8 * i));
    };
    // The value starts with the fork length at byte 0, then the offsets of blocks 0 to 3 at 4, 8,
    // 12 and 16, and the end offset at 20. The index therefore ends at byte 24.
    const uint32_t block1 = get32(value, 8), block2 = get32(value, 12);
    const uint32_t end = get32(value, 20);
    std::vector<std::string> good;
    for (size_t at = 0; at < data.size(); at += 65536) good.push_back(zlib_stream(data.substr(at, 65536)));
    // Swaps one block and lays the value out anew, so the offsets agree with the new sizes and the
    // block itself is the only fault.
    auto replaced = [&](size_t i, const std::string &block) {
        std::vector<std::string> b = good;
        b[i] = block;
        return original_value_of_blocks((uint32_t)data.size(), b, std::string(4, '\0'));
    };

    // own: the digest handed over is the MD5 of the damaged value itself, as a
    // writer that made the mistake would record it; otherwise the digest of
    // the value as it was written.
    struct Case {
        const char *name;
        std::function<void(std::string &)> damage;
        size_t length;  // of the value handed to the reader
        bool own;
        // The status expected with the digest and without one. Where the two agree on damage, the
        // reader must report it as such even though the digest would not match either.
        int with_digest, without_digest;
    };
    const size_t all = SIZE_MAX;
    const int bad = ORIG_DAMAGED;
    // With 65536 added, the fork length calls for five blocks and an index of 28 bytes, past the
    // first block's offset at 24. One byte more or less keeps four blocks, but the last then
    // decodes to the wrong size. Stripping the zlib wrapper removes 2 bytes in front and 4 behind,
    // hence size - 6.
    std::vector<Case> cases = {
        {"bit flip in the first offset", [](std::string &v) { v[7] ^= 1; }, all, false, bad, bad},
        {"bit flip in a middle offset", [](std::string &v) { v[14] ^= 0x10; }, all, false, bad, bad},
        {"bit flip in the end offset", [](std::string &v) { v[23] ^= 1; }, all, false, bad, bad},
        {"offsets out of order", [&](std::string &v) { put32(v, 8, block2); put32(v, 12, block1); },
         all, true, bad, bad},
        {"first offset inside the index", [&](std::string &v) { put32(v, 4, 20); }, all, true, bad, bad},
        {"bit flip inside a block", [&](std::string &v) { v[block1 + 300] ^= 4; }, all, false, bad, bad},
        {"bit flip in a block's checksum", [&](std::string &v) { v[block2 - 1] ^= 0x80; }, all, false, bad, bad},
        {"bit flip in the trailing fork", [&](std::string &v) { v[end + 3] ^= 1; }, all, false,
         ORIG_DIGEST_MISMATCH, ORIG_OK},
        {"fork length one larger", [&](std::string &v) { put32(v, 0, (uint32_t)data.size() + 1); }, all, true, bad, bad},
        {"fork length one smaller", [&](std::string &v) { put32(v, 0, (uint32_t)data.size() - 1); }, all, true, bad, bad},
        {"fork length a block larger", [&](std::string &v) { put32(v, 0, (uint32_t)data.size() + 65536); },
         all, true, bad, bad},
        {"fork length far beyond the data", [&](std::string &v) { put32(v, 0, 0xFFFFFFFFu); }, all, true, bad, bad},
        {"empty data fork", [&](std::string &v) { put32(v, 0, 0); }, all, false, ORIG_EMPTY, ORIG_EMPTY},
        {"no bytes", [](std::string &) {}, 0, false, bad, bad},
        {"cut inside the fork length", [](std::string &) {}, 3, false, bad, bad},
        {"cut after the fork length", [](std::string &) {}, 4, false, bad, bad},
        {"cut inside the index", [](std::string &) {}, 13, false, bad, bad},
        {"cut after the index", [](std::string &) {}, 24, false, bad, bad},
        {"cut inside a block", [&](std::string &) {}, (size_t)block2 + 100, false, bad, bad},
        {"cut one byte short of the last block", [&](std::string &) {}, (size_t)end - 1, false, bad, bad},
        // Readers take missing trailing forks as empty: only the digest tells.
        {"trailing fork cut off", [&](std::string &) {}, (size_t)end, false, ORIG_DIGEST_MISMATCH, ORIG_OK},
        {"a block one byte short", [&](std::string &v) { v = replaced(3, zlib_stream(data.substr(196608, 3391))); },
         all, true, bad, bad},
        {"a block one byte long", [&](std::string &v) { v = replaced(1, zlib_stream(data.substr(65536, 65537))); },
         all, true, bad, bad},
        {"bytes after a block's zlib stream", [&](std::string &v) { v = replaced(0, good[0] + "x"); },
         all, true, bad, bad},
        {"raw deflate without the zlib wrapper",
         [&](std::string &v) { v = replaced(2, good[2].substr(2, good[2].size() - 6)); }, all, true, bad, bad},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case damages a fresh copy, so no change carries over to the next.
        std::string v = value;
        c.damage(v);
        std::string d = c.own ? md5_bytes(v.substr(0, c.length == all ? v.size() : c.length)) : digest;
        EXPECT_EQ(extract(v, d, c.length).status, c.with_digest);
        EXPECT_EQ(extract(v, "", c.length).status, c.without_digest);
    }

    // Bytes after a zlib stream that ends exactly where a read piece does.
    std::string edge = original_test_bytes(65536 + 65525, 12);
    // Level 0 stores the 65525 bytes in one deflate block: 65525 + 11 = 65536 bytes of stream. The
    // "x" added below is then the first byte after that boundary, and a reader that stopped once
    // the stream ended would miss it.
    std::string stored = zlib_stream(edge.substr(65536), 0);
    ASSERT_EQ(stored.size(), 65536u);
    std::string v = original_value_of_blocks((uint32_t)edge.size(),
                                             {zlib_stream(edge.substr(0, 65536)), stored + "x"},
                                             std::string(4, '\0'));
    EXPECT_EQ(extract(v, md5_bytes(v)).status, ORIG_DAMAGED);

    std::string wrong = digest;
    wrong[5] ^= 0x20;
    Extracted e = extract(value, wrong);
    EXPECT_EQ(e.status, ORIG_DIGEST_MISMATCH);
    // The read fails 10 bytes into the third block, after two good ones. It must be reported as a
    // failed read, not as damage.
    EXPECT_EQ(extract(value, digest, SIZE_MAX, block2 + 10).status, ORIG_READ_FAILED);
    // Room for one decoded block out of 200000 bytes, so the refusal comes while the data is being
    // delivered.
    LimitedSink refusing{65536};
    MemoryReader r{&value, value.size()};
    uint32_t fork = 0;
    EXPECT_EQ(orig_extract(value.size(), memory_read, &r, nullptr, limited_sink, &refusing, &fork),
              ORIG_SINK_FAILED);
}

// Several statuses share a result code, so the sentence is what tells them apart: an unreadable, a
// half-read and a changed source all give 3. Only the failed write names the output file.
TEST(OriginalContainer, WritingStatusesBecomeResultCodesAndSentences) {
    struct Case {
        int status, result;
        const char *en, *ja;
    } cases[] = {
        {ORIG_OK, 0, "", ""},
        {ORIG_SOURCE_UNREADABLE, 3, "Cannot read the file", "ファイルを読み込めません"},
        {ORIG_READ_FAILED, 3, "The RAW file could not be read completely",
         "RAWファイルを完全には読み込めませんでした"},
        {ORIG_SOURCE_CHANGED, 3, "The original file changed during the conversion",
         "変換中に元のファイルが変更されました"},
        {ORIG_NOT_STORABLE, 4, "Cannot write: the output file would exceed 4GB",
         "出力ファイルが4GBを超えるため書き出せません"},
        {ORIG_NO_MEMORY, 5, "Not enough memory", "メモリが足りません"},
        {ORIG_SINK_FAILED, 4, "Write failed (please check free disk space): out.dng",
         "書き込みに失敗しました(ディスクの空き容量を確認してください): out.dng"},
    };
    for (const Case &c : cases) {
        for (int english : {1, 0}) {
            // original_part_result takes no language argument, so the setting has to be made
            // before each call.
            kalvenor_set_english(english);
            char message[256] = "";
            EXPECT_EQ(original_part_result(c.status, "out.dng", message, sizeof message), c.result);
            EXPECT_STREQ(message, english ? c.en : c.ja);
        }
    }
    char untouched[4] = "abc";
    // A capacity of 0 allows not even a terminator to be written, yet the result code must still
    // come back.
    EXPECT_EQ(original_part_result(ORIG_NO_MEMORY, "out.dng", untouched, 0), 5);
    EXPECT_STREQ(untouched, "abc");
}
