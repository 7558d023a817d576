/*
 * Checks how errors and files become a result code, a message and, on success, a LibRaw processor
 * with its stream. The first group calls map_open_error through `mapped`, which picks the language
 * and hands back both the text and the code. The second opens real paths through `try_open`, which
 * plants recognisable values beforehand, so each test can tell what open_raw_file wrote from what
 * it left alone. The language is a process-wide setting, so both helpers set it before every call
 * rather than rely on the test that ran before.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "convert/open.h"
#include "convert/progress_stream.h"
#include "kalvenor.h"
#include "look/look_source.h"
#include "test_env.h"

namespace {

// One LibRaw code with the result and the exact sentence expected in each language.
struct MapCase {
    int code;
    int result;
    const char *english;
    const char *japanese;
};

const MapCase kMapCases[] = {
    {LIBRAW_FILE_UNSUPPORTED, 2, "Unsupported file format", "未対応のファイル形式です"},
    {LIBRAW_UNSUFFICIENT_MEMORY, 5, "Not enough memory", "メモリが足りません"},
    {LIBRAW_DATA_ERROR, 3, "The RAW data is damaged", "RAWデータが壊れています"},
    {LIBRAW_IO_ERROR, 3, "Cannot read the file", "ファイルを読み込めません"},
    {LIBRAW_TOO_BIG, 5, "Image is too large", "画像が大きすぎます"},
};

std::string mapped(int code, int english, int *result) {
    kalvenor_set_english(english);
    char buf[256];
    // Filled with 'x' so that the function has to write its own terminator: without one, the
    // returned string would run on into the filler and fail the comparison.
    memset(buf, 'x', sizeof buf);
    *result = map_open_error(code, buf, sizeof buf);
    return buf;
}

}  // namespace

TEST(MapOpenError, FixedCodesInBothLanguages) {
    for (const MapCase &c : kMapCases) {
        int result = -1;
        EXPECT_EQ(mapped(c.code, 1, &result), c.english) << c.code;
        EXPECT_EQ(result, c.result) << c.code;
        EXPECT_EQ(mapped(c.code, 0, &result), c.japanese) << c.code;
        EXPECT_EQ(result, c.result) << c.code;
    }
}

// Codes without a sentence of their own give result 3 and a translated prefix, followed by
// LibRaw's text, which stays the same in both languages.
TEST(MapOpenError, OtherCodesCarryLibRawsOwnText) {
    // One code LibRaw names, one it does not know at all.
    for (int code : {(int)LIBRAW_OUT_OF_ORDER_CALL, (int)LIBRAW_CANCELLED_BY_CALLBACK, -31337}) {
        const char *text = LibRaw::strerror(code);
        ASSERT_NE(text, nullptr);
        int result = -1;
        EXPECT_EQ(mapped(code, 1, &result), std::string("Read error: ") + text);
        EXPECT_EQ(result, 3);
        EXPECT_EQ(mapped(code, 0, &result), std::string("読み込みエラー: ") + text);
        EXPECT_EQ(result, 3);
    }
}

// The result code does not depend on having somewhere to put the text. A size of 0 or -1 must
// leave the buffer alone, which the surviving "keep" proves.
TEST(MapOpenError, NullOrEmptyBufferGetsTheCodeAlone) {
    char buf[8] = "keep";
    for (const MapCase &c : kMapCases) {
        EXPECT_EQ(map_open_error(c.code, nullptr, 64), c.result);
        EXPECT_EQ(map_open_error(c.code, buf, 0), c.result);
        EXPECT_EQ(map_open_error(c.code, buf, -1), c.result);
    }
    EXPECT_EQ(map_open_error(-31337, buf, 0), 3);
    EXPECT_STREQ(buf, "keep");
}

TEST(MapOpenError, CutsAtSizeMinusOne) {
    kalvenor_set_english(1);
    // Seven bytes hold six characters and the terminator, so "Cannot read the file" is cut to
    // "Cannot".
    char buf[7];
    EXPECT_EQ(map_open_error(LIBRAW_IO_ERROR, buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "Cannot");
}

namespace {

// Result, message and whether the LookSource was left alone by open_raw_file.
struct OpenOutcome {
    int result;
    std::string message;
    bool stream_null;
    bool processor_null;
    bool look_untouched;
};

OpenOutcome try_open(const char *path, bool english = true) {
    kalvenor_set_english(english);
    LookSource look;
    // A marker value: the success test shows a reset turns picture_style into -1, so 4242 still
    // being there means no reset took place.
    look.picture_style = 4242;
    ProgressStream *stream = reinterpret_cast<ProgressStream *>(&look);  // must be overwritten
    int result = -1;
    char message[256] = "";
    LibRaw *processor = open_raw_file(path, &stream, &look, nullptr, &result, message, sizeof message);
    // Recorded before the deletes below. On failure both pointers have to be null, which makes the
    // deletes harmless; a stream pointer left as it was planted would make `delete` act on the
    // local `look`.
    OpenOutcome o{result, message, stream == nullptr, processor == nullptr,
                  look.picture_style == 4242};
    delete processor;
    delete stream;
    return o;
}

}  // namespace

TEST(OpenRawFile, FailuresLeaveNothingAndNullStream) {
    TempDir dir;
    ASSERT_TRUE(write_file(dir.file("notes.txt"), std::string(4096, 'a') + "not a raw file\n"));
    ASSERT_TRUE(write_file(dir.file("empty.nef"), ""));
    // Nothing opens this pipe for writing, so an ordinary blocking open for reading would hang the
    // test here instead of failing it.
    ASSERT_EQ(mkfifo(dir.file("pipe.nef").c_str(), 0644), 0);
    struct Case {
        std::string path;
        int result;
        const char *english;
        bool look_untouched;  // the LookSource is reset only once the file is open
    } cases[] = {
        {dir.file("missing.nef"), 3, "Cannot read the file", true},
        // Not files at all: refused on the opened descriptor, never waited on.
        {dir.path(), 3, "Not a regular file (a folder, pipe or device)", true},
        {dir.file("pipe.nef"), 3, "Not a regular file (a folder, pipe or device)", true},
        {"/dev/null", 3, "Not a regular file (a folder, pipe or device)", true},
        {dir.file("notes.txt"), 2, "Unsupported file format", false},
        {dir.file("empty.nef"), 3, "Cannot read the file", false},
    };
    for (const Case &c : cases) {
        OpenOutcome o = try_open(c.path.c_str());
        EXPECT_EQ(o.result, c.result) << c.path;
        EXPECT_EQ(o.message, c.english) << c.path;
        EXPECT_TRUE(o.stream_null) << c.path;
        EXPECT_TRUE(o.processor_null) << c.path;
        // Checked in one direction only: rows marked false make no demand on the LookSource.
        if (c.look_untouched) {
            EXPECT_TRUE(o.look_untouched) << c.path;
        }
    }
    OpenOutcome ja = try_open(dir.file("missing.nef").c_str(), false);
    EXPECT_EQ(ja.message, "ファイルを読み込めません");
    OpenOutcome null_path = try_open(nullptr);
    EXPECT_EQ(null_path.result, 3);
    EXPECT_TRUE(null_path.stream_null);
}

TEST(OpenRawFile, UnreadableFileIsCannotRead) {
    // Root reads everything: check from a child that has given up root.
    TempDir dir;
    std::string path = dir.file("locked.nef");
    REQUIRE_SAMPLE(sample, "hb_RAW_NIKON_D1.NEF");
    ASSERT_TRUE(copy_file(sample, path));
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    // The child may run as another user and must still be able to enter the directory, so that the
    // refusal comes from the file's own mode 0.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    // The outcome travels back as an exit status, because a failed EXPECT in the child would not
    // be counted by the parent.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group goes first, since after setuid the process no longer has the right to change
        // it. Status 90 stands for "could not give up root" and becomes a skip in the parent.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(90);
        OpenOutcome o = try_open(path.c_str());
        bool ok = o.result == 3 && o.message == "Cannot read the file" && o.stream_null &&
                  o.processor_null && o.look_untouched;
        // _exit ends the child at once, so it never unwinds into the destructor of `dir` or
        // carries on with the remaining tests.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 90) GTEST_SKIP() << "cannot drop privileges here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(OpenRawFile, SuccessHandsOverProcessorAndStreamAndResetsLook) {
    REQUIRE_SAMPLE(path, "hb_RAW_NIKON_D1.NEF");
    LookSource look;
    look.picture_style = 4242;
    ProgressStream *stream = nullptr;
    int result = -1;
    char message[64] = "untouched";
    LibRaw *processor = open_raw_file(path.c_str(), &stream, &look, nullptr, &result, message, 64);
    ASSERT_NE(processor, nullptr);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(result, 0);
    // Success writes no message, so callers must look at the result and not at the text.
    EXPECT_STREQ(message, "untouched");
    EXPECT_EQ(look.picture_style, -1);
    EXPECT_STREQ(processor->imgdata.idata.model, "D1");
    EXPECT_EQ(stream->enabled, 0);  // nothing is counted while identifying
    // On success the caller owns both objects and deletes them, the processor first, as in
    // `try_open`.
    delete processor;
    delete stream;
}
