// Reads of the source failing where hardware makes them fail: an error,
// an interruption, a short count, an early end or a changed byte at one
// chosen read of the source, injected by strace or by a preloaded library.
// A failed read never ends in OK: the file gets NG with its reason, the
// exit code says so, and nothing is left in the output folder. A retried
// read gives the exact DNG, and -v notices bytes that the file does not hold.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "output_check.h"
#include "command_process.h"
#include "test_env.h"

namespace {

const char kIncomplete[] = "The RAW file could not be read completely";
const char kDngIncomplete[] = "The DNG file could not be read completely";
const char kNotAgain[] = "Verification failed: the RAW file cannot be read again";
const char kDiffers[] =
    "Verification failed: the RAW file read again differs from what was converted";

const char kStrace[] = "/usr/bin/strace";  // Debian's

bool have_strace() { return file_exists(kStrace); }

// The reads of the source in the thread that reads it most (the worker's
// decoding one): the system call that reads it most there, and the index of
// each such call among that thread's calls of it on the source, as strace
// counts them for "when" when it watches the source's path (-P) alone.
struct SourceCalls {
    std::string syscall;
    std::vector<long> index;
};

std::vector<std::string> strace_argv(const std::string &source, const std::string &log,
                                     const std::string &what) {
    return {kStrace, "-f", "-qq", "-o", log, "-P", source, "-e", what};
}

SourceCalls trace_source_reads(const std::vector<std::string> &args, const std::string &source,
                               const std::string &scratch) {
    const std::string log = scratch + "/trace";
    std::vector<std::string> argv = strace_argv(source, log, "trace=read,pread64");
    argv.push_back(kalvenor_bin());
    argv.insert(argv.end(), args.begin(), args.end());
    run_command(argv, {preload_asan_env()});
    std::ifstream in(log);
    std::map<long, std::map<std::string, long>> calls;  // thread, system call: count
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        long tid = 0;
        std::string call;
        s >> tid >> std::ws;
        std::getline(s, call, '(');
        if (call == "read" || call == "pread64") calls[tid][call]++;
    }
    SourceCalls most;
    for (const auto &thread : calls)
        for (const auto &c : thread.second)
            if (c.second > (long)most.index.size()) {
                most.syscall = c.first;
                most.index.clear();
                for (long i = 1; i <= c.second; i++) most.index.push_back(i);
            }
    return most;
}

enum class Fault { eio, eintr, half, end, flip };
enum class Which { first, middle, last };

struct Case {
    const char *sample;             // a name in the samples folder, or the CR2's path
    std::vector<std::string> opts;  // before -o
    Which which;
    Fault fault;
    const char *message;            // the NG line's sentence, or null: OK, an exact DNG
};

// The command's arguments: the case's options, where its output goes (-t
// names its folder itself, -i writes nothing), the source.
std::vector<std::string> args_of(const Case &c, const std::string &out, const std::string &source) {
    std::vector<std::string> args = {"-l", "en"};
    args.insert(args.end(), c.opts.begin(), c.opts.end());
    const std::string first = c.opts.empty() ? "" : c.opts[0];
    if (first == "-t")
        args.push_back(out);
    else if (first != "-i")
        args.insert(args.end(), {"-o", out});
    args.push_back(source);
    return args;
}

std::string sample_of(const char *name) {
    return name[0] == '/' ? (file_exists(name) ? name : "") : sample_path(name);
}

// Runs one case in a folder of its own and checks its outcome.
void run_case(const Case &c, const std::string &source, const SourceCalls &calls) {
    const std::string what = std::string(c.sample) + " " + testing::PrintToString(c.opts) +
                             " fault " + std::to_string((int)c.fault) + " at read " +
                             std::to_string((int)c.which);
    ASSERT_FALSE(calls.index.empty()) << what << ": no read of the source was traced";
    size_t k = c.which == Which::first ? 0
               : c.which == Which::last ? calls.index.size() - 1
                                        : calls.index.size() / 2;
    TempDir t;
    const std::string out = t.file("out");
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    std::vector<std::string> args = args_of(c, out, source), env = {preload_asan_env()};
    std::vector<std::string> argv;
    if (c.fault == Fault::eio || c.fault == Fault::eintr) {
        const std::string n = std::to_string(calls.index[k]);
        argv = strace_argv(source, "/dev/null", "inject=" + calls.syscall + ":error=" +
                                                    (c.fault == Fault::eio ? "EIO" : "EINTR") +
                                                    ":when=" + n);
    } else {
        // The library counts the source's positioned reads of the process.
        const char *mode = c.fault == Fault::half ? "half" : c.fault == Fault::end ? "end" : "flip";
        env.insert(env.end(), {std::string("LD_PRELOAD=") + KALVENOR_READ_FAULT,
                               "KALVENOR_FAULT_PATH=" + source,
                               "KALVENOR_FAULT_CALL=" + std::to_string(k + 1),
                               std::string("KALVENOR_FAULT_MODE=") + mode});
    }
    argv.push_back(kalvenor_bin());
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = run_command(argv, env);
    // -i answers on one line of its own kind.
    const bool identify = !c.opts.empty() && c.opts[0] == "-i";
    const std::string line = identify ? "ID\t" : "START\t" + source + "\nNG\t";
    if (c.message) {
        EXPECT_EQ(r.exit_code, 2) << what << "\n" << r.out << r.err;
        EXPECT_EQ(r.out, line + source + "\t" + c.message + "\n") << what << "\n" << r.err;
        EXPECT_TRUE(list_dir(out).empty()) << what;
    } else {
        EXPECT_EQ(r.exit_code, 0) << what << "\n" << r.out << r.err;
        std::vector<std::pair<std::string, std::string>> ok = ok_pairs(r.out);
        ASSERT_EQ(ok.size(), 1u) << what << "\n" << r.out;
        expect_dng_of_source(ok[0].second, source);
    }
}

