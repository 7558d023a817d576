#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "cli/naming.h"
#include "test_env.h"

namespace {

// Runs choose_output_name; "" when it refuses.
std::string chosen(const std::string &source, const char *folder = nullptr) {
    OutputName name;
    if (choose_output_name(source.c_str(), folder, &name) != 0) return "";
    EXPECT_EQ(std::string(name.temp), std::string(name.output) + ".kalvenor-part");
    return name.output;
}

void touch(const std::string &path) { ASSERT_TRUE(write_file(path, "x")) << path; }

}  // namespace

TEST(CliNaming, NamesBesideTheSourceAndInAFolder) {
    TempDir t;
    ASSERT_EQ(mkdir(t.file("my.folder").c_str(), 0755), 0);
    const std::string d = t.path();
    struct Case {
        std::string source;
        std::string folder;  // "" for none
        std::string expected;
    } cases[] = {
        {d + "/IMG_0001.CR2", "", d + "/IMG_0001.dng"},
        {d + "/.hidden", "", d + "/.hidden.dng"},
        {d + "/a.b.c", "", d + "/a.b.dng"},
        {d + "/noext", "", d + "/noext.dng"},
        {d + "/my.folder/raw", "", d + "/my.folder/raw.dng"},
        {d + "/my.folder/.x", "", d + "/my.folder/.x.dng"},
        {"sub/dir/IMG.NEF", d, d + "/IMG.dng"},
        {"IMG.NEF", d, d + "/IMG.dng"},
        {"/a.b/c.d/.e", d, d + "/.e.dng"},
        {"x.y/", d, d + "/.dng"},        // empty last component
        {"a.NEF", d + "/", d + "//a.dng"},  // the folder is taken verbatim
    };
    for (const auto &c : cases)
        EXPECT_EQ(chosen(c.source, c.folder.empty() ? nullptr : c.folder.c_str()), c.expected)
            << c.source;
}

TEST(CliNaming, TakenNamesAreSkippedUpToNineHundredNinetyNine) {
    TempDir t;
    const std::string src = t.file("IMG_0001.CR2");
    touch(t.file("IMG_0001.dng"));
    touch(t.file("IMG_0001-1.dng"));
    EXPECT_EQ(chosen(src), t.file("IMG_0001-2.dng"));
    for (int i = 2; i <= 998; i++) touch(t.file("IMG_0001-" + std::to_string(i) + ".dng"));
    OutputName name;
    ASSERT_EQ(choose_output_name(src.c_str(), nullptr, &name), 0);
    EXPECT_EQ(std::string(name.output), t.file("IMG_0001-999.dng"));
    EXPECT_EQ(name.next_number, 1000);
    touch(t.file("IMG_0001-999.dng"));
    EXPECT_EQ(chosen(src), "");
    // A folder or any other object takes a name as well.
    TempDir u;
    ASSERT_EQ(mkdir(u.file("b.dng").c_str(), 0755), 0);
    EXPECT_EQ(chosen(u.file("b.raw")), u.file("b-1.dng"));
}

TEST(CliNaming, TheSourceItselfIsNeverTheOutput) {
    TempDir t;
    // An existing DNG source: its own name is taken.
    touch(t.file("shot.dng"));
    EXPECT_EQ(chosen(t.file("shot.dng")), t.file("shot-1.dng"));
    // A DNG source that does not exist: its own name would be chosen.
    EXPECT_EQ(chosen(t.file("gone.dng")), "");
    // With an output folder elsewhere the same name is fine.
    TempDir o;
    EXPECT_EQ(chosen(t.file("gone.dng"), o.path().c_str()), o.file("gone.dng"));
}

