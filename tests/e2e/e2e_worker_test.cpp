// The worker process seen from outside: one per file, crashes and
// interruptions cost one file and leave nothing behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "output_check.h"
#include "command_process.h"
#include "test_env.h"

namespace {

// Copies the sample under each name into t.
void copies(const TempDir &t, const std::string &sample, const std::vector<std::string> &names) {
    for (const auto &n : names) ASSERT_TRUE(copy_file(sample, t.file(n))) << n;
}

// A long name makes the PROG lines fill the 4096-byte pipe quickly, so that
// a worker whose output is not read cannot finish before the test holds it.
const std::string long_name = std::string(180, 'l') + ".NEF";

}  // namespace

TEST(E2eWorker, OneWorkerPerFileChildOfTheFrontEnd) {
    REQUIRE_SAMPLE(nef, "hb_RAW_NIKON_D1.NEF");
    TempDir t;
    copies(t, nef, {"a" + long_name, "b" + long_name});
    Running r = start_kalvenor({"-p", "fast", "-P", "a" + long_name, "b" + long_name}, t.path());
    std::set<pid_t> workers;
    for (const char *prefix : {"a", "b"}) {
        ASSERT_TRUE(read_until(r, "START\t" + std::string(prefix) + long_name + "\n"));
        pid_t worker = wait_for_child(r.pid);
        ASSERT_GT(worker, 0);
        kill(worker, SIGSTOP);
        EXPECT_EQ(children_of(r.pid), std::vector<pid_t>{worker});
        workers.insert(worker);
        kill(worker, SIGCONT);
    }
    EXPECT_EQ(finish(r), 0) << r.out;
    EXPECT_EQ(workers.size(), 2u);
    EXPECT_TRUE(part_files(t.path()).empty());
    expect_every_ok_line_true(r.out, t.path());
}

