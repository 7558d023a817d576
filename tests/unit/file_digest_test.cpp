// The whole-file digest as the writer makes it (pieces of any size, patches
// of its head) against the same digest read back from the file, and against
// its definition worked out here: the MD5 of the blocks' MD5s.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/file_digest.h"
#include "core/md5.h"
#include "test_env.h"

namespace {

std::string defined_digest(const std::string &bytes) {
    std::string sums;
    for (size_t at = 0; at < bytes.size(); at += FILE_DIGEST_BLOCK) {
        uint8_t d[16];
        size_t n = std::min<size_t>(bytes.size() - at, FILE_DIGEST_BLOCK);
        md5_of(bytes.data() + at, n, d);
        sums.append(reinterpret_cast<const char *>(d), 16);
    }
    uint8_t d[16];
    md5_of(sums.data(), sums.size(), d);
    return std::string(reinterpret_cast<const char *>(d), 16);
}

std::string read_back(const std::string &path, const std::string &bytes) {
    EXPECT_TRUE(write_file(path, bytes));
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    uint8_t d[16] = {};
    EXPECT_EQ(file_digest_of_fd(fd, bytes.size(), d), 0);
    close(fd);
    return std::string(reinterpret_cast<const char *>(d), 16);
}

}  // namespace

TEST(FileDigest, WrittenInPiecesAndPatchedEqualsTheFileReadBack) {
    const uint64_t B = FILE_DIGEST_BLOCK, batch = B * FILE_DIGEST_BATCH;
    const struct { uint64_t length, patchable_end; size_t piece; } cases[] = {
        {0, 0, 1},
        {1, 8, 1},
        {B - 1, 100, 7},
        {B, B, 4096},
        {B + 1, 10, 4096},
        {batch, 2 * B + 5, 65537},
        {batch + 3, 0, 1 << 20},
        {3 * batch + 12345, 5 * B, 300001},
        {100, 3 * B, 33},  // a file that ends inside its patchable head
    };
    TempDir t;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " bytes, patchable to " +
                     std::to_string(c.patchable_end));
        std::string bytes(c.length, '\0');
        for (uint64_t i = 0; i < c.length; i++) bytes[i] = (char)(i * 2654435761u >> 13);
        FileDigest d;
        ASSERT_EQ(file_digest_init(&d, c.patchable_end), 0);
        for (uint64_t at = 0; at < c.length; at += c.piece)
            ASSERT_EQ(file_digest_put(&d, bytes.data() + at,
                                      (size_t)std::min<uint64_t>(c.piece, c.length - at)), 0);
        // Patches at both ends of the head, as the bytes end up in the file.
        const uint64_t head = std::min(c.patchable_end, c.length);
        for (uint64_t at : {uint64_t(0), head > 4 ? head - 4 : 0}) {
            if (head < 4) break;
            ASSERT_EQ(file_digest_patch(&d, at, "PTCH", 4), 0);
            memcpy(&bytes[at], "PTCH", 4);
        }
        uint8_t written[16];
        ASSERT_EQ(file_digest_final(&d, written), 0);
        file_digest_free(&d);
        const std::string expect = defined_digest(bytes);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(written), 16), expect);
        EXPECT_EQ(read_back(t.file("f"), bytes), expect);
        if (c.length > 0) {
            bytes[c.length / 2] ^= 1;
            EXPECT_NE(read_back(t.file("f"), bytes), expect);
        }
    }
}

TEST(FileDigest, APatchBeyondTheHeadOrAShortFileFails) {
    FileDigest d;
    ASSERT_EQ(file_digest_init(&d, 10), 0);
    std::string bytes(3 * FILE_DIGEST_BLOCK, 'x');
    ASSERT_EQ(file_digest_put(&d, bytes.data(), bytes.size()), 0);
    // The head is kept in whole blocks; past its first block nothing is.
    EXPECT_EQ(file_digest_patch(&d, FILE_DIGEST_BLOCK, "y", 1), -1);
    uint8_t digest[16];
    EXPECT_EQ(file_digest_final(&d, digest), -1);
    file_digest_free(&d);

    TempDir t;
    ASSERT_TRUE(write_file(t.file("short"), "abc"));
    int fd = open(t.file("short").c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(file_digest_of_fd(fd, 4, digest), -1);
    close(fd);
}
