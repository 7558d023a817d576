// What a photographer who deletes originals after an OK line must be able to
// rely on, under concurrency, hostile names, damaged input and odd
// surroundings: every OK line names a complete DNG of that very file,
// nothing of anyone's is deleted, nothing hangs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "dng_fixture.h"
#include "output_check.h"
#include "command_process.h"
#include "test_env.h"

namespace {

// Compared as the whole reason field of a line, so it only matches runs given -l en;
// ARefusalSaysWhatIsWrong holds its Japanese counterpart.
const std::string kIncomplete =
    "The RAW data is incomplete: the file is cut short or its image data is missing";
// The same sentence is expected as the reason of an NG line and as the answer of an ID line.
const std::string kNotRegular = "Not a regular file (a folder, pipe or device)";

// Fields of the spec other than width and height keep their defaults, so two fixtures differ only
// by size. A failed ASSERT leaves this helper, not the test that called it.
void write_fixture(const std::string &path, int width, int height) {
    FixtureSpec spec;
    spec.width = width;
    spec.height = height;
    ASSERT_TRUE(fixture_write(path, spec)) << path;
}

// Lines of out whose first field is tag.
std::vector<std::string> lines_tagged(const std::string &out, const std::string &tag) {
    std::vector<std::string> found;
    // The tab is part of the prefix, so tag has to be the entire first field and not just its
    // beginning. Lines stay in the order they were printed, which callers rely on when they index
    // the result.
    for (const auto &l : lines_of(out))
        if (l.rfind(tag + "\t", 0) == 0) found.push_back(l);
    return found;
}

}  // namespace

TEST(E2eTrust, RunsIntoOneFolderEachPublishOnlyTheirOwnCompleteFiles) {
    // Six front ends at once, each converting six files named s0 ... s5 into
    // one folder; the same name holds a different image in neighbouring runs.
    REQUIRE_SAMPLE(nef, "hb_RAW_NIKON_D1.NEF");
    TempDir t;
    const std::vector<std::string> sources = {"f1.dng", "f2.dng", "d1.NEF"};
    write_fixture(t.file("f1.dng"), 640, 480);
    write_fixture(t.file("f2.dng"), 700, 502);
    ASSERT_TRUE(copy_file(nef, t.file("d1.NEF")));
    ASSERT_EQ(mkdir(t.file("out").c_str(), 0755), 0);
    const int runs = 6, files = 6;
    std::vector<Running> running;
    for (int r = 0; r < runs; r++) {
        const std::string in = "in" + std::to_string(r);
        ASSERT_EQ(mkdir(t.file(in).c_str(), 0755), 0);
        std::vector<std::string> args = {"-l", "en", "-p", "fast", "-o", "out"};
        for (int k = 0; k < files; k++) {
            // Shifting by r gives a name different content in neighbouring runs: s0 is f1.dng in
            // run 0, f2.dng in run 1, d1.NEF in run 2, and f1.dng again in run 3. Over six runs
            // each of the 18 pairs of name and content turns up exactly twice.
            const std::string &src = sources[(size_t)(k + r) % sources.size()];
            const std::string name = in + "/s" + std::to_string(k) + src.substr(src.find('.'));
            ASSERT_TRUE(copy_file(t.file(src), t.file(name)));
            args.push_back(name);
        }
        // All runs are started before any is collected, so that they overlap. Without -P six files
        // print a few hundred bytes, which fit in the 4096-byte pipe, so a run does not block
        // while earlier ones are being read.
        running.push_back(start_kalvenor(args, t.path()));
    }
    std::string all;
    for (auto &r : running) {
        EXPECT_EQ(finish(r), 0) << r.out;
        EXPECT_TRUE(lines_tagged(r.out, "NG").empty()) << r.out;
        all += r.out;
    }
    std::vector<std::pair<std::string, std::string>> ok = ok_pairs(all);
    ASSERT_EQ(ok.size(), (size_t)(runs * files)) << all;
    std::set<std::string> published;
    // Drops the leading "out/" to compare with the folder's listing. The set merges equal names,
    // so a DNG claimed by two OK lines makes it smaller than ok.
    for (const auto &p : ok) published.insert(p.second.substr(4));
    EXPECT_EQ(published.size(), ok.size()) << "two OK lines name the same file";
    std::vector<std::string> listed = list_dir(t.file("out"));
    // Equality works both ways: a file that no OK line names, such as a leftover part file, fails
    // it just as a named file that is missing does.
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), published);
    // Each DNG carries its own source's samples. The bytes of a DNG depend on
    // its source and name alone, so the readers see one of each kind.
    std::map<std::string, std::string> kinds;  // source's name and content -> DNG bytes
    for (const auto &p : ok) {
        EXPECT_EQ(sample_mismatch(t.file(p.second), t.file(p.first)), "")
            << p.second << " of " << p.first;
        // Starting at the slash leaves out the run's folder, so in0/s0.dng and in3/s0.dng, which
        // hold the same bytes, share the key "/s0.dng" plus content.
        const std::string key = p.first.substr(p.first.find('/')) + read_file(t.file(p.first));
        const std::string bytes = read_file(t.file(p.second));
        auto known = kinds.find(key);
        if (known == kinds.end()) {
            // The first of a kind goes through the full check and its twin needs only equal bytes,
            // which makes 18 full checks for 36 files.
            kinds[key] = bytes;
            expect_dng_of_source(p.second, p.first, t.path());
        } else {
            // Compared inside EXPECT_TRUE so that a mismatch does not print two whole DNGs.
            EXPECT_TRUE(known->second == bytes) << p.second << " differs from its twin";
        }
    }
}

