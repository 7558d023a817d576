// Folders walked with -r, as a photographer's card or archive is: the raw
// files in name order, DNGs beside them or in a mirrored tree, a second run
// that leaves the first run's DNGs alone, and a folder that cannot be read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "e2e_lines.h"
#include "output_check.h"
#include "command_process.h"
#include "test_env.h"

namespace {

// A card: raw files in folders, with what a walk must leave alone.
void make_card(const TempDir &t, const std::string &nef, const std::string &dng) {
    for (const char *d : {"r", "r/sub", "r/sub/deeper", "r/.trash", "r/x.NEF"})
        ASSERT_EQ(mkdir(t.file(d).c_str(), 0755), 0) << d;
    for (const char *f : {"r/B.NEF", "r/a.nef", "r/sub/c.NEF", "r/.hidden.NEF", "r/.trash/t.NEF"})
        ASSERT_TRUE(copy_file(nef, t.file(f))) << f;
    ASSERT_TRUE(copy_file(dng, t.file("r/sub/deeper/d.DNG")));
    ASSERT_TRUE(write_file(t.file("r/notes.txt"), "not a raw file"));
    ASSERT_EQ(symlink("a.nef", t.file("r/link.NEF").c_str()), 0);
    ASSERT_EQ(symlink(".", t.file("r/loop").c_str()), 0);
    ASSERT_EQ(symlink("..", t.file("r/sub/up").c_str()), 0);
}

const std::vector<std::string> kCardFiles = {"r/B.NEF", "r/a.nef", "r/sub/c.NEF",
                                             "r/sub/deeper/d.DNG"};

std::vector<std::string> lines_without_prog(const std::string &out) {
    return lines_of(without_prog(out));
}

}  // namespace

TEST(E2eWalk, ATreeInNameOrderBesideTheOriginalsAndASecondRun) {
    REQUIRE_SAMPLE(nef, "hb_RAW_NIKON_D1.NEF");
    REQUIRE_SAMPLE(dng, "tinydng_colorchart.dng");
    TempDir t;
    make_card(t, nef, dng);
    RunResult f = run_kalvenor({"-l", "en", "-p", "fast", "-P", "-j", "2", "-r", "r"}, t.path());
    EXPECT_EQ(f.exit_code, 0) << f.out;
    BatchLines b = read_batch_lines(f.out);
    EXPECT_TRUE(b.problems.empty()) << f.out;
    EXPECT_EQ(b.started, kCardFiles);
    EXPECT_EQ(b.ending["r/B.NEF"], "OK\tr/B.NEF\tr/B.dng");
    EXPECT_EQ(b.ending["r/a.nef"], "OK\tr/a.nef\tr/a.dng");
    EXPECT_EQ(b.ending["r/sub/c.NEF"], "OK\tr/sub/c.NEF\tr/sub/c.dng");
    EXPECT_EQ(b.ending["r/sub/deeper/d.DNG"], "OK\tr/sub/deeper/d.DNG\tr/sub/deeper/d.dng");
    expect_every_ok_line_true(f.out, t.path());

    // Again: the originals once more, under the next names; the DNGs of the
    // first run (d.dng beside the camera's d.DNG among them) are not taken.
    f = run_kalvenor({"-l", "en", "-p", "fast", "-j", "2", "-r", "r"}, t.path());
    EXPECT_EQ(f.exit_code, 0) << f.out;
    b = read_batch_lines(f.out);
    EXPECT_EQ(b.started, kCardFiles);
    EXPECT_EQ(b.ending["r/B.NEF"], "OK\tr/B.NEF\tr/B-1.dng");
    EXPECT_EQ(b.ending["r/sub/deeper/d.DNG"], "OK\tr/sub/deeper/d.DNG\tr/sub/deeper/d-1.dng");
    EXPECT_EQ(list_dir(t.file("r/sub/deeper")),
              (std::vector<std::string>{"d-1.dng", "d.DNG", "d.dng"}));
    EXPECT_EQ(list_dir(t.file("r/.trash")), std::vector<std::string>{"t.NEF"});

    // Identified in the same order, the DNGs of both runs left alone.
    f = run_kalvenor({"-l", "en", "-i", "-r", "r"}, t.path());
    EXPECT_EQ(f.exit_code, 0) << f.out;
    std::vector<std::string> identified;
    for (const auto &line : lines_of(f.out)) identified.push_back(fields_of(line).at(1));
    EXPECT_EQ(identified, kCardFiles) << f.out;

    // Without -r a folder is refused as any file that cannot be read.
    f = run_kalvenor({"-l", "en", "r"}, t.path());
    EXPECT_EQ(f.exit_code, 2);
    EXPECT_EQ(lines_without_prog(f.out),
              (std::vector<std::string>{"START\tr",
                                        "NG\tr\tNot a regular file (a folder, pipe or device)"}));
}

