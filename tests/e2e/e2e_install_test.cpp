// The command as installed: cmake --install into a staging folder puts the
// command and its man page in place; the page renders, and it names every
// option the usage text has, under the version of the build.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/version.h"
#include "e2e_process.h"
#include "test_env.h"

namespace {

// The options of the usage text: "-p", "-j", "--help" ...
std::set<std::string> usage_options(const std::string &usage) {
    std::set<std::string> options;
    std::regex option("^  (-[A-Za-z]|--[a-z-]+)\\b");
    for (const std::string &line : lines_of(usage)) {
        std::smatch m;
        if (std::regex_search(line, m, option)) options.insert(m[1]);
    }
    return options;
}

}  // namespace

TEST(E2eInstall, CommandAndManPageIntoAStagingFolder) {
    TempDir stage;
    RunResult r = run_command({KALVENOR_CMAKE, "--install", KALVENOR_BUILD_DIR, "--prefix", "/usr"},
                              {"DESTDIR=" + stage.path()});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string bin = stage.file("usr/bin/kalvenor");
    const std::string page = stage.file("usr/share/man/man1/kalvenor.1");
    struct stat st;
    ASSERT_EQ(stat(bin.c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXOTH);
    EXPECT_EQ(read_file(page), read_file(std::string(KALVENOR_SOURCE_DIR) + "/src/cli/kalvenor.1"));

    // The installed command runs, and says what it is.
    RunResult v = run_command({bin, "--version"});
    EXPECT_EQ(v.exit_code, 0);
    EXPECT_EQ(v.out.rfind(std::string("kalvenor ") + KALVENOR_VERSION + "\nLibRaw ", 0), 0u) << v.out;

    // man renders the page without a warning, under the build's version.
    RunResult m = run_command({"/usr/bin/man", "--warnings", "-l", page},
                              {"MANPAGER=cat", "PAGER=cat", "MANWIDTH=100", "LC_ALL=C.UTF-8"});
    ASSERT_EQ(m.exit_code, 0) << m.err;
    EXPECT_EQ(m.err, "");
    for (const char *section : {"NAME", "SYNOPSIS", "OPTIONS", "FOLDERS", "OUTPUT NAMES",
                                "STATUS LINES", "EXIT STATUS", "ENVIRONMENT", "EXAMPLES"})
        EXPECT_NE(m.out.find(std::string("\n") + section + "\n"), std::string::npos) << section;
    EXPECT_NE(m.out.find(std::string("kalvenor ") + KALVENOR_VERSION), std::string::npos);

    // Every option of the usage text has its entry on the page.
    RunResult help = run_command({bin, "--help"});
    std::set<std::string> options = usage_options(help.out);
    EXPECT_GE(options.size(), 10u) << help.out;
    for (const std::string &o : options) {
        std::regex entry("\\n {7}" + std::regex_replace(o, std::regex("-"), "\\-") + "( |\\n)");
        EXPECT_TRUE(std::regex_search(m.out, entry)) << "no entry for " << o;
    }
    for (const char *line : {"ID", "START", "PROG", "OK", "NG"})
        EXPECT_TRUE(std::regex_search(m.out, std::regex(std::string("\\n {7}") + line + " ")))
            << line;
    for (const char *code : {"0", "1", "2", "130"})
        EXPECT_TRUE(std::regex_search(m.out, std::regex(std::string("\\n {7}") + code + "\\s")))
            << code;
}
