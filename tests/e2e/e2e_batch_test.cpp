// The batch as a graphical front end sees it: names, publication and the
// status lines, whatever standard output is.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include "e2e_process.h"
#include "test_env.h"

namespace {

// Collapses each run of PROG lines into a single "PROG*\n" marker after
// checking their form and that each carries the path of the last START.
std::string without_prog(const std::string &out) {
    std::string result, source;
    size_t pos = 0;
    bool in_prog = false;
    const std::regex prog("PROG\t([^\t]*)\t[0-9]+\t[0-9]+");
    while (pos < out.size()) {
        size_t nl = out.find('\n', pos);
        if (nl == std::string::npos) nl = out.size();
        std::string line = out.substr(pos, nl - pos);
        std::smatch m;
        if (line.rfind("START\t", 0) == 0) source = line.substr(6);
        if (line.rfind("PROG\t", 0) == 0) {
            EXPECT_TRUE(std::regex_match(line, m, prog) && m[1] == source) << line;
            if (!in_prog) result += "PROG*\n";
            in_prog = true;
        } else {
            result += line + "\n";
            in_prog = false;
        }
        pos = nl + 1;
    }
    return result;
}

}  // namespace

TEST(E2eBatch, EveryLineOnceAndInOrderWhateverStdoutIs) {
    REQUIRE_SAMPLE(nef, "hb_RAW_NIKON_D1.NEF");
    for (Stdout mode : {Stdout::pipe, Stdout::file, Stdout::slow_pipe}) {
        TempDir t;
        ASSERT_TRUE(copy_file(nef, t.file("a.NEF")));
        // The unflushed naming line must go out once, before the next line,
        // and also at exit when it is the last.
        Finished f = run_kalvenor(
            {"-l", "en", "-P", "-p", "fast", "gone.dng", "a.NEF", "a.NEF", "gone2.dng"}, t.path(),
            mode);
        EXPECT_EQ(f.exit_code, 2);
        EXPECT_EQ(without_prog(f.out),
                  "NG\tgone.dng\tCannot choose an output file name\n"
                  "START\ta.NEF\n"
                  "PROG*\n"
                  "OK\ta.NEF\ta.dng\n"
                  "START\ta.NEF\n"
                  "PROG*\n"
                  "OK\ta.NEF\ta-1.dng\n"
                  "NG\tgone2.dng\tCannot choose an output file name\n")
            << f.out;
        EXPECT_EQ(f.err, "");
        EXPECT_EQ(list_dir(t.path()), (std::vector<std::string>{"a-1.dng", "a.NEF", "a.dng"}));
    }
}

TEST(E2eBatch, NamesBesideTheSourceOrInTheOutputFolder) {
    REQUIRE_SAMPLE(nef, "hb_RAW_NIKON_D1.NEF");
    TempDir t, o;
    ASSERT_EQ(mkdir(t.file("in.dir").c_str(), 0755), 0);
    for (const char *n : {"in.dir/IMG.NEF", "in.dir/.hidden", "in.dir/a.b.c", "in.dir/noext"})
        ASSERT_TRUE(copy_file(nef, t.file(n)));
    ASSERT_TRUE(write_file(t.file("in.dir/IMG.dng"), "mine"));
    ASSERT_TRUE(write_file(t.file("in.dir/IMG-1.dng"), "mine too"));
    Finished f = run_kalvenor({"-p", "fast", "in.dir/IMG.NEF", "in.dir/.hidden", "in.dir/a.b.c",
                               "in.dir/noext"},
                              t.path());
    EXPECT_EQ(f.exit_code, 0) << f.out;
    EXPECT_EQ(f.out,
              "START\tin.dir/IMG.NEF\nOK\tin.dir/IMG.NEF\tin.dir/IMG-2.dng\n"
              "START\tin.dir/.hidden\nOK\tin.dir/.hidden\tin.dir/.hidden.dng\n"
              "START\tin.dir/a.b.c\nOK\tin.dir/a.b.c\tin.dir/a.b.dng\n"
              "START\tin.dir/noext\nOK\tin.dir/noext\tin.dir/noext.dng\n");
    EXPECT_EQ(read_file(t.file("in.dir/IMG.dng")), "mine");
    EXPECT_EQ(read_file(t.file("in.dir/IMG-1.dng")), "mine too");

    f = run_kalvenor({"-p", "fast", "-o", o.path(), "in.dir/IMG.NEF", "in.dir/a.b.c"}, t.path());
    EXPECT_EQ(f.exit_code, 0);
    EXPECT_EQ(f.out, "START\tin.dir/IMG.NEF\nOK\tin.dir/IMG.NEF\t" + o.file("IMG.dng") +
                         "\nSTART\tin.dir/a.b.c\nOK\tin.dir/a.b.c\t" + o.file("a.b.dng") + "\n");
    EXPECT_TRUE(part_files(t.file("in.dir")).empty());
    EXPECT_TRUE(part_files(o.path()).empty());
}

