// The command line as typed: usage errors, languages, what is a file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dng_fixture.h"
#include "dng_readers.h"
#include "output_check.h"
#include "core/version.h"
#include "kalvenor.h"
#include "command_process.h"
#include "test_env.h"

namespace {

// Runs the kalvenor command with chosen arguments and environment, then compares its exit code,
// standard output and standard error with what is expected. Each test works in its own temporary
// folder and most end by listing it, so a stray output file fails the test too. The two usage
// texts serve both as the standard error of a usage error (exit 1) and as the standard output of
// --help (exit 0). A file that fails, or an answer that cannot be written, gives exit 2. The
// conversion tests then hand the files that were written to the shared DNG checks.
const char usage_en[] =
    "Kalvenor 1.0d3 -- converts RAW files to DNG (no development)\n"
    "\n"
    "Usage: kalvenor [options] file...\n"
    "  -p gentle   limit CPU use to about 40%\n"
    "  -p normal   limit CPU use to about 60% (default)\n"
    "  -p fast     no limit, every CPU core\n"
    "  -j N        convert N files at once (1 to 256; 0: one per CPU; default 1)\n"
    "  -o folder   output folder (default: same folder as the original)\n"
    "  -r          also convert the RAW files in folders and their subfolders\n"
    "  -i          only show the camera and whether it is supported\n"
    "  -x          take the original RAW files back out of DNG files made with -e\n"
    "  -t folder   write a small JPEG thumbnail of each file into this folder\n"
    "  -n          do not add camera-like default settings (plain DNG)\n"
    "  -c          compress the raw image losslessly (smaller DNG, for archiving)\n"
    "  -e          also store the original RAW file inside the DNG, byte for byte\n"
    "  -v          verify: read each DNG back and check it before giving it its name\n"
    "  -s small    small preview only (default)\n"
    "  -s medium   also a JPEG preview of 1024 pixels on the long side\n"
    "  -s full     also a full-size JPEG preview\n"
    "  -m linear   six-by-six colour filters: a demosaiced linear DNG (default)\n"
    "  -m cfa      six-by-six colour filters: the mosaic, samples as recorded\n"
    "  -P          print progress as PROG lines (for the GUI)\n"
    "  -l ja|en    message language (default: from LANG)\n"
    "  --help      show this text and exit (only on its own)\n"
    "  --version   show the versions of kalvenor and LibRaw and exit (only on its own)\n"
    "\n"
    "Original RAW files are opened read-only and never changed.\n"
    "If a DNG with the same name exists, a new name such as \"name-1.dng\" is used.\n";

// Must list the same options as the English text. Both are compared whole, so a new option or a
// changed space in the program's help has to be repeated here.
const char usage_ja[] =
    "Kalvenor 1.0d3 -- RAW を DNG に変換します(現像はしません)\n"
    "\n"
    "使い方: kalvenor [オプション] ファイル...\n"
    "  -p gentle   CPU 使用率を約40%に抑える\n"
    "  -p normal   CPU 使用率を約60%に抑える(既定)\n"
    "  -p fast     制限なし(すべての CPU コアを使う)\n"
    "  -j N        N 個のファイルを同時に変換(1〜256、0 は CPU の数、既定 1)\n"
    "  -o フォルダ  出力先(省略時は元ファイルと同じフォルダ)\n"
    "  -r          フォルダとそのサブフォルダの中の RAW ファイルも変換\n"
    "  -i          変換せず、機種と対応状況だけを表示\n"
    "  -x          -e で作った DNG から元の RAW ファイルを取り出す\n"
    "  -t フォルダ  各ファイルの小さなサムネイル(JPEG)をこのフォルダに書き出す\n"
    "  -n          仕上がりの初期設定を付けない(Camera Raw の既定値で開く素の DNG)\n"
    "  -c          RAW 画像を可逆圧縮する(DNG が小さくなる。保管に推奨)\n"
    "  -e          元の RAW ファイルもそのまま DNG の中に保存する\n"
    "  -v          書き出した DNG を読み直して照合し、一致したときだけ名前を付ける\n"
    "  -s small    小さなプレビューのみ(既定)\n"
    "  -s medium   長辺 1024 ピクセルの JPEG プレビューも付ける\n"
    "  -s full     原寸の JPEG プレビューも付ける\n"
    "  -m linear   6×6 配列のセンサーは色補間したリニア DNG にする(既定)\n"
    "  -m cfa      6×6 配列のセンサーはモザイクのまま、記録された値で保存する\n"
    "  -P          変換の進み具合を PROG 行で出力(GUI 用)\n"
    "  -l ja|en    メッセージの言語(省略時は環境変数 LANG から決める)\n"
    "  --help      この説明を表示して終了(単独でのみ)\n"
    "  --version   kalvenor と LibRaw のバージョンを表示して終了(単独でのみ)\n"
    "\n"
    "元の RAW ファイルは読み取り専用で開き、変更しません。\n"
    "同名の DNG がある場合は「名前-1.dng」のように別名で保存します。\n";

}  // namespace