TEST(E2eTrust, NoFileNameCanForgeAStatusLine) {
    REQUIRE_SAMPLE(nef, "hb_RAW_NIKON_D1.NEF");
    TempDir t;
    // Printed raw, the first name would break into three lines, the middle one a perfect OK line
    // for victim.NEF. The third holds a literal backslash, x, 0 and A, which must not come back as
    // a newline once the reader undoes the escaping.
    const std::vector<std::string> names = {
        "c\nOK\tvictim.NEF\tvictim.dng\nd.NEF",
        "tab\there.NEF",
        "back\\x0Aslash.NEF",  // already looks escaped
        std::string("ctl\x01\x1b\x7f.NEF"),
        "写真 1.NEF",
    };
    for (const auto &n : names) ASSERT_TRUE(copy_file(nef, t.file(n)));
    std::vector<std::string> args = {"-l", "en", "-p", "fast", "-P"};
    args.insert(args.end(), names.begin(), names.end());
    RunResult f = run_kalvenor(args, t.path());
    EXPECT_EQ(f.exit_code, 0) << f.out;
    // Counts include the tag itself. NG has no entry, so a refusal fails the lookup below, as does
    // any line that a name managed to start.
    const std::map<std::string, size_t> fields = {{"START", 2}, {"PROG", 4}, {"OK", 3}};
    std::vector<std::string> starts;
    for (const auto &line : lines_of(f.out)) {
        std::vector<std::string> parts = fields_of(line);
        // Has to stop the test here, because fields.at() throws for an unknown tag.
        ASSERT_TRUE(fields.count(parts[0])) << line;
        EXPECT_EQ(parts.size(), fields.at(parts[0])) << line;
        if (parts[0] == "START") starts.push_back(parts[1]);
    }
    // Equal vectors show that the names survive escaping and reading back byte for byte, in the
    // order of the arguments, with no START line added or lost.
    EXPECT_EQ(starts, names);
    std::vector<std::pair<std::string, std::string>> ok = ok_pairs(f.out);
    ASSERT_EQ(ok.size(), names.size());
    for (size_t i = 0; i < names.size(); i++) {
        EXPECT_EQ(ok[i].first, names[i]);
        // Only the last extension is replaced. In the first name the earlier ".NEF" and ".dng"
        // belong to the stem, which ends in "d".
        const std::string stem = names[i].substr(0, names[i].rfind('.'));
        EXPECT_EQ(ok[i].second, stem + ".dng");  // written under the real name
    }
    expect_every_ok_line_true(f.out, t.path());
    EXPECT_FALSE(file_exists(t.file("victim.dng")));

    RunResult id = run_kalvenor({"-l", "en", "-i", names[0]}, t.path());
    ASSERT_EQ(lines_of(id.out).size(), 1u) << id.out;
    // The final newline is cut off because fields_of takes a single line. Three fields are the
    // tag, the name and the answer, so the tabs inside the name did not add any.
    EXPECT_EQ(fields_of(id.out.substr(0, id.out.size() - 1)).size(), 3u);
}

