// The command with -e: DNGs that carry their original, with the same bytes
// on one thread and on every core, in both storages, that every reader
// accepts and that give the original back byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "dng_readers.h"
#include "output_check.h"
#include "command_process.h"
#include "kalvenor.h"
#include "test_env.h"

TEST(E2eEmbed, EveryOptionCarriesTheOriginal) {
    REQUIRE_SAMPLE(nef, "hb_RAW_NIKON_D1.NEF");
    TempDir t;
    ASSERT_TRUE(copy_file(nef, t.file("a.NEF")));
    const std::string original = read_file(nef);
    struct Run {
        const char *folder;
        std::vector<std::string> options;
    } runs[] = {
        {"one", {"-e", "-p", "normal"}},
        {"all", {"-p", "fast", "-e"}},
        {"one-c", {"-c", "-e", "-p", "gentle", "-n", "-s", "medium"}},
        {"all-c", {"-e", "-c", "-p", "fast", "-n", "-s", "medium", "-P"}},
    };
    for (const Run &r : runs) {
        SCOPED_TRACE(r.folder);
        ASSERT_EQ(mkdir(t.file(r.folder).c_str(), 0755), 0);
        std::vector<std::string> args = r.options;
        args.insert(args.end(), {"-o", r.folder, "a.NEF"});
        RunResult f = run_kalvenor(args, t.path());
        EXPECT_EQ(f.exit_code, 0) << f.out;
        expect_every_ok_line_true(f.out, t.path());
        std::string dng = t.file(std::string(r.folder) + "/a.dng");
        EXPECT_TRUE(exiftool_original(dng) == original) << "exiftool's extraction";
        char message[512] = "";
        std::string back = t.file(std::string(r.folder) + "/a.back");
        ASSERT_EQ(kalvenor_extract(dng.c_str(), back.c_str(), message, sizeof message), 0) << message;
        EXPECT_TRUE(read_file(back) == original);
    }
    EXPECT_TRUE(read_file(t.file("one/a.dng")) == read_file(t.file("all/a.dng")));
    EXPECT_TRUE(read_file(t.file("one-c/a.dng")) == read_file(t.file("all-c/a.dng")))
        << "-p fast wrote other bytes";
}
