// Faults where hardware makes them, call by call: strace fails one system
// call of the run at its Nth invocation (counted per process and thread),
// and whatever the call and N, an OK line names a DNG with its source's very
// samples, nothing of the run stays in the output folder or beside the
// source, and a file that did not convert makes the exit status non-zero.
//
// Calls are sampled: where a call is made more often than a case's budget,
// the first and last few and one index in each of the equal stretches
// between are failed, the index within a stretch fixed by the case's name.
// KALVENOR_SWEEP_ALL=1 fails every index instead.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dng_fixture.h"
#include "output_check.h"
#include "command_process.h"
#include "test_env.h"

namespace {

const char kStrace[] = "/usr/bin/strace";

// One traced run: the calls to trace (-e trace=), the injections (each
// "call:error=E[:when=N]") and, when not empty, the only path whose calls
// count and fail (-P).
struct Trace {
    std::vector<std::string> calls;
    std::vector<std::string> injections;
    std::string path;
};

std::vector<std::string> strace_argv(const Trace &t, const std::string &log) {
    std::string calls;
    for (const auto &c : t.calls) calls += (calls.empty() ? "" : ",") + c;
    std::vector<std::string> argv = {kStrace, "-f", "-qq", "-o", log, "-e", "trace=" + calls};
    if (!t.path.empty()) {
        argv.push_back("-P");
        argv.push_back(t.path);
    }
    for (const auto &i : t.injections) {
        argv.push_back("-e");
        argv.push_back("inject=" + i);
    }
    argv.push_back(kalvenor_bin());
    return argv;
}

RunResult run_traced(const Trace &t, const std::vector<std::string> &args,
                     const std::string &log = "/dev/null") {
    std::vector<std::string> argv = strace_argv(t, log);
    argv.insert(argv.end(), {"-l", "en", "-p", "fast"});
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(argv, {preload_asan_env()});
}

// How often the busiest process or thread of a clean run makes each call.
std::map<std::string, int> calls_made(const Trace &t, const std::vector<std::string> &args,
                                      const std::string &log) {
    RunResult r = run_traced(t, args, log);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    std::map<std::string, std::map<std::string, int>> by_pid;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string pid, call;
        fields >> pid >> call;
        size_t paren = call.find('(');
        if (paren == std::string::npos) continue;  // signals, resumed calls
        by_pid[call.substr(0, paren)][pid]++;
    }
    std::map<std::string, int> most;
    for (const auto &c : by_pid)
        for (const auto &p : c.second) most[c.first] = std::max(most[c.first], p.second);
    return most;
}

// The call indices 1..count a case fails: every one within budget, else the
// first and last three and one per stretch between.
std::vector<int> sampled(int count, int budget, const std::string &name) {
    const char *all = std::getenv("KALVENOR_SWEEP_ALL");
    std::vector<int> picked;
    if (count <= budget || (all && *all == '1')) {
        for (int i = 1; i <= count; i++) picked.push_back(i);
        return picked;
    }
    for (int i = 1; i <= 3; i++) picked.push_back(i);
    const int first = 4, last = count - 3, stretches = budget - 6;
    size_t seed = std::hash<std::string>()(name);
    for (int s = 0; s < stretches; s++) {
        int from = first + (int)((long)(last - first + 1) * s / stretches);
        int to = first + (int)((long)(last - first + 1) * (s + 1) / stretches) - 1;
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        picked.push_back(from + (int)((seed >> 33) % (size_t)(to - from + 1)));
    }
    for (int i = count - 2; i <= count; i++) picked.push_back(i);
    return picked;
}

// The files of one sweep: sources in in/, each run's output in a fresh out/.
struct Bench {
    TempDir t;
    std::vector<std::string> sources;  // absolute
    int runs = 0;                      // faulted runs so far, for the test's record
    ~Bench() { testing::Test::RecordProperty("faulted_runs", runs); }
    std::string in() const { return t.file("in"); }
    std::string out() const { return t.file("out"); }
};