// The language is the one known when the error is met, reading from left to right: "-l ja -X"
// answers in Japanese, but "-X -l ja" in English, because -X stops the reading before -l is seen.
// Without -l the environment decides: LC_ALL=C wins over LANG, an empty LC_ALL is passed over, and
// LC_MESSAGES wins over LANG. In "-l ja -j 0" the 0 is a valid count, and the error is that no
// file follows.
TEST(E2eUsage, ErrorsPrintTheUsageInTheLanguageOfThatMoment) {
    TempDir t;
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        // Null marks arguments that must be accepted as a command line, whatever then happens to
        // the file.
        const char *usage;
    } cases[] = {
        {{}, {}, usage_en},
        {{"-i"}, {}, usage_en},
        {{"--"}, {}, usage_en},
        {{"-p"}, {}, usage_en},
        {{"-i", "-o"}, {}, usage_en},
        {{"-l"}, {}, usage_en},
        {{"-p", "FAST", "a.NEF"}, {}, usage_en},
        {{"-l", "EN", "a.NEF"}, {}, usage_en},
        {{"-", "a.NEF"}, {}, usage_en},
        {{"-in", "a.NEF"}, {}, usage_en},
        {{"-s", "huge", "a.NEF"}, {}, usage_en},
        {{"-i", "-s"}, {}, usage_en},
        {{"-j", "-1", "a.NEF"}, {}, usage_en},
        {{"-j", "x", "a.NEF"}, {}, usage_en},
        {{"-j", "257", "a.NEF"}, {}, usage_en},
        {{"-l", "ja", "-j", "0"}, {}, usage_ja},
        {{"--help", "a.NEF"}, {}, usage_en},
        {{"-r", "--version"}, {}, usage_en},
        {{"--", "--"}, {}, nullptr},  // a file named "--": not a usage error
        {{}, {"LANG=ja_JP.UTF-8"}, usage_ja},
        {{"-l", "ja", "-X", "a.NEF"}, {}, usage_ja},
        {{"-X", "-l", "ja", "a.NEF"}, {}, usage_en},
        {{"-l", "ja", "-x", "-c", "a.dng"}, {}, usage_ja},
        {{"-t", "thumbs", "-o", "out", "a.NEF"}, {}, usage_en},
        {{"-l", "en", "-i"}, {"LANG=ja_JP.UTF-8"}, usage_en},
        {{"-l", "ja"}, {"LANG=en_US.UTF-8"}, usage_ja},
        {{"-i"}, {"LC_ALL=", "LANG=ja_JP.UTF-8"}, usage_ja},
        {{"-i"}, {"LC_ALL=C", "LANG=ja_JP.UTF-8"}, usage_en},
        {{"-i"}, {"LC_MESSAGES=ja_JP", "LANG=C"}, usage_ja},
        {{"-l", "ja", "-i"}, {"LC_ALL=C", "LANG=ja_JP.UTF-8"}, usage_ja},
    };
    for (const auto &c : cases) {
        // The cases have no names, so the arguments and the bracketed environment label a failure.
        std::string what;
        for (const auto &a : c.args) what += a + " ";
        for (const auto &e : c.env) what += "[" + e + "] ";
        // No a.NEF or a.dng exists in this folder. A usage error must therefore be found from the
        // arguments alone, before any file is opened, or the run would end as a failed file
        // instead.
        RunResult f = run_kalvenor(c.args, t.path(), Stdout::pipe, c.env);
        // In "-- --" the first ends the options and the second is a file name. Only exit 1 and
        // text on standard error are ruled out here; how the absent file fails is not this test's
        // concern.
        if (!c.usage) {
            EXPECT_EQ(f.err, "") << what;
            EXPECT_NE(f.exit_code, 1) << what;
            continue;
        }
        EXPECT_EQ(f.exit_code, 1) << what;
        EXPECT_EQ(f.err, c.usage) << what;
        // Standard output carries the result lines that other programs parse, so a usage error
        // must leave it empty.
        EXPECT_EQ(f.out, "") << what;
    }
    // Checked once for all cases: even those that name "out" or "thumbs" must not have created the
    // folder.
    EXPECT_TRUE(list_dir(t.path()).empty());
}

