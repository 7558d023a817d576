// The batch as a graphical front end sees it: names, publication and the
// status lines, whatever standard output is.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "output_check.h"
#include "command_process.h"
#include "test_env.h"

namespace {

// readlink adds no terminating zero, so the string is built from the returned length. A path that
// is not a link gives an empty string, which fails a comparison with the expected target.
std::string readlink_of(const std::string &path) {
    char buf[4096];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf);
    return n < 0 ? "" : std::string(buf, (size_t)n);
}

}  // namespace

// Each mode gets a fresh folder, so the numbering starts over. The same source is given twice:
// a.dng exists by the second turn, which therefore becomes a-1.dng. The missing files at both ends
// are refused while a name is being chosen, before any START line.
TEST(E2eBatch, EveryLineOnceAndInOrderWhateverStdoutIs) {
    REQUIRE_SAMPLE(nef, "hb_RAW_NIKON_D1.NEF");
    for (Stdout mode : {Stdout::pipe, Stdout::file, Stdout::slow_pipe}) {
        TempDir t;
        ASSERT_TRUE(copy_file(nef, t.file("a.NEF")));
        // The unflushed naming line must go out once, before the next line,
        // and also at exit when it is the last.
        RunResult f = run_kalvenor(
            {"-l", "en", "-P", "-p", "fast", "gone.dng", "a.NEF", "a.NEF", "gone2.dng"}, t.path(),
            mode);
        // Two of the four files succeed, yet the exit code still reports the failures.
        EXPECT_EQ(f.exit_code, 2);
        EXPECT_EQ(collapse_prog(f.out),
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
        // The full listing also shows that the two refused names left no file behind.
        EXPECT_EQ(list_dir(t.path()), (std::vector<std::string>{"a-1.dng", "a.NEF", "a.dng"}));
        if (mode == Stdout::pipe) expect_every_ok_line_true(f.out, t.path());
    }
}

// Covers how a name is derived: a.b.c loses only its last extension, .hidden keeps its whole name
// because its dot comes first, and noext simply gains .dng. The dot in the folder name in.dir must
// not be taken for the start of an extension.
TEST(E2eBatch, NamesBesideTheSourceOrInTheOutputFolder) {
    REQUIRE_SAMPLE(nef, "hb_RAW_NIKON_D1.NEF");
    TempDir t, o;
    ASSERT_EQ(mkdir(t.file("in.dir").c_str(), 0755), 0);
    for (const char *n : {"in.dir/IMG.NEF", "in.dir/.hidden", "in.dir/a.b.c", "in.dir/noext"})
        ASSERT_TRUE(copy_file(nef, t.file(n)));
    // With IMG.dng and IMG-1.dng both taken, the first free name is IMG-2.dng. The distinct
    // contents let the checks below show that neither file was overwritten.
    ASSERT_TRUE(write_file(t.file("in.dir/IMG.dng"), "mine"));
    ASSERT_TRUE(write_file(t.file("in.dir/IMG-1.dng"), "mine too"));
    RunResult f = run_kalvenor({"-p", "fast", "in.dir/IMG.NEF", "in.dir/.hidden", "in.dir/a.b.c",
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

    // IMG.dng is free in the output folder, so no number is added, although the same name is taken
    // beside the source.
    f = run_kalvenor({"-p", "fast", "-o", o.path(), "in.dir/IMG.NEF", "in.dir/a.b.c"}, t.path());
    EXPECT_EQ(f.exit_code, 0);
    EXPECT_EQ(f.out, "START\tin.dir/IMG.NEF\nOK\tin.dir/IMG.NEF\t" + o.file("IMG.dng") +
                         "\nSTART\tin.dir/a.b.c\nOK\tin.dir/a.b.c\t" + o.file("a.b.dng") + "\n");
    EXPECT_TRUE(part_files(t.file("in.dir")).empty());
    EXPECT_TRUE(part_files(o.path()).empty());
    expect_every_ok_line_true(f.out, t.path());
}

// A DNG source occupies its own default output name, so c.dng has to become c-1.dng rather than
// replace its input.
TEST(E2eBatch, ADngSourceAndAFullSetOfNames) {
    REQUIRE_SAMPLE(dng, "tinydng_colorchart.dng");
    TempDir t;
    ASSERT_TRUE(copy_file(dng, t.file("c.dng")));
    RunResult f = run_kalvenor({"-p", "fast", "c.dng", "missing.dng"}, t.path());
    EXPECT_EQ(f.out,
              "START\tc.dng\nOK\tc.dng\tc-1.dng\n"
              "NG\tmissing.dng\tCannot choose an output file name\n");
    EXPECT_EQ(f.exit_code, 2);
    expect_every_ok_line_true(f.out, t.path());

    // All of b.dng, b-1.dng ... b-999.dng taken: refused, nothing written.
    ASSERT_TRUE(copy_file(dng, t.file("b.raw")));
    ASSERT_TRUE(write_file(t.file("b.dng"), "x"));
    for (int i = 1; i <= 999; i++)
        ASSERT_TRUE(write_file(t.file("b-" + std::to_string(i) + ".dng"), "x"));
    // Taken after the name files are made, so the comparison at the end would reveal an added
    // b-1000.dng as well as a leftover file.
    std::vector<std::string> before = list_dir(t.path());
    f = run_kalvenor({"b.raw"}, t.path());
    EXPECT_EQ(f.out, "NG\tb.raw\tCannot choose an output file name\n");
    EXPECT_EQ(f.exit_code, 2);
    EXPECT_EQ(list_dir(t.path()), before);
}

// The three lookalikes are the output names of a.NEF, b.NEF and c.NEF plus a suffix, so a
// converter using that fixed suffix for its work file would hit a regular file, a link and a
// folder in turn.
TEST(E2eBatch, FilesThatOnlyLookTemporaryAreNeverTouched) {
    REQUIRE_SAMPLE(nef, "hb_RAW_NIKON_D1.NEF");
    TempDir t;
    ASSERT_TRUE(copy_file(nef, t.file("a.NEF")));
    ASSERT_EQ(mkdir(t.file("out").c_str(), 0755), 0);
    // A user's own raw file under the old temporary name, given on the same
    // command line; a link and a folder of such names.
    ASSERT_TRUE(copy_file(nef, t.file("out/a.dng.kalvenor-part")));
    // The target is relative to out, so the link leads to the source a.NEF; writing through it
    // would damage an input.
    ASSERT_EQ(symlink("../a.NEF", t.file("out/b.dng.kalvenor-part").c_str()), 0);
    ASSERT_EQ(mkdir(t.file("out/c.dng.kalvenor-part").c_str(), 0755), 0);
    ASSERT_TRUE(copy_file(nef, t.file("b.NEF")));
    ASSERT_TRUE(copy_file(nef, t.file("c.NEF")));
    // a.NEF comes first on purpose: its conversion to out/a.dng runs before the lookalike is read
    // as a source. That second source loses only its last extension and so becomes a.dng.dng.
    RunResult f = run_kalvenor(
        {"-p", "fast", "-o", "out", "a.NEF", "out/a.dng.kalvenor-part", "b.NEF", "c.NEF"},
        t.path());
    EXPECT_EQ(f.exit_code, 0) << f.out;
    EXPECT_EQ(f.out,
              "START\ta.NEF\nOK\ta.NEF\tout/a.dng\n"
              "START\tout/a.dng.kalvenor-part\nOK\tout/a.dng.kalvenor-part\tout/a.dng.dng\n"
              "START\tb.NEF\nOK\tb.NEF\tout/b.dng\n"
              "START\tc.NEF\nOK\tc.NEF\tout/c.dng\n");
    // The listing below proves only that the names survive; this and the next check show that the
    // file's bytes and the link's target are unchanged too.
    EXPECT_EQ(read_file(t.file("out/a.dng.kalvenor-part")), read_file(nef));
    EXPECT_EQ(readlink_of(t.file("out/b.dng.kalvenor-part")), "../a.NEF");
    EXPECT_EQ(list_dir(t.file("out")),
              (std::vector<std::string>{"a.dng", "a.dng.dng", "a.dng.kalvenor-part", "b.dng",
                                        "b.dng.kalvenor-part", "c.dng", "c.dng.kalvenor-part"}));
    expect_every_ok_line_true(f.out, t.path());
}

// Another program creates the expected output file while the worker is stopped. The conversion
// must neither overwrite that file nor fail, but finish under the next free number.
TEST(E2eBatch, ANameTakenDuringTheConversionGivesTheNextNumber) {
    REQUIRE_SAMPLE(nef, "hb_RAW_NIKON_D1.NEF");
    TempDir t;
    // A long name: its PROG lines fill the 4096-byte pipe, so the worker
    // cannot finish before the test holds it.
    const std::string base(180, 'a');
    ASSERT_TRUE(copy_file(nef, t.file(base + ".NEF")));
    Running r = start_kalvenor({"-p", "fast", "-P", base + ".NEF"}, t.path());
    // Waiting for the START line ensures the conversion is under way before the name is taken; the
    // file would otherwise just be found at the outset.
    ASSERT_TRUE(read_until(r, "START\t" + base + ".NEF\n"));
    pid_t worker = wait_for_child(r.pid);
    // Must stop the test here: kill with 0 would signal the test's own process group, and with -1
    // every process it may signal.
    ASSERT_GT(worker, 0);
    kill(worker, SIGSTOP);  // held: the supervision with "fast" never continues it
    ASSERT_TRUE(write_file(t.file(base + ".dng"), "someone else's"));
    // The worker has to run again before finish, which waits for the command to end.
    kill(worker, SIGCONT);
    EXPECT_EQ(finish(r), 0);
    // The leading newline anchors the match to the start of a line, and the exact text pins the
    // number as 1.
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
    // Each failure is one NG line with a message of its own.
    auto expect_failures = [](const RunResult &f, const std::vector<std::string> &sources) {
        EXPECT_EQ(f.exit_code, 2);
        std::vector<std::string> lines = lines_of(f.out);
        ASSERT_EQ(lines.size(), 2 * sources.size()) << f.out;
        for (size_t i = 0; i < sources.size(); i++) {
            EXPECT_EQ(lines[2 * i], "START\t" + sources[i]);
            const std::string ng = "NG\t" + sources[i] + "\t";
            // rfind with position 0 can match only at the start, which makes it a prefix test.
            ASSERT_EQ(lines[2 * i + 1].rfind(ng, 0), 0u) << f.out;
            std::string message = lines[2 * i + 1].substr(ng.size());
            EXPECT_FALSE(message.empty());
            // A tab inside the message would give the line a fourth field and break a reader that
            // splits on tabs.
            EXPECT_EQ(message.find('\t'), std::string::npos);
            EXPECT_NE(message, "Unknown error");
        }
    };
    // One source exists but is no raw file, the other does not exist. Both get as far as a START
    // line, unlike the missing .dng files in the first test.
    expect_failures(run_kalvenor({"-l", "en", "junk.NEF", "none.NEF"}, t.path()),
                    {"junk.NEF", "none.NEF"});
    EXPECT_EQ(list_dir(t.path()), (std::vector<std::string>{"a.NEF", "junk.NEF"}));
}

TEST(E2eBatch, AnUnusableOutputFolderFailsEachFileAtOnce) {
    REQUIRE_SAMPLE(nef, "hb_RAW_NIKON_D1.NEF");
    TempDir t;
    // Opens the folder to other users, because the last run below may not be its owner; that run
    // should fail on the mode of ro, not on reaching the source.
    ASSERT_EQ(chmod(t.path().c_str(), 0777), 0);
    ASSERT_TRUE(copy_file(nef, t.file("a.NEF")));
    ASSERT_TRUE(copy_file(nef, t.file("b.NEF")));
    ASSERT_EQ(mkdir(t.file("ro").c_str(), 0555), 0);
    // Nothing is decoded: one line per file, naming the folder, at once.
    RunResult f = run_kalvenor({"-l", "en", "-o", "absent", "a.NEF", "b.NEF"}, t.path());
    EXPECT_EQ(f.exit_code, 2);
    EXPECT_EQ(f.out,
              "NG\ta.NEF\tThe output folder does not exist: absent\n"
              "NG\tb.NEF\tThe output folder does not exist: absent\n");
    // Here the output path exists but is a regular file. The message follows the chosen language
    // while the NG keyword and the tabs stay the same.
    f = run_kalvenor({"-l", "ja", "-o", "a.NEF", "b.NEF"}, t.path());
    EXPECT_EQ(f.out, "NG\tb.NEF\t出力フォルダがフォルダではありません: a.NEF\n");
    // Root can write into a folder whatever its mode, so the run goes through unprivileged(). The
    // paths are absolute because no working directory is passed here.
    RunResult r = run_command(unprivileged({kalvenor_bin(), "-l", "en", "-o", t.file("ro"),
                                            t.file("a.NEF")}));
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_EQ(r.out, "NG\t" + t.file("a.NEF") + "\tCannot write into the output folder: " +
                         t.file("ro") + "\n");
    EXPECT_TRUE(list_dir(t.file("ro")).empty());
    EXPECT_EQ(list_dir(t.path()), (std::vector<std::string>{"a.NEF", "b.NEF", "ro"}));
}