// What every faulted run must hold to; label says which run.
void expect_promises_kept(const Bench &b, const RunResult &r, const std::string &label) {
    SCOPED_TRACE(label);
    std::set<std::string> answered, ok_dngs;
    for (const auto &line : lines_of(r.out)) {
        std::vector<std::string> f = fields_of(line);
        if (f[0] == "OK" || f[0] == "NG") answered.insert(f[1]);
        EXPECT_TRUE(f[0] == "START" || f[0] == "OK" || f[0] == "NG" || f[0] == "PROG") << line;
    }
    bool all_ok = true;
    std::vector<std::pair<std::string, std::string>> ok = ok_pairs(r.out);
    for (const auto &p : ok) {
        EXPECT_EQ(sample_mismatch(p.second, p.first), "") << p.second << " of " << p.first;
        ok_dngs.insert(p.second.substr(p.second.rfind('/') + 1));
    }
    for (const auto &s : b.sources) {
        bool is_ok = false;
        for (const auto &p : ok) is_ok = is_ok || p.first == s;
        all_ok = all_ok && is_ok;
    }
    if (!all_ok) {
        EXPECT_NE(r.exit_code, 0) << r.out;
    }
    // Only the DNGs of OK lines, and a DNG whose OK line could not be
    // written (its run failing): complete, of a source that got no line.
    for (const auto &name : list_dir(b.out())) {
        if (ok_dngs.count(name)) continue;
        bool lost_line = false;
        for (const auto &s : b.sources) {
            std::string stem = s.substr(s.rfind('/') + 1);
            stem = stem.substr(0, stem.rfind('.'));
            if (!answered.count(s) && name.rfind(stem, 0) == 0 && name.size() > 4 &&
                name.substr(name.size() - 4) == ".dng" && r.exit_code != 0)
                lost_line = sample_mismatch(b.out() + "/" + name, s).empty();
        }
        EXPECT_TRUE(lost_line) << "left in the output folder: " << name << "\n" << r.out;
    }
    std::vector<std::string> in_names;
    for (const auto &s : b.sources) in_names.push_back(s.substr(s.rfind('/') + 1));
    std::sort(in_names.begin(), in_names.end());
    EXPECT_EQ(list_dir(b.in()), in_names) << "beside the sources\n" << r.out;
}

// Runs every case, each into an empty output folder; with must_convert the
// fault is one the run rides out, every file converting.
void sweep(Bench &b, const Trace &base, const std::string &call, const std::string &error,
           const std::vector<int> &indices, const std::vector<std::string> &options,
           bool must_convert = false) {
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-o", b.out()});
    args.insert(args.end(), b.sources.begin(), b.sources.end());
    for (int n : indices) {
        Trace t = base;
        t.injections.push_back(call + ":error=" + error + ":when=" + std::to_string(n));
        if (std::find(t.calls.begin(), t.calls.end(), call) == t.calls.end()) t.calls.push_back(call);
        ASSERT_EQ(mkdir(b.out().c_str(), 0755), 0);
        RunResult r = run_traced(t, args);
        b.runs++;
        std::string label = call + " fails with " + error + " at call " + std::to_string(n);
        for (const auto &o : options) label += " " + o;
        for (const auto &i : base.injections) label += ", " + i;
        expect_promises_kept(b, r, label);
        if (must_convert) {
            EXPECT_EQ(ok_pairs(r.out).size(), b.sources.size()) << label << "\n" << r.out;
        }
        for (const auto &name : list_dir(b.out())) unlink((b.out() + "/" + name).c_str());
        ASSERT_EQ(rmdir(b.out().c_str()), 0);
    }
}

bool has_strace() { return run_command({kStrace, "-V"}).exit_code == 0; }