TEST(E2eBatch, ADngSourceAndAFullSetOfNames) {
    REQUIRE_SAMPLE(dng, "tinydng_colorchart.dng");
    TempDir t;
    ASSERT_TRUE(copy_file(dng, t.file("c.dng")));
    Finished f = run_kalvenor({"-p", "fast", "c.dng", "missing.dng"}, t.path());
    EXPECT_EQ(f.out,
              "START\tc.dng\nOK\tc.dng\tc-1.dng\n"
              "NG\tmissing.dng\tCannot choose an output file name\n");
    EXPECT_EQ(f.exit_code, 2);

    // All of b.dng, b-1.dng ... b-999.dng taken: refused, nothing written.
    ASSERT_TRUE(copy_file(dng, t.file("b.raw")));
    ASSERT_TRUE(write_file(t.file("b.dng"), "x"));
    for (int i = 1; i <= 999; i++)
        ASSERT_TRUE(write_file(t.file("b-" + std::to_string(i) + ".dng"), "x"));
    std::vector<std::string> before = list_dir(t.path());
    f = run_kalvenor({"b.raw"}, t.path());
    EXPECT_EQ(f.out, "NG\tb.raw\tCannot choose an output file name\n");
    EXPECT_EQ(f.exit_code, 2);
    EXPECT_EQ(list_dir(t.path()), before);
}

TEST(E2eBatch, ALeftoverTemporaryFileIsReplacedWhenItsNameIsChosenAgain) {
    REQUIRE_SAMPLE(nef, "hb_RAW_NIKON_D1.NEF");
    TempDir t;
    ASSERT_TRUE(copy_file(nef, t.file("a.NEF")));
    ASSERT_TRUE(write_file(t.file("a.dng.kalvenor-part"), "from a killed run"));
    Finished f = run_kalvenor({"-p", "fast", "a.NEF"}, t.path());
    EXPECT_EQ(f.out, "START\ta.NEF\nOK\ta.NEF\ta.dng\n");
    EXPECT_EQ(f.exit_code, 0);
    EXPECT_EQ(list_dir(t.path()), (std::vector<std::string>{"a.NEF", "a.dng"}));
    EXPECT_NE(read_file(t.file("a.dng")), "from a killed run");
}

TEST(E2eBatch, ANameTakenDuringTheConversionGivesTheNextNumber) {
    REQUIRE_SAMPLE(nef, "hb_RAW_NIKON_D1.NEF");
    TempDir t;
    // A long name: its PROG lines fill the 4096-byte pipe, so the worker
    // cannot finish before the test holds it.
    const std::string base(180, 'a');
    ASSERT_TRUE(copy_file(nef, t.file(base + ".NEF")));
    Running r = start_kalvenor({"-p", "fast", "-P", base + ".NEF"}, t.path());
    ASSERT_TRUE(read_until(r, "START\t" + base + ".NEF\n"));
    pid_t worker = wait_for_child(r.pid);
    ASSERT_GT(worker, 0);
    kill(worker, SIGSTOP);  // held: the supervision with "fast" never continues it
    ASSERT_TRUE(write_file(t.file(base + ".dng"), "someone else's"));
    kill(worker, SIGCONT);
    EXPECT_EQ(finish(r), 0);
    EXPECT_NE(r.out.find("\nOK\t" + base + ".NEF\t" + base + "-1.dng\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(read_file(t.file(base + ".dng")), "someone else's");
    EXPECT_EQ(list_dir(t.path()),
              (std::vector<std::string>{base + "-1.dng", base + ".NEF", base + ".dng"}));
}

TEST(E2eBatch, FailedConversionsLeaveNothing) {
    REQUIRE_SAMPLE(nef, "hb_RAW_NIKON_D1.NEF");
    TempDir t;
    ASSERT_TRUE(copy_file(nef, t.file("a.NEF")));
    ASSERT_TRUE(write_file(t.file("junk.NEF"), std::string(10000, 'j')));
    Finished f = run_kalvenor({"-l", "en", "junk.NEF", "none.NEF"}, t.path());
    EXPECT_EQ(f.exit_code, 2);
    EXPECT_TRUE(std::regex_match(f.out, std::regex("START\tjunk.NEF\nNG\tjunk.NEF\t[^\t\n]+\n"
                                                   "START\tnone.NEF\nNG\tnone.NEF\t[^\t\n]+\n")))
        << f.out;
    // A missing output folder is found only when the DNG cannot be created.
    f = run_kalvenor({"-l", "en", "-o", "absent", "a.NEF"}, t.path());
    EXPECT_EQ(f.exit_code, 2);
    EXPECT_TRUE(std::regex_match(f.out, std::regex("START\ta.NEF\nNG\ta.NEF\t[^\t\n]+\n")))
        << f.out;
    EXPECT_EQ(f.out.find("Unknown error"), std::string::npos) << f.out;
    EXPECT_EQ(list_dir(t.path()), (std::vector<std::string>{"a.NEF", "junk.NEF"}));
}