TEST(E2eTrust, WhatIsNotARegularFileIsRefusedAndTheBatchGoesOn) {
    REQUIRE_SAMPLE(nef, "hb_RAW_NIKON_D1.NEF");
    TempDir t;
    ASSERT_TRUE(copy_file(nef, t.file("a.NEF")));
    ASSERT_TRUE(copy_file(nef, t.file("c.NEF")));
    // Opening a FIFO for reading blocks until a writer comes, and none ever does here, so a run
    // that simply opened its sources would hang on it.
    ASSERT_EQ(mkfifo(t.file("fifo.NEF").c_str(), 0644), 0);
    ASSERT_EQ(mkdir(t.file("dir.NEF").c_str(), 0755), 0);
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", t.file("sock.NEF").c_str());
    // bind creates the socket's entry in the folder; the entry would outlast the descriptor, which
    // is closed after both rounds.
    ASSERT_EQ(bind(sock, (struct sockaddr *)&addr, sizeof addr), 0);
    ASSERT_EQ(mkdir(t.file("out").c_str(), 0755), 0);
    // /dev/zero opens at once but never reaches an end, so reading it whole would never finish.
    const std::vector<std::string> odd = {"fifo.NEF", "dir.NEF", "sock.NEF", "/dev/zero"};
    for (bool identify : {false, true}) {
        std::vector<std::string> args = {"-l", "en", "-p", "fast", "-o", "out"};
        // -o out stays among the arguments in this round too. Had -i converted anything, the
        // listing at the end would show a-1.dng or c-1.dng.
        if (identify) args.push_back("-i");
        args.push_back("a.NEF");
        args.insert(args.end(), odd.begin(), odd.end());
        args.push_back("c.NEF");
        Running r = start_kalvenor(args, t.path());
        KillAtEnd guard{r};
        // c.NEF comes last, so its line shows that the batch got past all the odd files.
        // read_until gives up after about 20 s, which turns a hang into a failure before finish
        // would wait for the end.
        ASSERT_TRUE(read_until(r, identify ? "ID\tc.NEF\t" : "OK\tc.NEF\t")) << r.out;
        EXPECT_EQ(finish(r), 2) << r.out;
        std::vector<std::string> refused = lines_tagged(r.out, identify ? "ID" : "NG");
        // With -i the regular files get ID lines as well. The first is a.NEF's and the last
        // c.NEF's; taking them off leaves one line for each entry of odd, in the same order.
        if (identify) refused.assign(refused.begin() + 1, refused.end() - 1);
        ASSERT_EQ(refused.size(), odd.size()) << r.out;
        for (size_t i = 0; i < odd.size(); i++)
            EXPECT_EQ(refused[i], (identify ? "ID\t" : "NG\t") + odd[i] + "\t" + kNotRegular);
    }
    close(sock);
    EXPECT_EQ(list_dir(t.file("out")), (std::vector<std::string>{"a.dng", "c.dng"}));
}

TEST(E2eTrust, AStopEndsTheRunEvenWhenNobodyReadsItsLines) {
    // Identification lines into a pipe nobody reads: the front end blocks in
    // its write, and a stop signal must still end it.
    TempDir t;
    std::vector<std::string> args = {"-l", "en", "-i"};
    // The 400 names alone come to 5890 bytes, more than the 4096 the pipe holds, so the lines
    // cannot all be written while nobody reads.
    for (int i = 0; i < 400; i++) args.push_back("missing-" + std::to_string(i) + ".NEF");
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        Running r = start_kalvenor(args, t.path());
        // Full once 4096 bytes are waiting; give it time to get there.
        std::string state;
        // wchan names the kernel function in which the process sleeps; one with "pipe" in it shows
        // that the write has blocked. The wait is at most 400 times 10 ms, about 4 s.
        for (int i = 0; i < 400; i++) {
            usleep(10000);
            state = read_file("/proc/" + std::to_string(r.pid) + "/wchan");
            if (state.find("pipe") != std::string::npos) break;
        }
        EXPECT_NE(state.find("pipe"), std::string::npos) << state;
        kill(r.pid, sig);
        // The same status is expected for all three signals. It is not 128 + signal, which would
        // be 143 for SIGTERM and 129 for SIGHUP.
        EXPECT_EQ(wait_exit_within(r.pid, 20), 130) << sig;
        // The reading end stays open until the process is gone: closing it earlier would break the
        // pipe and end the blocked write without the signal. finish is not used because it would
        // drain the pipe.
        close(r.out_fd);
    }
}

