#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "captured_stream.h"
#include "cli/batch.h"
#include "cli/signals.h"
#include "cli/status.h"
#include "output_check.h"
#include "kalvenor.h"
#include "test_env.h"

namespace {

// The process steps of the batch, counted and, where a test says so,
// refused or turned into a crash.
int forks;           // make_child calls
int refuse_forks;    // how many more calls fail with EAGAIN, after skip_forks
int skip_forks;      // calls that succeed before the refusals begin
int crash_fork = -1; // the child of this call (0-based) dies of SIGSEGV at once

pid_t scripted_fork() {
    int call = forks++;
    if (call >= skip_forks && refuse_forks > 0) {
        refuse_forks--;
        errno = EAGAIN;
        return -1;
    }
    pid_t pid = fork();
    if (pid == 0 && call == crash_fork) {
        signal(SIGSEGV, SIG_DFL);
        raise(SIGSEGV);
    }
    return pid;
}
const ProcessOps scripted = {process_system_ops.make_channel, scripted_fork, waitpid};
const BatchOps scripted_ops = {&scripted, &publish_system_ops, &walk_system_ops};

struct BatchRun {
    int exit_code;
    std::string out;
};

BatchRun batch(std::vector<std::string> args, int jobs = 1, FILE *into = nullptr) {
    args.insert(args.begin(), "kalvenor");
    std::vector<char *> argv;
    for (auto &s : args) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    CliOptions opts;
    EXPECT_EQ(parse_options((int)args.size(), argv.data(), 1, &opts), PARSE_RUN);
    kalvenor_set_english(opts.english);
    CapturedStream captured;
    BatchRun r;
    r.exit_code = run_batch(&opts, jobs, 1, (int)args.size(), argv.data(),
                            into ? into : captured.stream(), &scripted_ops);
    if (!into) r.out = captured.text();
    return r;
}

// The line that ends path's conversion ("" when there is none).
std::string ending(const std::string &out, const std::string &path) {
    for (const char *tag : {"OK\t", "NG\t"}) {
        size_t at = out.find(std::string(tag) + path + "\t");
        if (at != std::string::npos && (at == 0 || out[at - 1] == '\n'))
            return out.substr(at, out.find('\n', at) - at);
    }
    return "";
}

class CliBatch : public ::testing::Test {
protected:
    void SetUp() override {
        stop_requested = 0;
        forks = 0;
        refuse_forks = 0;
        skip_forks = 0;
        crash_fork = -1;
    }
    void TearDown() override { stop_requested = 0; }
};

}  // namespace

TEST_F(CliBatch, OneWorkerPerConvertedFileNoneWhenIdentifying) {
    TempDir t;
    const std::string a = t.file("a.NEF"), b = t.file("b.NEF");
    BatchRun r = batch({"-i", "-p", "fast", "-o", t.path(), a, b}, 4);
    EXPECT_EQ(forks, 0);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out.substr(0, 4 + a.size()), "ID\t" + a + "\t");
    EXPECT_NE(r.out.find("\nID\t" + b + "\t"), std::string::npos);
    EXPECT_TRUE(list_dir(t.path()).empty());

    forks = 0;
    r = batch({"-p", "fast", a, t.file("x.dng"), b});
    EXPECT_EQ(forks, 2);  // the unnamed x.dng gets none
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out.rfind("START\t" + a + "\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("NG\t" + t.file("x.dng") + "\tCannot choose an output file name\nSTART\t" +
                         b + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(list_dir(t.path()).empty());
}

TEST_F(CliBatch, AStopRequestEndsTheBatchBeforeTheNextFile) {
    TempDir t;
    stop_requested = 1;
    BatchRun r = batch({t.file("a.NEF"), t.file("b.NEF")}, 3);
    EXPECT_EQ(r.exit_code, 130);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(forks, 0);
}

TEST_F(CliBatch, StatusLinesThatCannotBeWrittenFailTheRun) {
    REQUIRE_SAMPLE(nef, "hb_RAW_NIKON_D1.NEF");
    EXPECT_EQ(batch({"-i", nef}).exit_code, 0);
    FILE *full = fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(batch({"-i", nef}, 1, full).exit_code, 2);
    fclose(full);
}

