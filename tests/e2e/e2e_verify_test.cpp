// The command with -v: every real sample and fixture that converts without it
// converts with it, into the same bytes, in both storages (and with every
// preview); every other file fails with the same line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "dng_fixture.h"
#include "output_check.h"
#include "command_process.h"
#include "test_env.h"

namespace {

// The OK and NG lines of a run by source: "OK" and the DNG's bytes, or the
// NG line's message.
std::map<std::string, std::string> outcomes(const RunResult &f, const std::string &cwd) {
    std::map<std::string, std::string> by_source;
    for (const std::string &line : lines_of(f.out)) {
        std::vector<std::string> fields = fields_of(line);
        // START lines have two fields and drop out here; OK and NG lines have three.
        if (fields.size() != 3) continue;
        // The DNG's bytes are kept instead of its path, since the path differs between the two
        // output folders.
        if (fields[0] == "OK") by_source[fields[1]] = "OK " + read_file(cwd + "/" + fields[2]);
        if (fields[0] == "NG") by_source[fields[1]] = "NG " + fields[2];
    }
    return by_source;
}

}  // namespace

// Converts the same inputs twice for each storage, without and with -v, and compares the outcomes
// source by source. Files that cannot be converted are welcome: their NG message must be the same
// both times.
TEST(E2eVerify, EverySampleAndFixtureConvertsTheSameWithVerification) {
    TempDir t;
    ASSERT_EQ(mkdir(t.file("in").c_str(), 0755), 0);
    std::vector<std::string> inputs;
    if (!samples_dir().empty())
        for (const std::string &name : list_dir(samples_dir())) {
            // Having more than 3 characters also keeps size() - 4 from wrapping below zero.
            if (name.size() > 3 && (name.substr(name.size() - 3) == ".md" ||
                                    name.substr(name.size() - 4) == ".tsv"))
                continue;
            // Copied under "in/" so that both runs name each source by the same relative path, the
            // key of the comparison.
            ASSERT_TRUE(copy_file(samples_dir() + "/" + name, t.file("in/" + name)));
            inputs.push_back("in/" + name);
        }
    if (file_exists("/usr/share/doc/rawtran/IMG_5952.CR2")) {
        ASSERT_TRUE(copy_file("/usr/share/doc/rawtran/IMG_5952.CR2", t.file("in/IMG_5952.CR2")));
        inputs.push_back("in/IMG_5952.CR2");
    }
    // Odd width and height, with four different black levels in a 2 by 2 pattern.
    FixtureSpec pattern;
    pattern.width = 301;
    pattern.height = 203;
    pattern.black_rows = pattern.black_cols = 2;
    pattern.black = {510, 512, 514, 516};
    FixtureSpec packed;
    packed.bits_per_sample = 12;
    // The largest 12-bit value, 2^12 - 1.
    packed.white = 4095;
    // A six-by-six filter pattern, which is demosaiced to a linear DNG by default; 600 and 402 are
    // both multiples of 6.
    FixtureSpec linear = fixture_xtrans_spec();
    linear.width = 600;
    linear.height = 402;
    linear.black_rows = linear.black_cols = 2;
    linear.black = {256, 260, 258, 262};
    const std::vector<std::pair<std::string, FixtureSpec>> fixtures = {
        {"pattern.dng", pattern},
        {"rows4.dng", fixture_cfa_rows_spec(4)},
        {"rows8.dng", fixture_cfa_rows_spec(8)},
        {"packed.dng", packed},
        {"linear.dng", linear},
        {"metadata.dng", fixture_full_metadata_spec(FixtureMakerNote::nikon)},
    };
    for (const auto &f : fixtures) {
        ASSERT_TRUE(fixture_write(t.file("in/" + f.first), f.second)) << f.first;
        inputs.push_back("in/" + f.first);
    }

    for (const char *storage : {"", "-c"}) {
        SCOPED_TRACE(*storage ? "lossless JPEG" : "strips");
        std::map<std::string, std::string> results[2];
        for (int verify = 0; verify < 2; verify++) {
            // Gives out, out-v, out-c and out-c-v, so no run meets a name already taken by
            // another.
            const std::string folder = std::string("out") + storage + (verify ? "-v" : "");
            ASSERT_EQ(mkdir(t.file(folder).c_str(), 0755), 0);
            std::vector<std::string> args = {"-p", "fast", "-l", "en", "-o", folder};
            // With every preview, for one of the storages.
            if (*storage) args.insert(args.end(), {storage, "-s", "full"});
            if (verify) args.push_back("-v");
            args.insert(args.end(), inputs.begin(), inputs.end());
            RunResult f = run_kalvenor(args, t.path());
            results[verify] = outcomes(f, t.path());
            // Every input must have ended in an OK or NG line; one that was silently dropped makes
            // the map too small.
            EXPECT_EQ(results[verify].size(), inputs.size()) << f.out;
            EXPECT_TRUE(part_files(t.file(folder)).empty());
            if (verify) expect_every_ok_line_true(f.out, t.path());
        }
        // Guards against a run in which everything fails alike, which would pass the comparison:
        // at least the 6 fixtures must convert, or 9 files when the samples are present.
        int converted = 0;
        for (const auto &r : results[0]) {
            // A source absent from the second run yields an empty string here, which never equals
            // an outcome.
            const std::string &with = results[1][r.first];
            // EXPECT_TRUE and not EXPECT_EQ, which would print whole DNGs on a mismatch; 80
            // characters are enough to show a message.
            EXPECT_TRUE(with == r.second)
                << r.first << ": " << r.second.substr(0, 80) << " / with -v: " << with.substr(0, 80);
            converted += r.second.rfind("OK ", 0) == 0;
        }
        // The fixtures, and the real files with whole images.
        EXPECT_GE(converted, (int)fixtures.size() + (samples_dir().empty() ? 0 : 3));
    }
}