void run_table(const std::vector<Case> &cases) {
    if (!have_strace()) GTEST_SKIP() << "strace is not installed (tools/setup.sh)";
    std::map<std::string, SourceCalls> traced;
    for (const Case &c : cases) {
        const std::string source = sample_of(c.sample);
        if (source.empty()) {
            printf("left out: %s is not available\n", c.sample);
            continue;
        }
        // Options that read the source in another order are traced on their own.
        std::string key = source;
        for (const auto &o : c.opts) key += " " + o;
        if (!traced.count(key)) {
            TempDir t;
            ASSERT_EQ(mkdir(t.file("out").c_str(), 0755), 0);
            traced[key] = trace_source_reads(args_of(c, t.file("out"), source), source, t.path());
        }
        run_case(c, source, traced[key]);
    }
}

const char kNef[] = "hb_RAW_NIKON_D1.NEF";
const char kCrw[] = "imagemeta_CRW.CRW";

}  // namespace

TEST(E2eSourceReads, AFailedReadAnywhereRefusesTheConversion) {
    run_table({
        {kNef, {}, Which::first, Fault::eio, kIncomplete},
        {kNef, {}, Which::middle, Fault::eio, kIncomplete},
        {kNef, {"-v"}, Which::middle, Fault::eio, kIncomplete},
        {kCrw, {}, Which::middle, Fault::eio, kIncomplete},
        {kCrw, {"-v"}, Which::first, Fault::eio, kIncomplete},
        {kCr2Path, {"-c"}, Which::middle, Fault::eio, kIncomplete},
        {kCr2Path, {}, Which::last, Fault::eio, kIncomplete},
        // The last read of -e is its copy's, of -v the second read's.
        {kNef, {"-p", "normal", "-e"}, Which::last, Fault::eio, kIncomplete},
        {kNef, {"-v"}, Which::last, Fault::eio, kNotAgain},
        // A file that ends before the size it had when opened.
        {kNef, {}, Which::middle, Fault::end, kIncomplete},
        {kCrw, {"-c"}, Which::first, Fault::end, kIncomplete},
        // A byte the file does not hold: only a second read can tell.
        {kNef, {"-v"}, Which::middle, Fault::flip, kDiffers},
        {kNef, {"-v", "-c"}, Which::last, Fault::flip, kDiffers},
        // The other readers of a source.
        {kNef, {"-t"}, Which::first, Fault::eio, kIncomplete},
        {kNef, {"-i"}, Which::first, Fault::eio, kIncomplete},
    });
}

TEST(E2eSourceReads, AFailedReadOfADngRefusesItsExtraction) {
    REQUIRE_SAMPLE(nef, kNef);
    TempDir t;
    RunResult made = run_kalvenor({"-e", "-o", t.path(), nef}, t.path());
    ASSERT_EQ(made.exit_code, 0) << made.out;
    const std::string dng = t.file("hb_RAW_NIKON_D1.dng");
    run_table({
        // The command reads the DNG's first directory too: the last reads are the worker's.
        {dng.c_str(), {"-x"}, Which::last, Fault::eio, kDngIncomplete},
        {dng.c_str(), {"-x"}, Which::last, Fault::end, kDngIncomplete},
    });
}

TEST(E2eSourceReads, ARetriedReadGivesTheExactDng) {
    run_table({
        {kNef, {}, Which::middle, Fault::eintr, nullptr},
        {kCrw, {"-v"}, Which::first, Fault::eintr, nullptr},
        {kNef, {"-v"}, Which::middle, Fault::half, nullptr},
        {kCr2Path, {}, Which::middle, Fault::half, nullptr},
    });
}