TEST(E2eWalk, MirroredUnderAnOutputFolderInsideTheTree) {
    REQUIRE_SAMPLE(nef, "hb_RAW_NIKON_D1.NEF");
    REQUIRE_SAMPLE(dng, "tinydng_colorchart.dng");
    TempDir t;
    make_card(t, nef, dng);
    // The output folder lies in the tree: a raw file in it is never taken.
    ASSERT_EQ(mkdir(t.file("r/dngs").c_str(), 0755), 0);
    ASSERT_TRUE(copy_file(nef, t.file("r/dngs/stray.NEF")));
    ASSERT_TRUE(copy_file(nef, t.file("loose.NEF")));
    const std::vector<std::string> args = {"-l", "en", "-p", "fast", "-j", "3", "-r",
                                           "-o", "r/dngs", "r", "loose.NEF"};
    for (const char *suffix : {"", "-1"}) {
        RunResult f = run_kalvenor(args, t.path());
        EXPECT_EQ(f.exit_code, 0) << f.out;
        BatchLines b = read_batch_lines(f.out);
        EXPECT_TRUE(b.problems.empty()) << f.out;
        std::vector<std::string> expected = kCardFiles;
        expected.push_back("loose.NEF");  // named as a file: into the folder itself
        EXPECT_EQ(b.started, expected) << f.out;
        const std::string s = suffix;
        EXPECT_EQ(b.ending["r/sub/c.NEF"], "OK\tr/sub/c.NEF\tr/dngs/sub/c" + s + ".dng");
        EXPECT_EQ(b.ending["r/sub/deeper/d.DNG"],
                  "OK\tr/sub/deeper/d.DNG\tr/dngs/sub/deeper/d" + s + ".dng");
        EXPECT_EQ(b.ending["loose.NEF"], "OK\tloose.NEF\tr/dngs/loose" + s + ".dng");
        expect_every_ok_line_true(f.out, t.path());
    }
    EXPECT_EQ(list_dir(t.file("r/dngs")),
              (std::vector<std::string>{"B-1.dng", "B.dng", "a-1.dng", "a.dng", "loose-1.dng",
                                        "loose.dng", "stray.NEF", "sub"}));
    EXPECT_EQ(list_dir(t.file("r/dngs/sub/deeper")),
              (std::vector<std::string>{"d-1.dng", "d.dng"}));
    EXPECT_EQ(list_dir(t.file("r")),
              (std::vector<std::string>{".hidden.NEF", ".trash", "B.NEF", "a.nef", "dngs", "link.NEF",
                                        "loop", "notes.txt", "sub", "x.NEF"}));
}

TEST(E2eWalk, AFolderThatCannotBeReadIsOneLineAndTheRestGoesOn) {
    REQUIRE_SAMPLE(nef, "hb_RAW_NIKON_D1.NEF");
    TempDir t;
    // Run as a user that permissions bind: root reads any folder.
    ASSERT_EQ(chmod(t.path().c_str(), 0777), 0);
    for (const char *d : {"r", "r/locked", "r/open"}) {
        ASSERT_EQ(mkdir(t.file(d).c_str(), 0777), 0);
        ASSERT_EQ(chmod(t.file(d).c_str(), 0777), 0);
    }
    for (const char *f : {"r/a.NEF", "r/locked/hidden.NEF", "r/open/b.NEF"})
        ASSERT_TRUE(copy_file(nef, t.file(f)));
    ASSERT_EQ(chmod(t.file("r/locked").c_str(), 0), 0);
    for (const char *lang : {"en", "ja"}) {
        RunResult r = run_command(unprivileged({kalvenor_bin(), "-l", lang, "-p", "fast", "-j", "2",
                                                "-r", t.file("r")}));
        EXPECT_EQ(r.exit_code, 2) << r.err;
        const std::string message =
            std::string(lang) == "en" ? "Cannot read the folder" : "フォルダを読み取れません";
        BatchLines b = read_batch_lines(r.out);
        EXPECT_TRUE(b.problems.empty()) << r.out;
        EXPECT_EQ(b.started, (std::vector<std::string>{t.file("r/a.NEF"), t.file("r/open/b.NEF")}));
        EXPECT_EQ(b.order[1], "NG\t" + t.file("r/locked") + "\t" + message) << r.out;
        EXPECT_EQ(b.ending[t.file("r/open/b.NEF")],
                  "OK\t" + t.file("r/open/b.NEF") + "\t" + t.file("r/open/b") + (lang[0] == 'e' ? "" : "-1") + ".dng");
        // Identifying, the folder gets the same NG line, and the files their ID lines.
        RunResult id = run_command(unprivileged({kalvenor_bin(), "-l", lang, "-i", "-r", t.file("r")}));
        EXPECT_EQ(id.exit_code, 2) << id.err;
        std::vector<std::string> kinds;
        std::istringstream lines(id.out);
        for (std::string line; std::getline(lines, line);) kinds.push_back(line.substr(0, line.find('\t')));
        EXPECT_EQ(kinds, (std::vector<std::string>{"ID", "NG", "ID"})) << id.out;
        EXPECT_NE(id.out.find("NG\t" + t.file("r/locked") + "\t" + message + "\n"), std::string::npos) << id.out;
    }
    ASSERT_EQ(chmod(t.file("r/locked").c_str(), 0755), 0);
    EXPECT_EQ(list_dir(t.file("r/locked")), std::vector<std::string>{"hidden.NEF"});
}
