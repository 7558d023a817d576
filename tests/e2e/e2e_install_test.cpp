// The command as installed: cmake --install into a staging folder puts the
// command and its man page in place; the page renders, and it names every
// option the usage text has, under the version of the build.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/version.h"
#include "command_process.h"
#include "test_env.h"

namespace {

// The options of the usage text: "-p", "-j", "--help" ... (lines that
// begin with two spaces and an option word).
std::set<std::string> usage_options(const std::string &usage) {
    std::set<std::string> options;
    for (const std::string &line : lines_of(usage)) {
        if (line.compare(0, 3, "  -") != 0) continue;
        std::string word = line.substr(2, line.find(' ', 2) - 2);
        bool shaped = word.size() == 2 ? isalpha((unsigned char)word[1])
                                       : word.compare(0, 2, "--") == 0 && word.size() > 2;
        if (shaped) options.insert(word);
    }
    return options;
}

// Whether the rendered page has an entry that begins with word: at the
// entries' indent of seven spaces, followed by one of the characters in after.
bool has_entry(const std::string &page, const std::string &word, const char *after) {
    const std::string head = "\n       " + word;
    for (size_t at = page.find(head); at != std::string::npos; at = page.find(head, at + 1)) {
        size_t next = at + head.size();
        if (next < page.size() && strchr(after, page[next])) return true;
    }
    return false;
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
    for (const std::string &o : options) EXPECT_TRUE(has_entry(m.out, o, " \n")) << "no entry for " << o;
    for (const char *line : {"ID", "START", "PROG", "OK", "NG"})
        EXPECT_TRUE(has_entry(m.out, line, " ")) << line;
    for (const char *code : {"0", "1", "2", "130"})
        EXPECT_TRUE(has_entry(m.out, code, " \t\n")) << code;
}