TEST(E2eTrust, ClosedStandardStreamsDoNotHangTheRun) {
    REQUIRE_SAMPLE(nef, "hb_RAW_NIKON_D1.NEF");
    TempDir t;
    // A path so long that the progress lines of one file are more than a
    // pipe holds (64 KiB), were they to go into one.
    std::string dir = ".";
    // Each round adds 201 bytes, so dir ends at 1006 and the name at 1012, and about 65 progress
    // lines carrying it exceed 64 KiB. A component of 200 stays under the usual limit of 255 bytes
    // per name.
    for (int i = 0; i < 5; i++) {
        dir += "/" + std::string(200, 'p');
        ASSERT_EQ(mkdir(t.file(dir).c_str(), 0755), 0);
    }
    const std::string name = dir + "/a.NEF";
    ASSERT_TRUE(copy_file(nef, t.file(name)));
    RunResult f = run_kalvenor({"-p", "fast", "-P", name}, t.path(), Stdout::closed);
    EXPECT_EQ(f.exit_code, 0) << f.err;
    EXPECT_EQ(f.err, "");
    EXPECT_EQ(list_dir(t.file(dir)), (std::vector<std::string>{"a.NEF", "a.dng"}));
    expect_dng_of_source(dir + "/a.dng", name, t.path());
}

TEST(E2eTrust, StatusLinesThatCannotBeWrittenFailTheRun) {
    TempDir t;
    write_fixture(t.file("a.dng"), 64, 48);
    RunResult f = run_kalvenor({"-p", "fast", "-o", ".", "a.dng"}, t.path(), Stdout::full);
    // Exit code 2 although the file was converted: a caller that got no OK line must not take the
    // run for a success.
    EXPECT_EQ(f.exit_code, 2);
    // The conversion itself went through.
    EXPECT_EQ(list_dir(t.path()), (std::vector<std::string>{"a-1.dng", "a.dng"}));
    expect_dng_of_source("a-1.dng", "a.dng", t.path());
}

