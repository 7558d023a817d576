#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/options.h"
#include "core/settings.h"
#include "kalvenor.h"

namespace {

struct Parsed {
    int rc;
    CliOptions opts;
};

Parsed parse(std::vector<std::string> args, int english = 1) {
    args.insert(args.begin(), "kalvenor");
    std::vector<char *> argv;
    static std::vector<std::string> keep;  // argv borrows the strings
    keep = args;
    for (auto &s : keep) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    Parsed p;
    p.rc = parse_options((int)keep.size(), argv.data(), english, &p.opts);
    return p;
}

}  // namespace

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
        {"-x", "a.nef"},
        {"-", "a.nef"},
        {"-ip", "a.nef"},
        {"-pfast", "a.nef"},
        {"--help", "a.nef"},
        {"-p", "fast"},
        {"-o", "out"},
        {"-C", "a.nef"},
        {"-cn", "a.nef"},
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
    };
    for (const auto &c : cases) {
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
                 p.opts.verify);
    EXPECT_EQ(p.opts.preview, KALVENOR_PREVIEW_SMALL);

    const struct { const char *word; int preview; } previews[] = {
        {"small", KALVENOR_PREVIEW_SMALL}, {"medium", KALVENOR_PREVIEW_MEDIUM}, {"full", KALVENOR_PREVIEW_FULL}};
    for (const auto &w : previews) {
        p = parse({"-s", "full", "-s", w.word, "a.nef"});  // the last -s wins
        ASSERT_EQ(p.rc, 0) << w.word;
        EXPECT_EQ(p.opts.preview, w.preview) << w.word;
    }

    p = parse({"-p", "gentle", "-o", "x", "-i", "-n", "-P", "-c", "-v", "-p", "fast", "-o", "-i",
               "a", "b"});
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(p.opts.share, SHARE_FAST);           // the last -p wins
    EXPECT_STREQ(p.opts.output_folder, "-i");      // an option's argument is taken whatever it is
    EXPECT_TRUE(p.opts.identify && p.opts.plain && p.opts.progress && p.opts.compress &&
                p.opts.verify);
    EXPECT_EQ(p.opts.first_file, 14);

    // The first non-option ends the options: "-i" after it is a file.
    p = parse({"a.nef", "-i"});
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(p.opts.first_file, 1);
    EXPECT_FALSE(p.opts.identify);

    p = parse({"--", "-i"});
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(p.opts.first_file, 2);
    EXPECT_FALSE(p.opts.identify);

    p = parse({"-p", "normal", "--", "--"});
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(p.opts.first_file, 4);
}

TEST(CliOptions, LanguageIsTheOneCurrentWhereParsingStopped) {
    EXPECT_EQ(parse({"-l", "ja", "a"}, 1).opts.english, 0);
    EXPECT_EQ(parse({"-l", "en", "a"}, 0).opts.english, 1);
    EXPECT_EQ(parse({"-l", "ja", "-l", "en", "a"}, 0).opts.english, 1);
    // An error after -l ja is reported in Japanese, one before it in the start language.
    Parsed p = parse({"-l", "ja", "-x", "a"}, 1);
    EXPECT_EQ(p.rc, -1);
    EXPECT_EQ(p.opts.english, 0);
    p = parse({"-x", "-l", "ja", "a"}, 1);
    EXPECT_EQ(p.rc, -1);
    EXPECT_EQ(p.opts.english, 1);
    EXPECT_EQ(parse({"-l", "ja"}, 1).opts.english, 0);  // no file left
}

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
    for (int size : {KALVENOR_PREVIEW_MEDIUM, KALVENOR_PREVIEW_FULL, KALVENOR_PREVIEW_SMALL}) {
        kalvenor_set_preview(size);
        EXPECT_EQ(preview_size, size);
        kalvenor_set_preview(3);
        kalvenor_set_preview(-1);
        EXPECT_EQ(preview_size, size);
    }
}
