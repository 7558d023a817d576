#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/batch.h"
#include "cli/signals.h"
#include "cli/status.h"
#include "kalvenor.h"
#include "test_env.h"

namespace {

int forks;
pid_t counting_fork() {
    forks++;
    return fork();
}
int system_pipe(int fds[2]) { return pipe(fds); }
const ProcessOps counting = {system_pipe, counting_fork, waitpid};

struct BatchRun {
    int exit_code;
    std::string out;
};

BatchRun batch(std::vector<std::string> args, FILE *into = nullptr) {
    args.insert(args.begin(), "kalvenor");
    std::vector<char *> argv;
    for (auto &s : args) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    CliOptions opts;
    EXPECT_EQ(parse_options((int)args.size(), argv.data(), 1, &opts), 0);
    kalvenor_set_english(opts.english);
    char *buf = nullptr;
    size_t len = 0;
    FILE *out = into ? into : open_memstream(&buf, &len);
    BatchRun r;
    r.exit_code = run_batch(&opts, (int)args.size(), argv.data(), out, &counting,
                            &publish_system_ops);
    if (into) return r;
    fclose(out);
    r.out.assign(buf, len);
    free(buf);
    return r;
}

}  // namespace

TEST(CliBatch, OneWorkerPerConvertedFileNoneWhenIdentifying) {
    TempDir t;
    stop_requested = 0;
    const std::string a = t.file("a.NEF"), b = t.file("b.NEF");
    forks = 0;
    BatchRun r = batch({"-i", "-p", "fast", "-o", t.path(), a, b});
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

TEST(CliBatch, AStopRequestEndsTheBatchBeforeTheNextFile) {
    TempDir t;
    stop_requested = 1;
    forks = 0;
    BatchRun r = batch({t.file("a.NEF"), t.file("b.NEF")});
    stop_requested = 0;
    EXPECT_EQ(r.exit_code, 130);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(forks, 0);
}

TEST(CliBatch, StatusLinesThatCannotBeWrittenFailTheRun) {
    REQUIRE_SAMPLE(nef, "hb_RAW_NIKON_D1.NEF");
    stop_requested = 0;
    EXPECT_EQ(batch({"-i", nef}).exit_code, 0);
    FILE *full = fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(batch({"-i", nef}, full).exit_code, 2);
    fclose(full);
}
