// Faults of the surroundings: a full or read-only output file system, a
// file-size limit, the output folder removed during a batch, and the front
// end killed in the middle of a batch. Whatever happens, every file ends with
// one line, nothing partial is left, and a second run picks up cleanly.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "dng_fixture.h"
#include "output_check.h"
#include "command_process.h"
#include "test_env.h"

namespace {

// A synthetic Bayer DNG of the given size.
void write_fixture(const std::string &path, int width, int height) {
    FixtureSpec spec;
    spec.width = width;
    spec.height = height;
    ASSERT_TRUE(fixture_write(path, spec)) << path;
}

// A small tmpfs mounted on a folder for the duration of a test (root only).
class SmallFileSystem {
public:
    SmallFileSystem(const std::string &dir, const char *size) : dir_(dir) {
        mkdir(dir.c_str(), 0755);
        if (geteuid() != 0) return;
        std::string cmd = "mount -t tmpfs -o size=" + std::string(size) + " tmpfs '" + dir +
                          "' 2>/dev/null";
        mounted_ = std::system(cmd.c_str()) == 0;
    }
    ~SmallFileSystem() {
        if (mounted_) std::system(("umount -l '" + dir_ + "' 2>/dev/null").c_str());
    }
    bool mounted() const { return mounted_; }
    bool make_read_only() {
        return std::system(("mount -o remount,ro '" + dir_ + "' 2>/dev/null").c_str()) == 0;
    }

private:
    std::string dir_;
    bool mounted_ = false;
};

std::vector<std::string> lines_of(const std::string &out) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        lines.push_back(out.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The OK/NG lines of one source.
std::vector<std::string> verdicts(const std::string &out, const std::string &source) {
    std::vector<std::string> found;
    for (const auto &l : lines_of(out))
        if (l.rfind("OK\t" + source + "\t", 0) == 0 || l.rfind("NG\t" + source + "\t", 0) == 0)
            found.push_back(l);
    return found;
}

}  // namespace

TEST(E2eFaults, FullFileSystemFailsTheFileAndTheBatchGoesOn) {
    TempDir t;
    write_fixture(t.file("big.dng"), 400, 300);   // about 330 KB of DNG
    write_fixture(t.file("small.dng"), 64, 48);   // about 20 KB
    SmallFileSystem fs(t.file("out"), "256k");
    if (!fs.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
    std::string big = read_file(t.file("big.dng"));
    RunResult f = run_kalvenor({"-l", "en", "-p", "fast", "-o", "out", "big.dng", "small.dng"},
                              t.path());
    EXPECT_EQ(f.exit_code, 2) << f.out;
    EXPECT_EQ(f.out,
              "START\tbig.dng\n"
              "NG\tbig.dng\tWrite failed (please check free disk space): out/big.dng\n"
              "START\tsmall.dng\n"
              "OK\tsmall.dng\tout/small.dng\n");
    EXPECT_EQ(list_dir(t.file("out")), std::vector<std::string>{"small.dng"});
    EXPECT_EQ(read_file(t.file("big.dng")), big);
    expect_every_ok_line_true(f.out, t.path());
}

TEST(E2eFaults, ReadOnlyFileSystemFailsEachFileBeforeDecoding) {
    TempDir t;
    write_fixture(t.file("a.dng"), 64, 48);
    SmallFileSystem fs(t.file("out"), "1m");
    if (!fs.mounted() || !fs.make_read_only()) GTEST_SKIP() << "no tmpfs can be mounted here";
    RunResult f = run_kalvenor({"-l", "en", "-o", "out", "a.dng"}, t.path());
    EXPECT_EQ(f.exit_code, 2);
    EXPECT_EQ(f.out, "NG\ta.dng\tCannot write into the output folder: out\n");
    EXPECT_TRUE(list_dir(t.file("out")).empty());
}

TEST(E2eFaults, FileSizeLimitFailsTheWriteWithOrWithoutAWorker) {
    // In a worker, and in the front end itself when no process can be made
    // (a process limit of 1 binds only an unprivileged user): a write past
    // the limit fails as a write, every file gets its line, nothing is left.
    TempDir t;
    ASSERT_EQ(chmod(t.path().c_str(), 0777), 0);
    write_fixture(t.file("big.dng"), 400, 300);
    write_fixture(t.file("small.dng"), 64, 48);
    write_fixture(t.file("big2.dng"), 400, 300);
    for (const char *nproc : {"--nproc=4096", "--nproc=1"}) {
        const std::string out = t.file(std::string("out") + nproc);
        ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
        ASSERT_EQ(chmod(out.c_str(), 0777), 0);
        // LeakSanitizer needs a thread of its own at exit, which a process
        // limit of 1 refuses: a sanitizer build checks leaks in the other case.
        const char *asan = std::getenv("ASAN_OPTIONS");
        std::vector<std::string> env;
        if (std::string(nproc) == "--nproc=1")
            env.push_back("ASAN_OPTIONS=" + std::string(asan && *asan ? asan : "") +
                          ":detect_leaks=0");
        RunResult r = run_command(
            unprivileged({"/usr/bin/prlimit", "--fsize=65536", nproc, kalvenor_bin(), "-l", "en",
                          "-p", "fast", "-o", out, t.file("big.dng"), t.file("small.dng"),
                          t.file("big2.dng")}),
            env);
        EXPECT_EQ(r.exit_code, 2) << nproc << "\n" << r.out << r.err;
        for (const char *big : {"big.dng", "big2.dng"})
            EXPECT_EQ(verdicts(r.out, t.file(big)),
                      std::vector<std::string>{"NG\t" + t.file(big) +
                                               "\tWrite failed (please check free disk space): " +
                                               out + "/" + big})
                << nproc;
        EXPECT_EQ(verdicts(r.out, t.file("small.dng")),
                  std::vector<std::string>{"OK\t" + t.file("small.dng") + "\t" + out +
                                           "/small.dng"})
            << nproc;
        EXPECT_EQ(list_dir(out), std::vector<std::string>{"small.dng"}) << nproc;
        expect_every_ok_line_true(r.out);
    }
}

TEST(E2eFaults, OutputFolderRemovedDuringABatch) {
    TempDir t;
    std::vector<std::string> names = {"a.dng", "b.dng", "c.dng"};
    for (const auto &n : names) write_fixture(t.file(n), 2400, 1600);
    mkdir(t.file("out").c_str(), 0755);
    Running r = start_kalvenor({"-l", "en", "-p", "gentle", "-o", "out", "a.dng", "b.dng", "c.dng"},
                               t.path());
    ASSERT_TRUE(read_until(r, "OK\ta.dng\tout/a.dng\n")) << r.out;
    ASSERT_EQ(std::system(("rm -rf '" + t.file("out") + "'").c_str()), 0);
    int code = finish(r);
    EXPECT_EQ(code, 2) << r.out;
    EXPECT_EQ(verdicts(r.out, "a.dng").size(), 1u);
    for (const char *n : {"b.dng", "c.dng"}) {
        std::vector<std::string> v = verdicts(r.out, n);
        ASSERT_EQ(v.size(), 1u) << r.out;
        EXPECT_EQ(v[0].rfind(std::string("NG\t") + n + "\t", 0), 0u) << v[0];
    }
    EXPECT_FALSE(file_exists(t.file("out")));
    EXPECT_EQ(list_dir(t.path()), names);
}

TEST(E2eFaults, KilledFrontEndThenASecondRunConvertsCleanly) {
    TempDir t;
    write_fixture(t.file("a.dng"), 4000, 3000);
    write_fixture(t.file("b.dng"), 64, 48);
    mkdir(t.file("out").c_str(), 0755);
    std::vector<std::string> args = {"-l", "en", "-p", "gentle", "-o", "out", "a.dng", "b.dng"};
    Running r = start_kalvenor(args, t.path());
    ASSERT_TRUE(read_until(r, "START\ta.dng\n"));
    pid_t worker = wait_for_child(r.pid);
    ASSERT_GT(worker, 0);
    // Wait until the worker has begun its temporary file.
    for (int i = 0; i < 400 && part_files(t.file("out")).empty(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(part_files(t.file("out")).size(), 1u);
    kill(r.pid, SIGKILL);
    EXPECT_EQ(finish(r), 128 + SIGKILL);
    // The worker does not outlive its front end, not even while stopped.
    bool gone = false;
    for (int i = 0; i < 500 && !gone; i++) {
        std::string state = read_file("/proc/" + std::to_string(worker) + "/stat");
        gone = state.empty() || state.find(") Z ") != std::string::npos;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << "worker " << worker << " still running";

    RunResult f = run_kalvenor(args, t.path());
    EXPECT_EQ(f.exit_code, 0) << f.out;
    EXPECT_EQ(f.out, "START\ta.dng\nOK\ta.dng\tout/a.dng\nSTART\tb.dng\nOK\tb.dng\tout/b.dng\n");
    EXPECT_EQ(list_dir(t.file("out")), (std::vector<std::string>{"a.dng", "b.dng"}));
    expect_every_ok_line_true(f.out, t.path());
    RunResult id = run_kalvenor({"-l", "en", "-i", "out/a.dng"}, t.path());
    EXPECT_EQ(id.exit_code, 0) << id.out;
}
