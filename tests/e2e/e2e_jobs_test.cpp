// Several conversions at once (-j): the same lines per file, the same names
// and the same bytes as one at a time; crashes, failures and stop signals
// with several workers in flight; the workers' own descriptors.
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "e2e_lines.h"
#include "output_check.h"
#include "command_process.h"
#include "test_env.h"

namespace {

const char kCr2[] = "/usr/share/doc/rawtran/IMG_5952.CR2";

// A long name makes a file's PROG lines fill the 4096-byte pipe of a run
// whose output is not read: the front end then stops answering its workers'
// reports, and they cannot finish before the test holds them.
std::string long_name(char c) { return std::string(180, c) + ".NEF"; }

// Every line of the run with the folder prefix of its outputs replaced.
std::map<std::string, std::string> endings(const BatchLines &b, const std::string &from,
                                           const std::string &to) {
    std::map<std::string, std::string> e;
    for (auto kv : b.ending) {
        size_t at;
        while ((at = kv.second.find(from)) != std::string::npos)
            kv.second.replace(at, from.size(), to);
        e[kv.first] = kv.second;
    }
    return e;
}

size_t index_of(const std::vector<std::string> &v, const std::string &line) {
    for (size_t i = 0; i < v.size(); i++)
        if (v[i] == line) return i;
    return v.size();
}

// The workers of a run, once n of them are there (about 20 s at most).
std::vector<pid_t> wait_for_children(pid_t pid, size_t n) {
    std::vector<pid_t> kids;
    for (int i = 0; i < 20000 && kids.size() < n; i++) {
        kids = children_of(pid);
        if (kids.size() < n) usleep(1000);
    }
    return kids;
}

// The paths of a process's open descriptors, by number.
std::map<int, std::string> descriptors_of(pid_t pid) {
    std::map<int, std::string> fds;
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto &n : list_dir(dir)) {
        char buf[4096];
        ssize_t len = readlink((dir + "/" + n).c_str(), buf, sizeof buf);
        if (len > 0) fds[std::stoi(n)] = std::string(buf, (size_t)len);
    }
    return fds;
}

}  // namespace

TEST(E2eJobs, LinesNamesAndBytesAreThoseOfOneFileAtATime) {
    REQUIRE_SAMPLE(nef, "hb_RAW_NIKON_D1.NEF");
    REQUIRE_SAMPLE(dng, "tinydng_colorchart.dng");
    TempDir t;
    for (const char *n : {"n1.NEF", "n2.NEF", "b/x.NEF", "c/x.NEF"}) {
        mkdir(t.file("b").c_str(), 0755);
        mkdir(t.file("c").c_str(), 0755);
        mkdir(t.file("a").c_str(), 0755);
        ASSERT_TRUE(copy_file(nef, t.file(n))) << n;
    }
    ASSERT_TRUE(copy_file(kCr2, t.file("c1.CR2")));
    ASSERT_TRUE(copy_file(dng, t.file("tiny.dng")));
    ASSERT_TRUE(write_file(t.file("junk.NEF"), std::string(7000, 'j')));
    // a/x.NEF does not exist: it fails, and b/x.NEF gets x.dng as it would
    // one file at a time, c/x.NEF x-1.dng.
    const std::vector<std::string> files = {"n1.NEF", "c1.CR2", "n2.NEF", "a/x.NEF", "b/x.NEF",
                                            "junk.NEF", "c/x.NEF", "tiny.dng", "missing.NEF"};
    std::map<std::string, RunResult> runs;
    for (const char *jobs : {"1", "3", "0"}) {
        const std::string out = std::string("out") + jobs;
        ASSERT_EQ(mkdir(t.file(out).c_str(), 0755), 0);
        std::vector<std::string> args = {"-l", "en", "-p", "fast", "-P", "-j", jobs, "-o", out};
        args.insert(args.end(), files.begin(), files.end());
        runs[jobs] = run_kalvenor(args, t.path());
    }
    const BatchLines one = read_batch_lines(runs["1"].out);
    EXPECT_TRUE(one.problems.empty()) << runs["1"].out;
    EXPECT_EQ(one.started, files);
    EXPECT_EQ(one.ending.at("b/x.NEF"), "OK\tb/x.NEF\tout1/x.dng");
    EXPECT_EQ(one.ending.at("c/x.NEF"), "OK\tc/x.NEF\tout1/x-1.dng");
    for (const char *jobs : {"3", "0"}) {
        const RunResult &f = runs[jobs];
        const std::string out = std::string("out") + jobs;
        EXPECT_EQ(f.exit_code, 2) << jobs;
        EXPECT_EQ(f.err, "") << jobs;
        BatchLines b = read_batch_lines(f.out);
        EXPECT_TRUE(b.problems.empty()) << jobs << "\n" << f.out;
        EXPECT_EQ(b.started, files) << jobs;  // started in their order
        EXPECT_EQ(endings(b, out + "/", "out1/"), one.ending) << jobs;
        for (const auto &p : one.progress) EXPECT_GT(b.progress[p.first], 0) << p.first;
        // Side by side from the start; b/x.NEF waits for a/x.NEF's end,
        // which decides its name.
        EXPECT_EQ(std::vector<std::string>(b.order.begin(), b.order.begin() + 3),
                  (std::vector<std::string>{"START\tn1.NEF", "START\tc1.CR2", "START\tn2.NEF"}))
            << f.out;
        EXPECT_LT(index_of(b.order, b.ending.at("a/x.NEF")), index_of(b.order, "START\tb/x.NEF"))
            << f.out;
        EXPECT_EQ(list_dir(t.file(out)), list_dir(t.file("out1"))) << jobs;
        for (const auto &name : list_dir(t.file("out1")))
            EXPECT_TRUE(read_file(t.file(out + "/" + name)) == read_file(t.file("out1/" + name)))
                << jobs << " " << name;
    }
    EXPECT_EQ(list_dir(t.file("out1")),
              (std::vector<std::string>{"c1.dng", "n1.dng", "n2.dng", "tiny.dng", "x-1.dng", "x.dng"}));
    expect_every_ok_line_true(runs["3"].out, t.path());
}

