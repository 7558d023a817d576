/*
 * Checks how command-line options turn into a CliOptions record, and a few rules for the settings
 * and thread counts behind them. Most tests go through parse(), which builds an argv, calls
 * parse_options and hands back the return code with the filled record. The later tests call the
 * language, preview and core-count functions directly. The strings behind argv are shared by all
 * calls of parse(), so string results have to be checked before the next call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cores.h"
#include "cli/options.h"
#include "convert/call_settings.h"
#include "kalvenor.h"

namespace {

// The return code and the record are kept together because some tests check the record after a
// failed parse too, for instance for the language of the error message.
struct Parsed {
    int rc;
    CliOptions opts;
};

// Puts a program name in front, so args[0] lands at argv index 1 and every expected first_file
// counts from there. english is the language parsing starts in, which -l can change.
Parsed parse(std::vector<std::string> args, int english = 1) {
    args.insert(args.begin(), "kalvenor");
    std::vector<char *> argv;
    static std::vector<std::string> keep;  // argv borrows the strings
    // The copy is static so that pointers into argv held by opts, such as output_folder, outlive
    // this function. It must be filled before the addresses are taken, since assigning can move or
    // overwrite the strings.
    keep = args;
    for (auto &s : keep) argv.push_back(&s[0]);
    // The closing null follows the convention of main; it is left out of the count, which is
    // keep.size().
    argv.push_back(nullptr);
    Parsed p;
    p.rc = parse_options((int)keep.size(), argv.data(), english, &p.opts);
    return p;
}

}  // namespace

// Each line breaks one rule: an argument or a file is missing, a word is unknown or in the wrong
// case, options are bundled, or a number is malformed or out of range. The empty case is the
// program name alone.
TEST(CliOptions, UsageErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"-i"},
        {"--"},
        {"-i", "--"},
        {"-p"},
        {"-o"},
        {"-l"},
        {"-p", "turbo", "a.nef"},
        {"-p", "Fast", "a.nef"},
        {"-l", "JA", "a.nef"},
        {"-l", "de", "a.nef"},
        {"-X", "a.nef"},
        {"-", "a.nef"},
        {"-ip", "a.nef"},
        {"-pfast", "a.nef"},
        {"--help", "a.nef"},
        {"-p", "fast"},
        {"-o", "out"},
        {"-C", "a.nef"},
        {"-cn", "a.nef"},
        {"-E", "a.nef"},
        {"-ec", "a.nef"},
        {"-e"},
        {"-V", "a.nef"},
        {"-vc", "a.nef"},
        {"-v"},
        {"-c"},
        {"-o", "", "a.nef"},  // would mean the root folder
        {"-o", "out", "-o", "", "a.nef"},
        {"-s"},
        {"-s", "large", "a.nef"},
        {"-s", "Medium", "a.nef"},
        {"-s", "", "a.nef"},
        {"-smedium", "a.nef"},
        {"-s", "full"},
        {"-m"},
        {"-m", "CFA", "a.raf"},
        {"-m", "mosaic", "a.raf"},
        {"-m", "", "a.raf"},
        {"-mcfa", "a.raf"},
        {"-m", "cfa"},
        {"-j"},
        {"-j", "4"},
        {"-j", "-1", "a.nef"},
        {"-j", "x", "a.nef"},
        {"-j", "257", "a.nef"},
        {"-j", "", "a.nef"},
        {"-j", "4x", "a.nef"},
        {"-j", "+4", "a.nef"},
        {"-j", "99999999999999999999", "a.nef"},
        {"-j4", "a.nef"},
        {"-r"},
        {"-rj", "2", "a.nef"},
        {"--version", "a.nef"},
        {"-i", "--help"},
    };
    for (const auto &c : cases) {
        // All cases share one assertion, so the joined arguments are what identifies a failing
        // one.
        std::string joined;
        for (const auto &s : c) joined += s + " ";
        EXPECT_EQ(parse(c).rc, -1) << joined;
    }
}

TEST(CliOptions, ValidCommandLines) {
    Parsed p = parse({"a.nef"});
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(p.opts.share, SHARE_NORMAL);
    EXPECT_EQ(p.opts.output_folder, nullptr);
    EXPECT_EQ(p.opts.first_file, 1);
    EXPECT_FALSE(p.opts.identify || p.opts.plain || p.opts.progress || p.opts.compress ||
                 p.opts.recursive || p.opts.embed || p.opts.verify);
    EXPECT_EQ(p.opts.preview, KALVENOR_PREVIEW_SMALL);
    EXPECT_EQ(p.opts.jobs, 1);

    // The default is small, so each line gives full first: with "-s full -s small" a result of
    // small can only come from the second -s.
    const struct { const char *word; int preview; } previews[] = {
        {"small", KALVENOR_PREVIEW_SMALL}, {"medium", KALVENOR_PREVIEW_MEDIUM}, {"full", KALVENOR_PREVIEW_FULL}};
    for (const auto &w : previews) {
        p = parse({"-s", "full", "-s", w.word, "a.nef"});  // the last -s wins
        ASSERT_EQ(p.rc, 0) << w.word;
        EXPECT_EQ(p.opts.preview, w.preview) << w.word;
    }
    EXPECT_EQ(parse({"a.raf"}).opts.six_by_six, KALVENOR_SIX_BY_SIX_LINEAR);
    // Linear is the default here, so cfa comes first for the same reason as with the previews.
    const struct { const char *word; int storage; } storages[] = {
        {"cfa", KALVENOR_SIX_BY_SIX_CFA}, {"linear", KALVENOR_SIX_BY_SIX_LINEAR}};
    for (const auto &w : storages) {
        p = parse({"-m", "cfa", "-m", w.word, "-i", "a.raf"});  // the last -m wins; -i tells it
        ASSERT_EQ(p.rc, 0) << w.word;
        EXPECT_EQ(p.opts.six_by_six, w.storage) << w.word;
    }

    // Counting from the program name at 0, the second -p is at 11, its word at 12, the second -o
    // at 13 and its argument "-i" at 14, which leaves "a" at 15.
    p = parse({"-p", "gentle", "-o", "x", "-i", "-n", "-P", "-c", "-e", "-v", "-p", "fast", "-o", "-i",
               "a", "b"});
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(p.opts.share, SHARE_FAST);           // the last -p wins
    EXPECT_STREQ(p.opts.output_folder, "-i");      // an option's argument is taken whatever it is
    EXPECT_TRUE(p.opts.identify && p.opts.plain && p.opts.progress && p.opts.compress &&
                p.opts.embed && p.opts.verify);
    EXPECT_EQ(p.opts.first_file, 15);

    // The first non-option ends the options: "-i" after it is a file.
    p = parse({"a.nef", "-i"});
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(p.opts.first_file, 1);
    EXPECT_FALSE(p.opts.identify);

    // "--" at index 1 is consumed as the end of the options, so the file list starts at 2 even
    // though that entry looks like an option.
    p = parse({"--", "-i"});
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(p.opts.first_file, 2);
    EXPECT_FALSE(p.opts.identify);

    // Only the first "--", at index 3, is a marker; the second, at index 4, is already a file
    // name.
    p = parse({"-p", "normal", "--", "--"});
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(p.opts.first_file, 4);
}

TEST(CliOptions, JobsFolderWalkHelpAndVersion) {
    // Zero is turned into JOBS_PER_CPU, leading zeros are still decimal, and 256 is the largest
    // count accepted, as 257 is among the usage errors.
    struct Case {
        std::vector<std::string> args;
        int jobs;
    } cases[] = {
        {{"-j", "0", "a"}, JOBS_PER_CPU},
        {{"-j", "1", "a"}, 1},
        {{"-j", "256", "a"}, 256},
        {{"-j", "007", "a"}, 7},
        {{"-j", "3", "-j", "12", "a"}, 12},  // the last wins
    };
    for (const auto &c : cases) {
        Parsed p = parse(c.args);
        EXPECT_EQ(p.rc, PARSE_RUN) << c.args[1];
        EXPECT_EQ(p.opts.jobs, c.jobs) << c.args[1];
    }
    Parsed p = parse({"-r", "-o", "out", "folder", "-r"});
    ASSERT_EQ(p.rc, PARSE_RUN);
    EXPECT_TRUE(p.opts.recursive);
    EXPECT_EQ(p.opts.first_file, 4);  // the second -r is a file

    // Only as the one argument; after "--" or a file they are files.
    EXPECT_EQ(parse({"--help"}).rc, PARSE_HELP);
    EXPECT_EQ(parse({"--version"}).rc, PARSE_VERSION);
    EXPECT_EQ(parse({"a", "--help"}).rc, PARSE_RUN);
    EXPECT_EQ(parse({"--", "--version"}).rc, PARSE_RUN);
    // No -l is given, so the start language passed in must still be in the record when help is
    // answered.
    EXPECT_EQ(parse({"--help"}, 0).opts.english, 0);  // answered in the language of the environment
}

TEST(CliOptions, ExtractAndThumbnailModesTakeNoConversionOptions) {
    // These are the options that -x accepts beside itself; conversion options are refused further
    // down.
    Parsed p = parse({"-x", "-j", "4", "-r", "-o", "out", "-P", "-p", "fast", "-l", "en", "a.dng"});
    ASSERT_EQ(p.rc, PARSE_RUN);
    EXPECT_TRUE(p.opts.extract && p.opts.recursive && p.opts.progress);
    EXPECT_FALSE(p.opts.thumbnails || p.opts.identify);
    EXPECT_STREQ(p.opts.output_folder, "out");
    EXPECT_EQ(p.opts.jobs, 4);

    // The argument of -t is stored in output_folder, the same field -o fills, which is why the two
    // cannot be combined below.
    p = parse({"-t", "one", "-j", "2", "-r", "-P", "-t", "thumbs", "a.nef"});
    ASSERT_EQ(p.rc, PARSE_RUN);
    EXPECT_TRUE(p.opts.thumbnails && p.opts.recursive);
    EXPECT_FALSE(p.opts.extract);
    EXPECT_STREQ(p.opts.output_folder, "thumbs");  // the last -t wins
    EXPECT_EQ(p.opts.first_file, 9);

    // Conflicts are tried with the mode before and after the other option, so the check must not
    // depend on order. "-s small" and "-m linear" are refused although they name the defaults: the
    // parser has to notice that the option was given, not compare its value.
    const std::vector<std::vector<std::string>> errors = {
        // -x: no option of conversions, no other mode.
        {"-x", "-e", "a.dng"},
        {"-x", "-c", "a.dng"},
        {"-n", "-x", "a.dng"},
        {"-x", "-s", "small", "a.dng"},
        {"-x", "-m", "cfa", "a.dng"},
        {"-x", "-i", "a.dng"},
        {"-x", "-t", "th", "a.dng"},
        {"-v", "-x", "a.dng"},  // the extraction checks the digest anyway
        // -t: the same, and its folder is the output folder.
        {"-t", "th", "-e", "a.nef"},
        {"-c", "-t", "th", "a.nef"},
        {"-t", "th", "-n", "a.nef"},
        {"-t", "th", "-v", "a.nef"},
        {"-s", "full", "-t", "th", "a.nef"},
        {"-t", "th", "-m", "linear", "a.nef"},
        {"-i", "-t", "th", "a.nef"},
        {"-t", "th", "-o", "out", "a.nef"},
        {"-o", "out", "-t", "th", "a.nef"},
        {"-t", "", "a.nef"},
        // No file.
        {"-t"},
        {"-x"},
        {"-t", "th"},
    };
    for (const auto &c : errors) {
        std::string joined;
        for (const auto &a : c) joined += a + " ";
        EXPECT_EQ(parse(c).rc, PARSE_ERROR) << joined;
    }
}

TEST(CliOptions, LanguageIsTheOneCurrentWhereParsingStopped) {
    EXPECT_EQ(parse({"-l", "ja", "a"}, 1).opts.english, 0);
    EXPECT_EQ(parse({"-l", "en", "a"}, 0).opts.english, 1);
    EXPECT_EQ(parse({"-l", "ja", "-l", "en", "a"}, 0).opts.english, 1);
    // An error after -l ja is reported in Japanese, one before it in the start language.
    Parsed p = parse({"-l", "ja", "-X", "a"}, 1);
    EXPECT_EQ(p.rc, -1);
    EXPECT_EQ(p.opts.english, 0);
    // Parsing stops at -X before it reaches -l ja, so the start language stays.
    p = parse({"-X", "-l", "ja", "a"}, 1);
    EXPECT_EQ(p.rc, -1);
    EXPECT_EQ(p.opts.english, 1);
    // The missing file is noticed only after the options are read, so -l ja already applies to
    // that error.
    EXPECT_EQ(parse({"-l", "ja"}, 1).opts.english, 0);  // no file left
}

// The first of the three values that is neither null nor empty decides alone, in the order LC_ALL,
// LC_MESSAGES, LANG: "C" in the first hides "ja_JP.UTF-8" in the last. Japanese needs a lower-case
// "ja" at the start, so "jazz" counts and "j" or "JA_JP" does not.
TEST(CliOptions, LanguageFromEnvironment) {
    struct Case {
        const char *lc_all, *lc_messages, *lang;
        int english;
    } cases[] = {
        {nullptr, nullptr, nullptr, 1},
        {"", "", "", 1},
        {"", nullptr, "ja_JP.UTF-8", 0},
        {"C", nullptr, "ja_JP.UTF-8", 1},
        {nullptr, "ja", "en_US.UTF-8", 0},
        {nullptr, "en_US", "ja_JP", 1},
        {"ja_JP.eucJP", "C", "C", 0},
        {"j", nullptr, nullptr, 1},
        {"JA_JP", nullptr, nullptr, 1},
        {"jazz", nullptr, nullptr, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(language_from_env(c.lc_all, c.lc_messages, c.lang), c.english)
            << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_messages ? c.lc_messages : "-") << " "
            << (c.lang ? c.lang : "-");
}

TEST(CliOptions, PreviewSettingTakesOnlyTheThreeSizes) {
    // The setting outlives the call, so each pass first stores a valid size and then shows that 3
    // and -1 leave it alone. Small is the value this test leaves behind.
    for (int size : {KALVENOR_PREVIEW_MEDIUM, KALVENOR_PREVIEW_FULL, KALVENOR_PREVIEW_SMALL}) {
        kalvenor_set_preview(size);
        EXPECT_EQ(set_call_options()->preview, size);
        kalvenor_set_preview(3);
        kalvenor_set_preview(-1);
        EXPECT_EQ(set_call_options()->preview, size);
    }
}

// A request of 0 means one worker per core, capped at 256, so 300 cores give 256. Another request
// is kept even above the core count. In fast mode each worker gets cores divided by jobs, rounded
// down but at least 1: 15 / 4 gives 3, and 2 / 256 gives 1.
TEST(CliOptions, WorkersAndTheirThreadsShareTheProcessors) {
    struct Case {
        int requested, cores, jobs, fast_threads;
    } cases[] = {
        {1, 15, 1, 15}, {0, 15, 15, 1}, {4, 15, 4, 3}, {8, 15, 8, 1},
        {32, 15, 32, 1}, {0, 1, 1, 1}, {256, 2, 256, 1}, {0, 300, 256, 1},
    };
    for (const auto &c : cases) {
        int jobs = cores_jobs(c.requested, c.cores);
        EXPECT_EQ(jobs, c.jobs) << c.requested << " " << c.cores;
        EXPECT_EQ(cores_threads_per_worker(SHARE_FAST, jobs, c.cores), c.fast_threads);
        // Under a CPU limit the duty cycle is a share of one processor.
        EXPECT_EQ(cores_threads_per_worker(SHARE_NORMAL, jobs, c.cores), 1);
        EXPECT_EQ(cores_threads_per_worker(SHARE_GENTLE, jobs, c.cores), 1);
    }
    // The real count depends on the machine, so only its lower bound can be checked.
    EXPECT_GE(cores_usable(), 1);
}