TEST(E2eTrust, DamagedOrCutShortFilesAreRefusedCompleteOnesConvert) {
    // Every complete real file converts; copies cut at 50, 90 and 99 % and
    // the two files whose image data is missing are refused, and leave nothing.
    std::vector<std::string> complete;
    // A sample that is not available is left out here, and the counts below follow from good and
    // cut. With all four files present there are 4 OK lines and 12 + 2 NG lines.
    for (const char *n : {"hb_RAW_NIKON_D1.NEF", "imagemeta_CRW.CRW", "tinydng_colorchart.dng"})
        if (!sample_path(n).empty()) complete.push_back(sample_path(n));
    const char *cr2 = "/usr/share/doc/rawtran/IMG_5952.CR2";
    if (file_exists(cr2)) complete.push_back(cr2);
    REQUIRE_SAMPLE(dng_stub, "exiftool_DNG.dng");
    REQUIRE_SAMPLE(rw2_stub, "exiftool_Panasonic.rw2");
    TempDir t;
    ASSERT_EQ(mkdir(t.file("out").c_str(), 0755), 0);
    std::vector<std::string> args = {"-l", "en", "-p", "fast", "-o", "out"};
    std::vector<std::string> good, cut;
    for (const auto &path : complete) {
        const std::string name = path.substr(path.rfind('/') + 1);
        good.push_back(path);
        const std::string bytes = read_file(path);
        for (int percent : {50, 90, 99}) {
            const std::string copy = t.file("cut" + std::to_string(percent) + "-" + name);
            // Multiplied before dividing, so little is lost to rounding: 99 % of 1000003 bytes is
            // 990002.
            ASSERT_TRUE(write_file(copy, bytes.substr(0, bytes.size() * percent / 100)));
            cut.push_back(copy);
        }
    }
    // The order of the arguments is what the checks below index by: complete files, then the cut
    // copies, then the two stubs.
    args.insert(args.end(), good.begin(), good.end());
    args.insert(args.end(), cut.begin(), cut.end());
    args.push_back(dng_stub);
    args.push_back(rw2_stub);
    RunResult f = run_kalvenor(args, t.path());
    EXPECT_EQ(f.exit_code, 2);
    std::vector<std::pair<std::string, std::string>> ok = ok_pairs(f.out);
    ASSERT_EQ(ok.size(), good.size()) << f.out;
    for (size_t i = 0; i < good.size(); i++) EXPECT_EQ(ok[i].first, good[i]);
    std::vector<std::string> ng = lines_tagged(f.out, "NG");
    ASSERT_EQ(ng.size(), cut.size() + 2) << f.out;
    // For the cut copies only the tag and the path are compared, not the reason; the two stubs
    // must give the exact sentence.
    for (size_t i = 0; i < cut.size(); i++) EXPECT_EQ(ng[i].rfind("NG\t" + cut[i] + "\t", 0), 0u);
    EXPECT_EQ(ng[cut.size()], "NG\t" + dng_stub + "\t" + kIncomplete);
    EXPECT_EQ(ng[cut.size() + 1], "NG\t" + rw2_stub + "\t" + kIncomplete);
    EXPECT_EQ(list_dir(t.file("out")).size(), good.size());
    expect_every_ok_line_true(f.out, t.path());
}

TEST(E2eTrust, AWorkerLeavesNoCoreFile) {
    REQUIRE_SAMPLE(nef, "hb_RAW_NIKON_D1.NEF");
    TempDir t;
    // Every PROG line repeats these 184 bytes, so about 21 of them fill the 4096-byte pipe, and
    // the run cannot write more until the test reads on.
    const std::string name = std::string(180, 'c') + ".NEF";
    ASSERT_TRUE(copy_file(nef, t.file(name)));
    // Core files allowed as far as this machine lets us, as a user may have.
    struct rlimit saved, core;
    ASSERT_EQ(getrlimit(RLIMIT_CORE, &saved), 0);
    core = saved;
    // Root may raise the hard limit; anyone else can raise the soft limit only as far as the hard
    // one. The command inherits what is set here, and the test's own limits are put back as soon
    // as it has started.
    core.rlim_cur = core.rlim_max = geteuid() == 0 ? RLIM_INFINITY : saved.rlim_max;
    if (core.rlim_cur == 0) GTEST_SKIP() << "core files are not allowed here at all";
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &core), 0);
    Running r = start_kalvenor({"-l", "en", "-p", "fast", "-P", name}, t.path(),
                               {default_segv_env()});
    setrlimit(RLIMIT_CORE, &saved);
    KillAtEnd guard{r};
    ASSERT_TRUE(read_until(r, "PROG\t" + name + "\t"));
    pid_t worker = wait_for_child(r.pid);
    ASSERT_GT(worker, 0);
    // Stopped, the worker can neither finish nor vanish from /proc while its limits are read.
    kill(worker, SIGSTOP);
    std::string limits = read_file("/proc/" + std::to_string(worker) + "/limits");
    size_t at = limits.find("Max core file size");
    ASSERT_NE(at, std::string::npos) << limits;
    std::string line = limits.substr(at, limits.find('\n', at) - at);
    // The line gives the soft limit and then the hard one. For root both were raised to infinity
    // above, so one that the worker had left alone would read "unlimited".
    EXPECT_NE(line.find(" 0 "), std::string::npos) << line;
    EXPECT_EQ(line.find("unlimited"), std::string::npos) << line;
    // A stopped process does not act on SIGSEGV until it is continued, so the signal waits and
    // takes effect with SIGCONT.
    kill(worker, SIGSEGV);
    kill(worker, SIGCONT);
    EXPECT_EQ(finish(r), 2);
    // Only the source remains: no core file, no DNG and no part file. The system may be set to put
    // core files elsewhere, which is why the limits are checked as well.
    EXPECT_EQ(list_dir(t.path()), std::vector<std::string>{name});
}

