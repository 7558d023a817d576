// Many machines with GNU parallel, as the README shows it: one kalvenor
// call per file over a shared file system, this machine's login ":" and a
// second login reached through an ssh stand-in that runs on this machine.
// Every status line arrives whole, and the runs' exit codes sum up.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "e2e_lines.h"
#include "output_check.h"
#include "command_process.h"
#include "test_env.h"

TEST(E2eParallel, AFoldersFilesSpreadOverTwoLoginsWithEveryLineKept) {
    REQUIRE_SAMPLE(nef, "hb_RAW_NIKON_D1.NEF");
    REQUIRE_SAMPLE(dng, "tinydng_colorchart.dng");
    if (access("/usr/bin/parallel", X_OK) != 0) GTEST_SKIP() << "GNU parallel is not installed";
    TempDir t;
    for (const char *d : {"photos", "photos/sub", "dng", "home"}) ASSERT_EQ(mkdir(t.file(d).c_str(), 0755), 0);
    for (const char *f : {"photos/a.NEF", "photos/b c.NEF", "photos/sub/a.nef"})
        ASSERT_TRUE(copy_file(nef, t.file(f)));
    ASSERT_TRUE(copy_file(dng, t.file("photos/sub/d.DNG")));
    ASSERT_TRUE(write_file(t.file("photos/sub/junk.NEF"), std::string(6000, 'j')));
    // The other machine: ssh's way of running a command line, on this one
    // and its file system; what it ran is logged.
    ASSERT_TRUE(write_file(t.file("ssh"),
                           "#!/bin/sh\n"
                           "while [ $# -gt 0 ]; do case \"$1\" in -[oplFiS]) shift 2;; -*) shift;; "
                           "*) break;; esac; done\n"
                           "echo \"$1\" >> " + t.file("ssh.log") + "\n"
                           "shift; [ \"${1-}\" = -- ] && shift\n"
                           "cd \"$HOME\" && exec /bin/sh -c \"$*\"\n"));
    ASSERT_EQ(chmod(t.file("ssh").c_str(), 0755), 0);
    // A home and a shell of its own: parallel keeps state in the home and
    // runs a remote job through $SHELL (unset, the job silently does nothing
    // and counts as a success), so the run must not depend on the caller's.
    const std::string command =
        "export HOME=" + t.file("home") + " SHELL=/bin/sh; find " + t.file("photos") +
        " -type f \\( -iname '*.nef' -o -iname '*.dng' \\) -print0 | sort -z |"
        " /usr/bin/parallel -0 --will-cite --line-buffer -S 1/:,1/other --ssh " + t.file("ssh") +
        " --joblog " + t.file("jobs.log") + " " + kalvenor_bin() + " -l en -p fast -P -o " +
        t.file("dng") + " {}";
    RunResult r = run_command({"/bin/sh", "-c", command});
    // parallel's own exit status: the number of runs that failed.
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err << read_file(t.file("jobs.log"));
    BatchLines b = read_batch_lines(r.out);
    EXPECT_TRUE(b.problems.empty()) << r.out;
    EXPECT_EQ(std::set<std::string>(b.started.begin(), b.started.end()),
              (std::set<std::string>{t.file("photos/a.NEF"), t.file("photos/b c.NEF"),
                                     t.file("photos/sub/a.nef"), t.file("photos/sub/d.DNG"),
                                     t.file("photos/sub/junk.NEF")}));
    EXPECT_EQ(b.ending[t.file("photos/sub/junk.NEF")].rfind("NG\t", 0), 0u);
    EXPECT_EQ(ok_pairs(r.out).size(), 4u);
    for (const auto &s : b.started) {
        if (s.find("junk") != std::string::npos) continue;
        EXPECT_GT(b.progress[s], 0) << s;
    }
    // Same names in two folders: the shared output folder numbers them.
    EXPECT_EQ(list_dir(t.file("dng")),
              (std::vector<std::string>{"a-1.dng", "a.dng", "b c.dng", "d.dng"}));
    expect_every_ok_line_true(r.out);

    // Both logins had work, and kalvenor's own codes sum up to its code for
    // the whole batch: the highest of them.
    EXPECT_NE(read_file(t.file("ssh.log")).find("other"), std::string::npos);
    RunResult summed = run_command(
        {"/bin/sh", "-c",
         "awk -F'\\t' 'NR > 1 && $7 > c { c = $7 } END { exit c }' " + t.file("jobs.log")});
    EXPECT_EQ(summed.exit_code, 2);
    std::set<std::string> hosts;
    for (const std::string &line : lines_of(read_file(t.file("jobs.log"))))
        if (line.rfind("Seq\t", 0) != 0) hosts.insert(fields_of(line).at(1));
    EXPECT_EQ(hosts, (std::set<std::string>{":", "other"}));
}