TEST_F(CliBatch, SuccessesFailuresAndACrashInOneParallelBatch) {
    REQUIRE_SAMPLE(nef, "hb_RAW_NIKON_D1.NEF");
    TempDir t;
    for (const char *n : {"a.NEF", "b.NEF", "c.NEF", "d.NEF"}) ASSERT_TRUE(copy_file(nef, t.file(n)));
    ASSERT_TRUE(write_file(t.file("junk.NEF"), std::string(5000, 'j')));
    crash_fork = 1;  // b.NEF's worker: the files start in their order
    BatchRun r = batch({"-p", "fast", t.file("a.NEF"), t.file("b.NEF"), t.file("junk.NEF"),
                        t.file("missing.NEF"), t.file("c.NEF"), t.file("d.NEF")},
                       3);
    EXPECT_EQ(r.exit_code, 2) << r.out;
    EXPECT_EQ(forks, 6);
    EXPECT_EQ(ending(r.out, t.file("a.NEF")), "OK\t" + t.file("a.NEF") + "\t" + t.file("a.dng"));
    EXPECT_EQ(ending(r.out, t.file("b.NEF")),
              "NG\t" + t.file("b.NEF") + "\tThe conversion crashed (signal 11)");
    EXPECT_EQ(ending(r.out, t.file("junk.NEF")).rfind("NG\t" + t.file("junk.NEF") + "\t", 0), 0u);
    EXPECT_EQ(ending(r.out, t.file("missing.NEF")).rfind("NG\t" + t.file("missing.NEF") + "\t", 0),
              0u);
    EXPECT_EQ(ending(r.out, t.file("c.NEF")), "OK\t" + t.file("c.NEF") + "\t" + t.file("c.dng"));
    EXPECT_EQ(ending(r.out, t.file("d.NEF")), "OK\t" + t.file("d.NEF") + "\t" + t.file("d.dng"));
    // Three at once from the start, in their order.
    EXPECT_EQ(r.out.rfind("START\t" + t.file("a.NEF") + "\nSTART\t" + t.file("b.NEF") +
                              "\nSTART\t" + t.file("junk.NEF") + "\n",
                          0),
              0u)
        << r.out;
    EXPECT_EQ(list_dir(t.path()), (std::vector<std::string>{"a.NEF", "a.dng", "b.NEF", "c.NEF",
                                                            "c.dng", "d.NEF", "d.dng",
                                                            "junk.NEF"}));
    expect_every_ok_line_true(r.out);
}

TEST_F(CliBatch, NoProcessWhileOthersRunWaitsForOneToEnd) {
    REQUIRE_SAMPLE(nef, "hb_RAW_NIKON_D1.NEF");
    TempDir t;
    std::vector<std::string> args = {"-p", "fast"};
    for (const char *n : {"a.NEF", "b.NEF", "c.NEF", "d.NEF"}) {
        ASSERT_TRUE(copy_file(nef, t.file(n)));
        args.push_back(t.file(n));
    }
    // The third start is refused twice: the file waits for a worker's end
    // and is then converted by a worker of its own, not in the front end.
    skip_forks = 2;
    refuse_forks = 2;
    BatchRun r = batch(args, 3);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_GE(forks, 5);
    for (const char *n : {"a", "b", "c", "d"})
        EXPECT_EQ(ending(r.out, t.file(std::string(n) + ".NEF")),
                  "OK\t" + t.file(std::string(n) + ".NEF") + "\t" + t.file(std::string(n) + ".dng"));
    expect_every_ok_line_true(r.out);

    // No worker can be had at all, and none runs: each file is converted in
    // this process, one after the other.
    TempDir u;
    ASSERT_TRUE(copy_file(nef, u.file("a.NEF")));
    ASSERT_TRUE(copy_file(nef, u.file("b.NEF")));
    forks = 0;
    skip_forks = 0;
    refuse_forks = 1000;
    r = batch({"-p", "fast", u.file("a.NEF"), u.file("b.NEF")}, 3);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out, "START\t" + u.file("a.NEF") + "\nOK\t" + u.file("a.NEF") + "\t" +
                         u.file("a.dng") + "\nSTART\t" + u.file("b.NEF") + "\nOK\t" +
                         u.file("b.NEF") + "\t" + u.file("b.dng") + "\n");
    expect_every_ok_line_true(r.out);
}

TEST_F(CliBatch, AFileWaitingForANameStartsOnceTheNameIsSettled) {
    // The second a.NEF waits for the first one's outcome; when nothing else
    // runs then, the batch must go on with it and with the files after it.
    REQUIRE_SAMPLE(nef, "hb_RAW_NIKON_D1.NEF");
    TempDir t;
    ASSERT_EQ(mkdir(t.file("x").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(t.file("y").c_str(), 0755), 0);
    for (const char *n : {"x/a.NEF", "y/a.NEF", "y/b.NEF"}) ASSERT_TRUE(copy_file(nef, t.file(n)));
    for (int jobs : {2, 3}) {
        SCOPED_TRACE(jobs);
        TempDir o;
        BatchRun r = batch({"-p", "fast", "-o", o.path(), t.file("x/a.NEF"), t.file("y/a.NEF"),
                            t.file("y/b.NEF")},
                           jobs);
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_EQ(ending(r.out, t.file("x/a.NEF")), "OK\t" + t.file("x/a.NEF") + "\t" + o.file("a.dng"));
        EXPECT_EQ(ending(r.out, t.file("y/a.NEF")), "OK\t" + t.file("y/a.NEF") + "\t" + o.file("a-1.dng"));
        EXPECT_EQ(ending(r.out, t.file("y/b.NEF")), "OK\t" + t.file("y/b.NEF") + "\t" + o.file("b.dng"));
        EXPECT_EQ(list_dir(o.path()), (std::vector<std::string>{"a-1.dng", "a.dng", "b.dng"}));
    }
}