TEST(E2eTrust, SourcePathsBeyondAThousandBytes) {
    REQUIRE_SAMPLE(nef, "hb_RAW_NIKON_D1.NEF");
    TempDir t;
    std::string deep = ".";
    // Grows by 201 bytes a round from 1 and stops at 3016, after 15 folders. That leaves roughly
    // 1000 bytes of Linux's 4096 per path for the temporary folder in front.
    while (deep.size() < 3000) {
        deep += "/" + std::string(200, 'd');
        ASSERT_EQ(mkdir(t.file(deep).c_str(), 0755), 0);
    }
    ASSERT_TRUE(copy_file(nef, t.file(deep + "/a.NEF")));
    RunResult f = run_kalvenor({"-p", "fast", deep + "/a.NEF"}, t.path());
    EXPECT_EQ(f.exit_code, 0) << f.out.substr(0, 200);
    EXPECT_EQ(f.out, "START\t" + deep + "/a.NEF\nOK\t" + deep + "/a.NEF\t" + deep + "/a.dng\n");
    expect_every_ok_line_true(f.out, t.path());
}

TEST(E2eTrust, ALimitOnOpenFilesHoldsFilesBackUntilARunningOneEnds) {
    // Far more workers asked for than the descriptors allow: each file waits
    // for a running one to end, none fails.
    REQUIRE_SAMPLE(nef, "hb_RAW_NIKON_D1.NEF");
    TempDir t;
    ASSERT_EQ(mkdir(t.file("out").c_str(), 0755), 0);
    std::vector<std::string> files;
    for (int i = 0; i < 60; i++) {
        // Counting from 100 gives names of equal length, f100 to f159. They are links to one
        // sample, so sixty sources take no sixty copies.
        files.push_back(t.file("f" + std::to_string(100 + i) + ".NEF"));
        ASSERT_EQ(symlink(nef.c_str(), files.back().c_str()), 0);
    }
    // prlimit sets the limit and then executes the command, which keeps it. With 256 workers
    // allowed for 60 files, -j never holds a file back; only the descriptors can.
    std::vector<std::string> argv = {"/usr/bin/prlimit", "--nofile=64", kalvenor_bin(), "-l", "en",
                                     "-j", "256", "-p", "fast", "-o", t.file("out")};
    argv.insert(argv.end(), files.begin(), files.end());
    // A sanitizer's leak check at exit needs descriptors of its own.
    RunResult r = run_command(argv, {preload_asan_env()});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    std::vector<std::pair<std::string, std::string>> ok = ok_pairs(r.out);
    ASSERT_EQ(ok.size(), files.size()) << r.out;
    EXPECT_EQ(list_dir(t.file("out")).size(), files.size());
    expect_dng_of_source(ok.back().second, ok.back().first);
#ifdef KALVENOR_SANITIZED
    // The sanitizers' runtime checks memory through a pipe of its own: a few
    // descriptors in all leave it none, and it reports what it cannot check.
    return;
#endif
    // With nothing running that could give descriptors back, the file fails,
    // saying why, and leaves nothing. How many descriptors the run starts with
    // depends on its parent: limits from below the loader's needs upwards.
    int limited = 0;
    // Nine limits in two languages make 18 runs, each of which is skipped, converts its file or is
    // refused for want of descriptors.
    for (int limit = 4; limit <= 12; limit++) {
        for (const char *lang : {"en", "ja"}) {
            r = run_command({"/usr/bin/prlimit", "--nofile=" + std::to_string(limit), kalvenor_bin(),
                             "-l", lang, "-j", "4", "-p", "fast", "-o", t.file("out"), files[0]},
                            {preload_asan_env()});
            SCOPED_TRACE(limit);
            if (r.exit_code == 127 && r.out.empty()) continue;  // the loader could not start it
            std::vector<std::string> ng = lines_tagged(r.out, "NG");
            if (ng.empty()) {
                EXPECT_EQ(r.exit_code, 0) << r.out;
                ASSERT_EQ(ok_pairs(r.out).size(), 1u) << r.out;
                // Removes the extra DNG, so that out holds just the 60 files of the first run
                // whenever a later refusal compares the count.
                ASSERT_EQ(unlink(ok_pairs(r.out)[0].second.c_str()), 0);
                continue;
            }
            limited++;
            EXPECT_EQ(r.exit_code, 2);
            EXPECT_EQ(ng, std::vector<std::string>{"NG\t" + files[0] + "\t" +
                                                    (std::string(lang) == "en"
                                                         ? "Too many files are open: the limit of "
                                                           "open files per process is reached"
                                                         : "開いているファイルが多すぎます(プロセスごとの"
                                                           "ファイル数の上限に達しました)")})
                << r.out;
            EXPECT_EQ(list_dir(t.file("out")).size(), files.size());
        }
    }
    // Without this the loop could pass with every run skipped or successful, never having seen the
    // refusal.
    EXPECT_GE(limited, 4);
}