TEST(E2eJobs, OnePerProcessorItMayRunOn) {
    REQUIRE_SAMPLE(nef, "hb_RAW_NIKON_D1.NEF");
    TempDir t;
    std::vector<std::string> args = {"-p", "fast", "-j", "0"};
    for (int i = 0; i < 6; i++) {
        std::string n = "f" + std::to_string(i) + ".NEF";
        ASSERT_TRUE(copy_file(nef, t.file(n)));
        args.push_back(n);
    }
    // Started on two processors (the affinity is inherited): two workers.
    cpu_set_t mine, two;
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    CPU_ZERO(&two);
    for (int cpu = 0, n = 0; cpu < CPU_SETSIZE && n < 2; cpu++)
        if (CPU_ISSET(cpu, &mine)) {
            CPU_SET(cpu, &two);
            n++;
        }
    if (CPU_COUNT(&two) < 2) GTEST_SKIP() << "fewer than two processors";
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
    Running r = start_kalvenor(args, t.path());
    ASSERT_EQ(sched_setaffinity(0, sizeof mine, &mine), 0);
    KillAtEnd guard{r};
    size_t most = 0;
    auto ended = [&r] { return read_batch_lines(r.out).ending.size() == 6; };
    for (int i = 0; i < 200000 && !ended(); i++) {
        most = std::max(most, children_of(r.pid).size());
        usleep(200);
        struct pollfd p = {r.out_fd, POLLIN, 0};
        if (poll(&p, 1, 0) > 0) {
            char buf[4096];
            ssize_t n = read(r.out_fd, buf, sizeof buf);
            if (n > 0) r.out.append(buf, (size_t)n);
        }
    }
    EXPECT_EQ(finish(r), 0) << r.out;
    EXPECT_EQ(most, 2u);
    BatchLines b = read_batch_lines(r.out);
    EXPECT_TRUE(b.problems.empty()) << r.out;
    EXPECT_EQ(b.ending.size(), 6u) << r.out;
}