TEST(E2eUsage, HelpAndVersionAnswerOnStandardOutput) {
    TempDir t;
    struct Case {
        std::string arg;
        std::vector<std::string> env;
        // A std::string because the version answer is put together at run time from the
        // KALVENOR_VERSION macro and what the library reports for LibRaw. The same text is
        // expected under a Japanese LANG: the version answer is not translated, while --help is.
        std::string expected;
    } cases[] = {
        {"--help", {}, usage_en},
        {"--help", {"LANG=ja_JP.UTF-8"}, usage_ja},
        {"--help", {"LC_ALL=C", "LANG=ja_JP.UTF-8"}, usage_en},
        {"--version", {}, std::string("kalvenor " KALVENOR_VERSION "\nLibRaw ") + kalvenor_libraw_version() + "\n"},
        {"--version", {"LANG=ja_JP.UTF-8"},
         std::string("kalvenor " KALVENOR_VERSION "\nLibRaw ") + kalvenor_libraw_version() + "\n"},
    };
    for (const auto &c : cases) {
        RunResult f = run_kalvenor({c.arg}, t.path(), Stdout::pipe, c.env);
        EXPECT_EQ(f.exit_code, 0) << c.arg;
        EXPECT_EQ(f.out, c.expected) << c.arg;
        EXPECT_EQ(f.err, "") << c.arg;
    }
    // The library's LibRaw is the one its headers named when it was built.
    EXPECT_STREQ(kalvenor_libraw_version(), KALVENOR_TEST_LIBRAW_VERSION);
    // An answer that cannot be written is no success.
    EXPECT_EQ(run_kalvenor({"--version"}, t.path(), Stdout::full).exit_code, 2);
    EXPECT_TRUE(list_dir(t.path()).empty());
}

// Uses a refusal made before conversion starts. Without -o the DNG goes beside its original, so
// gone.dng would have to be written over itself; the file need not exist for that to be refused.
TEST(E2eUsage, LanguageOfTheFrontEndsOwnMessages) {
    TempDir t;
    struct Case {
        std::vector<std::string> env;
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"LC_ALL=", "LANG=ja_JP.UTF-8"}, {}, "出力ファイル名を決められません"},
        {{"LC_ALL=C", "LANG=ja_JP.UTF-8"}, {}, "Cannot choose an output file name"},
        {{"LC_ALL=C"}, {"-l", "ja"}, "出力ファイル名を決められません"},
        {{}, {}, "Cannot choose an output file name"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("gone.dng");  // its output name would be itself
        RunResult f = run_kalvenor(args, t.path(), Stdout::pipe, c.env);
        // The whole output is this one NG line, with no START before it. The exit code is 2 and
        // not 1, since the command line itself was valid.
        EXPECT_EQ(f.out, std::string("NG\tgone.dng\t") + c.message + "\n");
        EXPECT_EQ(f.exit_code, 2);
        EXPECT_EQ(f.err, "");
    }
}