TEST(CliNaming, ABaseNameThatDoesNotFitIsRefusedNotCut) {
    // The base name is built before the extension goes: folder + "/a.NEF".
    std::string fits(1017, 'f');
    EXPECT_EQ(chosen("a.NEF", fits.c_str()), fits + "/a.dng");
    std::string too_long(1018, 'f');
    EXPECT_EQ(chosen("a.NEF", too_long.c_str()), "");
    std::string source(1023, 's');
    EXPECT_EQ(chosen(source), source + ".dng");
    EXPECT_EQ(chosen(source + "x"), "");
}

namespace {

int refuse_links(const char *, const char *) {
    errno = EPERM;
    return -1;
}

// Prepares a finished temporary file for name->output under folder t.
OutputName finished(const TempDir &t, const std::string &source) {
    OutputName name;
    EXPECT_EQ(choose_output_name(t.file(source).c_str(), nullptr, &name), 0);
    EXPECT_TRUE(write_file(name.temp, "DNG"));
    return name;
}

}  // namespace

TEST(CliNaming, PublicationTakesTheNextNumberWhenTheNameAppeared) {
    TempDir t;
    OutputName name = finished(t, "a.NEF");
    // Another process created the chosen name and the next one meanwhile.
    touch(t.file("a.dng"));
    touch(t.file("a-1.dng"));
    ASSERT_EQ(publish_output(&name, &publish_system_ops), 0);
    EXPECT_EQ(std::string(name.output), t.file("a-2.dng"));
    EXPECT_EQ(read_file(t.file("a-2.dng")), "DNG");
    EXPECT_EQ(read_file(t.file("a.dng")), "x");
    EXPECT_EQ(list_dir(t.path()), (std::vector<std::string>{"a-1.dng", "a-2.dng", "a.dng"}));
}

TEST(CliNaming, PublicationFailsWhenTheNumbersRunOut) {
    TempDir t;
    for (int i = 1; i <= 998; i++) touch(t.file("a-" + std::to_string(i) + ".dng"));
    OutputName name = finished(t, "a.NEF");
    ASSERT_EQ(std::string(name.output), t.file("a.dng"));
    touch(t.file("a.dng"));
    touch(t.file("a-999.dng"));
    EXPECT_EQ(publish_output(&name, &publish_system_ops), -1);
    EXPECT_EQ(std::string(name.output), t.file("a-999.dng"));
    EXPECT_FALSE(file_exists(name.temp));
    EXPECT_EQ(read_file(t.file("a-999.dng")), "x");
}

TEST(CliNaming, RenameFallbackWhenLinksAreRefused) {
    const PublishOps no_links = {refuse_links, rename_noreplace};
    TempDir t;
    OutputName name = finished(t, "a.NEF");
    ASSERT_EQ(publish_output(&name, &no_links), 0);
    EXPECT_EQ(std::string(name.output), t.file("a.dng"));
    EXPECT_EQ(list_dir(t.path()), (std::vector<std::string>{"a.dng"}));
    EXPECT_EQ(read_file(t.file("a.dng")), "DNG");

    // The name appeared meanwhile: the rename must not replace it.
    OutputName again = finished(t, "b.NEF");
    touch(t.file("b.dng"));
    EXPECT_EQ(publish_output(&again, &no_links), -1);
    EXPECT_EQ(std::string(again.output), t.file("b.dng"));
    EXPECT_EQ(read_file(t.file("b.dng")), "x");
    EXPECT_FALSE(file_exists(again.temp));
}

TEST(CliNaming, RenameNoReplaceNeverReplaces) {
    TempDir t;
    ASSERT_TRUE(write_file(t.file("from"), "new"));
    ASSERT_TRUE(write_file(t.file("to"), "old"));
    errno = 0;
    EXPECT_EQ(rename_noreplace(t.file("from").c_str(), t.file("to").c_str()), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(read_file(t.file("to")), "old");
    EXPECT_EQ(read_file(t.file("from")), "new");
    EXPECT_EQ(rename_noreplace(t.file("from").c_str(), t.file("free").c_str()), 0);
    EXPECT_EQ(read_file(t.file("free")), "new");
    EXPECT_FALSE(file_exists(t.file("from")));
}