TEST(E2eJobs, EachWorkerHoldsOnlyItsOwnFilesAndACrashCostsOneFile) {
    REQUIRE_SAMPLE(nef, "hb_RAW_NIKON_D1.NEF");
    TempDir t;
    const std::string a = long_name('a'), b = long_name('b'), c = long_name('c');
    for (const auto &n : {a, b, c}) ASSERT_TRUE(copy_file(nef, t.file(n)));
    ASSERT_TRUE(copy_file(nef, t.file("d.NEF")));
    Running r = start_kalvenor({"-l", "en", "-p", "fast", "-P", "-j", "3", a, b, c, "d.NEF"},
                               t.path(), {default_segv_env()});
    KillAtEnd guard{r};
    // Each converting (its set-up done), then held.
    for (const auto &n : {a, b, c}) ASSERT_TRUE(read_until(r, "PROG\t" + n + "\t")) << r.out;
    std::vector<pid_t> workers = wait_for_children(r.pid, 3);
    ASSERT_EQ(workers.size(), 3u);
    for (pid_t w : workers) kill(w, SIGSTOP);
    // Held: beside standard error, every worker has standard output on
    // /dev/null, its channel, its own temporary file and its source, and
    // nothing of the other conversions.
    std::map<char, pid_t> by_file;
    for (pid_t w : workers) {
        std::map<int, std::string> fds = descriptors_of(w);
        EXPECT_EQ(fds[1], "/dev/null") << w;
        std::string part;
        int channels = 0;
        for (const auto &fd : fds) {
            if (fd.first < 3) continue;
            if (fd.second.rfind("socket:", 0) == 0) {
                channels++;
            } else if (fd.second.find(".kalvenor-part") != std::string::npos) {
                EXPECT_EQ(part, "") << w << " holds two temporary files";
                part = fd.second;
            }
        }
        ASSERT_GT(part.size(), t.path().size() + 1);
        char k = part[t.path().size() + 1];
        by_file[k] = w;
        EXPECT_EQ(channels, 1) << w;
        for (const auto &fd : fds) {
            if (fd.first < 3 || fd.second.rfind("socket:", 0) == 0) continue;
            EXPECT_TRUE(fd.second == part || fd.second == t.file(long_name(k)))
                << w << " holds " << fd.second;
        }
    }
    ASSERT_EQ(by_file.size(), 3u);
    kill(by_file['b'], SIGSEGV);
    for (pid_t w : workers) kill(w, SIGCONT);
    EXPECT_EQ(finish(r), 2) << r.out;
    BatchLines lines = read_batch_lines(r.out);
    EXPECT_TRUE(lines.problems.empty()) << r.out;
    EXPECT_EQ(lines.ending[b], "NG\t" + b + "\tThe conversion crashed (signal 11)");
    for (const auto &n : {a, c, std::string("d.NEF")})
        EXPECT_EQ(lines.ending[n].rfind("OK\t" + n + "\t", 0), 0u) << r.out;
    EXPECT_TRUE(part_files(t.path()).empty());
    expect_every_ok_line_true(r.out, t.path());
}

TEST(E2eJobs, AStopEndsEveryWorkerInFlight) {
    REQUIRE_SAMPLE(nef, "hb_RAW_NIKON_D1.NEF");
    struct Case {
        int sig;
        const char *share;
        bool hold;  // the test holds the workers stopped itself
    } cases[] = {
        {SIGINT, "fast", true},
        {SIGTERM, "normal", true},
        {SIGHUP, "gentle", false},  // some held by the duty cycle, some running
    };
    for (const auto &c : cases) {
        TempDir t;
        std::vector<std::string> args = {"-l", "en", "-p", c.share, "-P", "-j", "3"};
        for (char k : {'a', 'b', 'c', 'd', 'e'}) {
            ASSERT_TRUE(copy_file(nef, t.file(long_name(k))));
            args.push_back(long_name(k));
        }
        Running r = start_kalvenor(args, t.path());
        KillAtEnd guard{r};
        std::vector<pid_t> workers = wait_for_children(r.pid, 3);
        ASSERT_EQ(workers.size(), 3u);
        if (c.hold)
            for (pid_t w : workers) kill(w, SIGSTOP);
        else
            usleep(150000);
        kill(r.pid, c.sig);
        EXPECT_EQ(finish(r), 130) << c.sig;
        BatchLines b = read_batch_lines(r.out);
        EXPECT_TRUE(b.problems.empty()) << c.sig << "\n" << r.out;
        EXPECT_EQ(b.started.size(), 3u) << r.out;  // nothing started after the stop
        for (const auto &s : b.started) EXPECT_EQ(b.ending[s], "NG\t" + s + "\tInterrupted") << r.out;
        EXPECT_TRUE(part_files(t.path()).empty()) << c.sig;
        for (const auto &n : list_dir(t.path())) EXPECT_EQ(n.find(".dng"), std::string::npos) << n;
        for (pid_t w : workers) EXPECT_EQ(kill(w, 0), -1) << c.sig;  // ended and collected
    }
}