TEST(E2eWorker, ACrashedWorkerCostsOneFile) {
    REQUIRE_SAMPLE(nef, "hb_RAW_NIKON_D1.NEF");
    for (const char *lang : {"en", "ja"}) {
        TempDir t;
        copies(t, nef, {long_name, "next.NEF"});
        Running r = start_kalvenor({"-l", lang, "-p", "fast", "-P", long_name, "next.NEF"},
                                   t.path(), {default_segv_env()});
        ASSERT_TRUE(read_until(r, "START\t" + long_name + "\n"));
        pid_t worker = wait_for_child(r.pid);
        ASSERT_GT(worker, 0);
        kill(worker, SIGSEGV);
        EXPECT_EQ(finish(r), 2);
        const std::string crash = std::string(lang) == "en"
                                      ? "The conversion crashed (signal 11)"
                                      : "変換処理が異常終了しました(シグナル 11)";
        EXPECT_NE(r.out.find("\nNG\t" + long_name + "\t" + crash + "\nSTART\tnext.NEF\n"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("\nOK\tnext.NEF\tnext.dng\n"), std::string::npos) << r.out;
        EXPECT_EQ(list_dir(t.path()), (std::vector<std::string>{long_name, "next.NEF", "next.dng"}));
        expect_every_ok_line_true(r.out, t.path());
    }
}

TEST(E2eWorker, AStopSignalEndsTheRunAfterOneInterruptedLine) {
    REQUIRE_SAMPLE(nef, "hb_RAW_NIKON_D1.NEF");
    struct Case {
        int sig;
        const char *lang;
        const char *message;
    } cases[] = {
        {SIGINT, "en", "Interrupted"},
        {SIGTERM, "en", "Interrupted"},
        {SIGHUP, "en", "Interrupted"},
        {SIGINT, "ja", "中断されました"},
    };
    for (const auto &c : cases) {
        TempDir t;
        copies(t, nef, {long_name, "b.NEF", "c.NEF"});
        Running r = start_kalvenor(
            {"-l", c.lang, "-p", "fast", "-P", long_name, "b.NEF", "missing.dng", "c.NEF"},
            t.path());
        ASSERT_TRUE(read_until(r, "START\t" + long_name + "\n"));
        pid_t worker = wait_for_child(r.pid);
        ASSERT_GT(worker, 0);
        kill(worker, SIGSTOP);  // held until the front end ends it
        kill(r.pid, c.sig);
        EXPECT_EQ(finish(r), 130) << c.sig;
        // START, the worker's PROG lines, then exactly one NG line and nothing more.
        const std::string start = "START\t" + long_name + "\n";
        const std::string ng = "NG\t" + long_name + "\t" + c.message + "\n";
        std::string seen = collapse_prog(r.out);
        EXPECT_TRUE(seen == start + "PROG*\n" + ng || seen == start + ng) << c.sig << "\n" << r.out;
        EXPECT_EQ(list_dir(t.path()), (std::vector<std::string>{"b.NEF", "c.NEF", long_name}))
            << c.sig;
        EXPECT_EQ(kill(worker, 0), -1);  // ended and collected
    }
}

TEST(E2eWorker, WorkersAreJudgedEvenWhenStartedWithSigchldIgnored) {
    REQUIRE_SAMPLE(nef, "hb_RAW_NIKON_D1.NEF");
    TempDir t;
    copies(t, nef, {long_name, "next.NEF"});
    Running r = start_kalvenor({"-l", "en", "-p", "fast", "-P", long_name, "next.NEF"}, t.path(),
                               {default_segv_env()}, true);
    ASSERT_TRUE(read_until(r, "START\t" + long_name + "\n"));
    pid_t worker = wait_for_child(r.pid);
    ASSERT_GT(worker, 0);
    kill(worker, SIGSEGV);
    EXPECT_EQ(finish(r), 2);
    EXPECT_NE(r.out.find("\nNG\t" + long_name + "\tThe conversion crashed (signal 11)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\nOK\tnext.NEF\tnext.dng\n"), std::string::npos) << r.out;
    expect_every_ok_line_true(r.out, t.path());
}

TEST(E2eWorker, AKilledFrontEndTakesItsStoppedWorkerAlong) {
    REQUIRE_SAMPLE(nef, "hb_RAW_NIKON_D1.NEF");
    TempDir t;
    copies(t, nef, {long_name});
    Running r = start_kalvenor({"-p", "gentle", "-P", long_name}, t.path());
    // Held only once it converts, well past its own start-up.
    ASSERT_TRUE(read_until(r, "PROG\t" + long_name + "\t"));
    pid_t worker = wait_for_child(r.pid);
    ASSERT_GT(worker, 0);
    kill(worker, SIGSTOP);
    kill(r.pid, SIGKILL);
    // Not read to its end: a surviving worker would hold the pipe open.
    int status = 0;
    ASSERT_EQ(waitpid(r.pid, &status, 0), r.pid);
    close(r.out_fd);
    EXPECT_TRUE(WIFSIGNALED(status));
    // The orphan must end rather than stay stopped; its parent now is init
    // (or a subreaper), which collects it.
    bool gone = false;
    for (int i = 0; i < 2000 && !gone; i++) {
        std::string stat = read_file("/proc/" + std::to_string(worker) + "/stat");
        size_t paren = stat.rfind(')');
        gone = stat.empty() || (paren != std::string::npos && stat.compare(paren + 2, 1, "Z") == 0);
        if (!gone) usleep(5000);
    }
    EXPECT_TRUE(gone);
    if (!gone) kill(worker, SIGKILL);

    // The killed run's temporary file, no longer locked by anyone, goes with
    // the next run into the folder.
    EXPECT_EQ(part_files(t.path()).size(), 1u);
    RunResult f = run_kalvenor({"-p", "fast", long_name}, t.path());
    EXPECT_EQ(f.exit_code, 0) << f.out;
    EXPECT_TRUE(part_files(t.path()).empty());
    expect_every_ok_line_true(f.out, t.path());
}