TEST(E2eTrust, ARefusalSaysWhatIsWrong) {
    REQUIRE_SAMPLE(nef, "hb_RAW_NIKON_D1.NEF");
    REQUIRE_SAMPLE(stub, "exiftool_CanonRaw.cr3");  // its image data stripped, readable
    TempDir t;
    ASSERT_EQ(mkdir(t.file("folder.dng").c_str(), 0755), 0);
    for (const char *d : {"in", "in/r", "in/r/sub", "out", "out/r", "thumbs"})
        ASSERT_EQ(mkdir(t.file(d).c_str(), 0755), 0);
    ASSERT_TRUE(copy_file(nef, t.file("in/r/sub/a.NEF")));
    // With -r the source in/r/sub/a.NEF belongs in out/r/sub, which is a link here. Were it
    // followed, the DNG would land in thumbs.
    ASSERT_EQ(symlink(t.file("thumbs").c_str(), t.file("out/r/sub").c_str()), 0);
    ASSERT_EQ(mkdir(t.file("out2").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(t.file("out2/r").c_str(), 0755), 0);
    ASSERT_TRUE(write_file(t.file("out2/r/sub"), "a file where a folder is needed"));
    // source is the path the NG line must carry, which is not always an argument: the -r cases
    // pass the folder in, and the line names the file found inside it.
    struct Case {
        std::vector<std::string> args;
        std::string source, en, ja;
    } cases[] = {
        {{"-x", "folder.dng"}, "folder.dng", kNotRegular,
         "通常のファイルではありません(フォルダ、パイプ、デバイスなど)"},
        {{"-t", "thumbs", stub}, stub, kIncomplete,
         "RAWデータが不完全です(ファイルが途中で切れているか、画像データがありません)"},
        {{"-r", "-o", "out", "in"}, "in/r/sub/a.NEF",
         "The output folder is a symbolic link, which is not followed: out/r/sub",
         "出力フォルダがシンボリックリンクです(リンクはたどりません): out/r/sub"},
        {{"-r", "-o", "out2", "in"}, "in/r/sub/a.NEF",
         "The output folder is not a folder: out2/r/sub",
         "出力フォルダがフォルダではありません: out2/r/sub"},
    };
    for (const Case &c : cases) {
        for (const char *lang : {"en", "ja"}) {
            std::vector<std::string> args = {"-l", lang, "-p", "fast"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            RunResult f = run_kalvenor(args, t.path());
            EXPECT_EQ(f.exit_code, 2) << f.out;
            std::vector<std::string> ng = lines_tagged(f.out, "NG");
            ASSERT_FALSE(ng.empty()) << f.out;
            EXPECT_EQ(ng[0], "NG\t" + c.source + "\t" + (std::string(lang) == "en" ? c.en : c.ja));
        }
    }
    // Covers two cases at once: the refused -t run left no thumbnail, and nothing was written
    // through the link out/r/sub.
    EXPECT_TRUE(list_dir(t.file("thumbs")).empty());
    EXPECT_EQ(list_dir(t.file("out2/r")), std::vector<std::string>{"sub"});
}