// Reads of one real sample failing, with each option that reads it again.
void sweep_source_reads(const std::string &sample_name) {
    if (!has_strace()) GTEST_SKIP() << "strace is not installed";
    REQUIRE_SAMPLE(sample, sample_name);
    Bench b;
    ASSERT_EQ(mkdir(b.in().c_str(), 0755), 0);
    const std::string source = b.in() + "/" + sample_name;
    ASSERT_TRUE(copy_file(sample, source));
    b.sources = {source};
    for (const std::vector<std::string> &options :
         {std::vector<std::string>{}, {"-v"}, {"-c"}, {"-e"}}) {
        ASSERT_EQ(mkdir(b.out().c_str(), 0755), 0);
        std::vector<std::string> args = options;
        args.insert(args.end(), {"-o", b.out(), source});
        Trace counting{{"read", "pread64"}, {}, source};
        std::map<std::string, int> made = calls_made(counting, args, b.t.file("calls.log"));
        for (const auto &name : list_dir(b.out())) unlink((b.out() + "/" + name).c_str());
        ASSERT_EQ(rmdir(b.out().c_str()), 0);
        std::string key = sample_name;
        for (const auto &o : options) key += o;
        ASSERT_GT(made["read"] + made["pread64"], 0) << key;
        Trace base{{"read", "pread64"}, {}, source};
        for (const char *call : {"read", "pread64"}) {
            if (made[call] == 0) continue;
            sweep(b, base, call, "EIO", sampled(made[call], 48, key + call), options);
            // An interrupted read is tried again: these convert as if nothing happened.
            sweep(b, base, call, "EINTR", sampled(made[call], 8, key + call + "eintr"), options, true);
        }
    }
}

// How a publication may go: by the one-step rename, by a hard link where the
// file system refuses that rename, or by a reservation where it has neither.
struct Publication {
    const char *name;
    std::vector<std::string> injections;
};
const Publication kRename = {"rename", {}};
const Publication kLink = {"link", {"renameat2:error=EINVAL"}};
const Publication kReserve = {"reservation", {"renameat2:error=EINVAL", "linkat:error=EPERM"}};

// The calls of writing, publishing and cleaning up failing at each index,
// over a batch of a real file and a fixture at once.
void sweep_output_calls(const Publication &pub, const std::vector<std::string> &options) {
    if (!has_strace()) GTEST_SKIP() << "strace is not installed";
    REQUIRE_SAMPLE(nef, "hb_RAW_NIKON_D1.NEF");
    Bench b;
    ASSERT_EQ(mkdir(b.in().c_str(), 0755), 0);
    b.sources = {b.in() + "/a.NEF", b.in() + "/f.dng"};
    ASSERT_TRUE(copy_file(nef, b.sources[0]));
    FixtureSpec spec;
    spec.width = 320;
    spec.height = 240;
    ASSERT_TRUE(fixture_write(b.sources[1], spec));
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-j", "2", "-o", b.out()});
    args.insert(args.end(), b.sources.begin(), b.sources.end());
    const std::vector<std::string> calls = {"write",  "pwrite64", "fsync",     "close",
                                            "newfstatat", "fstat", "openat",  "linkat",
                                            "renameat2",  "renameat", "unlinkat"};
    ASSERT_EQ(mkdir(b.out().c_str(), 0755), 0);
    std::map<std::string, int> made =
        calls_made(Trace{calls, pub.injections, ""}, args, b.t.file("calls.log"));
    for (const auto &name : list_dir(b.out())) unlink((b.out() + "/" + name).c_str());
    ASSERT_EQ(rmdir(b.out().c_str()), 0);
    for (const auto &call : calls) {
        bool injected = false;
        for (const auto &i : pub.injections) injected = injected || i.rfind(call + ":", 0) == 0;
        if (injected || made[call] == 0) continue;
        std::string key = std::string(pub.name) + call;
        for (const auto &o : options) key += o;
        const char *error = call == "write" || call == "pwrite64" ? "ENOSPC" : "EIO";
        sweep(b, Trace{calls, pub.injections, ""}, call, error, sampled(made[call], 40, key),
              options);
    }
}

}  // namespace

TEST(E2eFaultSweep, ReadsOfANefFailingAtEveryCall) { sweep_source_reads("hb_RAW_NIKON_D1.NEF"); }

TEST(E2eFaultSweep, ReadsOfACrwFailingAtEveryCall) { sweep_source_reads("imagemeta_CRW.CRW"); }

TEST(E2eFaultSweep, OutputCallsFailingWhenPublishedByRename) { sweep_output_calls(kRename, {}); }

TEST(E2eFaultSweep, OutputCallsFailingWithVerification) { sweep_output_calls(kRename, {"-v"}); }

TEST(E2eFaultSweep, OutputCallsFailingWhenPublishedByLink) { sweep_output_calls(kLink, {}); }

TEST(E2eFaultSweep, OutputCallsFailingWhenPublishedByReservation) {
    sweep_output_calls(kReserve, {});
}