TEST(E2eUsage, TheFirstFileEndsTheOptions) {
    REQUIRE_SAMPLE(nef, "hb_RAW_NIKON_D1.NEF");
    TempDir t;
    // A copy, because the DNG is written beside its original and must land in the temporary
    // folder.
    ASSERT_TRUE(copy_file(nef, t.file("a.NEF")));
    // "-i" after a file is a second file to convert, and fails.
    RunResult f = run_kalvenor({"-l", "en", "a.NEF", "-i"}, t.path());
    // One failed file is enough for exit 2, though a.NEF was converted.
    EXPECT_EQ(f.exit_code, 2);
    // rfind with position 0 matches only at the start, so this is a prefix test. The wording of
    // the last message stays open, but it may not be the catch-all "Unknown error".
    EXPECT_EQ(f.out.rfind("START\ta.NEF\nOK\ta.NEF\ta.dng\nSTART\t-i\nNG\t-i\t", 0), 0u) << f.out;
    EXPECT_EQ(f.out.back(), '\n');
    EXPECT_EQ(f.out.find("Unknown error"), std::string::npos);
    // After "--" as well; "-i.dng" is not written.
    f = run_kalvenor({"-l", "en", "--", "-i"}, t.path());
    EXPECT_EQ(f.exit_code, 2);
    EXPECT_EQ(f.out.rfind("START\t-i\nNG\t-i\t", 0), 0u) << f.out;
    // a.dng is from the first run; the second adds nothing.
    EXPECT_EQ(list_dir(t.path()), (std::vector<std::string>{"a.NEF", "a.dng"}));
    expect_dng_of_source("a.dng", "a.NEF", t.path());
}

TEST(E2eUsage, IdentifyModeWritesIdLinesOnly) {
    REQUIRE_SAMPLE(nef, "hb_RAW_NIKON_D1.NEF");
    TempDir t, o;
    ASSERT_TRUE(copy_file(nef, t.file("a.NEF")));
    // Options that matter only to a conversion are accepted with -i but have no effect: no PROG
    // line appears and the folder given with -o stays empty. The second file does not exist, which
    // accounts for exit 2.
    RunResult f = run_kalvenor({"-i", "-p", "gentle", "-s", "full", "-o", o.path(), "-P", "a.NEF", "none.NEF"},
                              t.path());
    EXPECT_EQ(f.exit_code, 2);
    std::string first = "ID\ta.NEF\t", second = "ID\tnone.NEF\t";
    ASSERT_EQ(f.out.rfind(first, 0), 0u) << f.out;
    size_t nl = f.out.find('\n');
    ASSERT_NE(nl, std::string::npos);
    EXPECT_EQ(f.out.compare(nl + 1, second.size(), second), 0) << f.out;
    // The second newline must be the last character, so a third line or an unfinished one fails.
    EXPECT_EQ(f.out.find('\n', nl + 1), f.out.size() - 1) << f.out;  // two lines, nothing else
    EXPECT_EQ(list_dir(t.path()), (std::vector<std::string>{"a.NEF"}));
    EXPECT_TRUE(list_dir(o.path()).empty());

    // The run above could only show exit 2; this one shows that a file identified alone gives 0.
    f = run_kalvenor({"-i", "a.NEF"}, t.path());
    EXPECT_EQ(f.exit_code, 0) << f.out;
}

TEST(E2eUsage, EveryPreviewSizeConverts) {
    // The worker inherits the size chosen on the command line.
    TempDir t;
    ASSERT_TRUE(fixture_write(t.file("a.dng"), fixture_full_metadata_spec(FixtureMakerNote::canon)));
    for (const char *size : {"small", "medium", "full"}) {
        SCOPED_TRACE(size);
        // A new folder for each size keeps the name a.dng; in a shared one the second run would
        // get a-1.dng. Some other folder is needed in any case, as a.dng cannot be written over
        // itself.
        TempDir o;
        RunResult f = run_kalvenor({"-s", size, "-o", o.path(), "a.dng"}, t.path());
        EXPECT_EQ(f.exit_code, 0) << f.out << f.err;
        EXPECT_EQ(f.out, "START\ta.dng\nOK\ta.dng\t" + o.path() + "/a.dng\n");
        expect_readers_accept(o.file("a.dng"));
        if (!file_exists("/usr/bin/exiftool")) continue;
        RunResult x = run_command({"/usr/bin/exiftool", "-b", "-PreviewImage", o.file("a.dng")});
        // FF D8 are the first two bytes of every JPEG. With "small" the DNG has no JPEG preview,
        // so exiftool must print nothing.
        EXPECT_EQ(x.out.substr(0, 2), std::string(size) == "small" ? "" : "\xFF\xD8");
    }
}
