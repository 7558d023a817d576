#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "cli/naming.h"
#include "cli/temp_file.h"
#include "test_env.h"

namespace {

// The path naming_choose settles on for source, or "" when it refuses.
std::string chosen(const std::string &source, const char *folder = nullptr,
                   const char *extension = ".dng") {
    OutputFile f;
    output_file_init(&f);
    std::string result;
    if (naming_init(&f, source.c_str(), folder, extension) == 0 && tempfile_open_folder(&f) == 0 &&
        naming_choose(&f, source.c_str()) == 0)
        result = f.path;
    output_file_release(&f);
    return result;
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
        {d + "//my.folder//raw", "", d + "//my.folder//raw.dng"},  // the path as given
        {"sub/dir/IMG.NEF", d, d + "/IMG.dng"},
        {"IMG.NEF", d, d + "/IMG.dng"},
        {"/a.b/c.d/.e", d, d + "/.e.dng"},
        {"x.y/", d, d + "/.dng"},           // empty last component
        {"a.NEF", d + "/", d + "//a.dng"},  // the folder is taken verbatim
    };
    for (const auto &c : cases)
        EXPECT_EQ(chosen(c.source, c.folder.empty() ? nullptr : c.folder.c_str()), c.expected)
            << c.source;
    // Relative to the current folder: printed without any "./".
    ASSERT_EQ(chdir(d.c_str()), 0);
    EXPECT_EQ(chosen("IMG.NEF"), "IMG.dng");
    EXPECT_EQ(chosen("my.folder/IMG.NEF"), "my.folder/IMG.dng");
    ASSERT_EQ(chdir("/"), 0);
}

TEST(CliNaming, TakenNamesAreSkippedUpToNineHundredNinetyNine) {
    TempDir t;
    const std::string src = t.file("IMG_0001.CR2");
    touch(t.file("IMG_0001.dng"));
    touch(t.file("IMG_0001-1.dng"));
    EXPECT_EQ(chosen(src), t.file("IMG_0001-2.dng"));
    for (int i = 2; i <= 998; i++) touch(t.file("IMG_0001-" + std::to_string(i) + ".dng"));
    EXPECT_EQ(chosen(src), t.file("IMG_0001-999.dng"));
    touch(t.file("IMG_0001-999.dng"));
    EXPECT_EQ(chosen(src), "");
    // A folder, a dangling link, a FIFO: any object takes a name.
    TempDir u;
    ASSERT_EQ(mkdir(u.file("b.dng").c_str(), 0755), 0);
    ASSERT_EQ(symlink("nowhere", u.file("b-1.dng").c_str()), 0);
    ASSERT_EQ(mkfifo(u.file("b-2.dng").c_str(), 0644), 0);
    EXPECT_EQ(chosen(u.file("b.raw")), u.file("b-3.dng"));
}

TEST(CliNaming, TheExtensionIsTheCallersAndTheSourceIsNeverTheOutput) {
    TempDir t, o;
    // Another kind of output keeps the source's own extension.
    touch(t.file("IMG_0001.CR2"));
    EXPECT_EQ(chosen(t.file("IMG_0001.CR2"), o.path().c_str(), ".CR2"), o.file("IMG_0001.CR2"));
    EXPECT_EQ(chosen(t.file("IMG_0001.CR2"), nullptr, ".CR2"), t.file("IMG_0001-1.CR2"));
    // An existing DNG source: its own name is taken.
    touch(t.file("shot.dng"));
    EXPECT_EQ(chosen(t.file("shot.dng")), t.file("shot-1.dng"));
    // A DNG source that does not exist: its own name would be chosen.
    EXPECT_EQ(chosen(t.file("gone.dng")), "");
    EXPECT_EQ(chosen(t.file("gone.dng"), o.path().c_str()), o.file("gone.dng"));
}

TEST(CliNaming, NamesUpToTheFileSystemsLimitsAreNeverCut) {
    TempDir t;
    // A final name of 255 bytes works; numbered ones that would not fit are
    // not tried, and nothing is ever shortened.
    const std::string stem(251, 's');
    EXPECT_EQ(chosen(t.file(stem + ".NEF")), t.file(stem + ".dng"));
    touch(t.file(stem + ".dng"));
    EXPECT_EQ(chosen(t.file(stem + ".NEF")), "");
    EXPECT_EQ(chosen(t.file(std::string(249, 's') + ".NEF")), t.file(std::string(249, 's') + ".dng"));
    EXPECT_EQ(chosen(t.file(std::string(256, 's'))), "");
    // Paths far beyond 1024 bytes, up to the system's limit.
    std::string deep = t.path();
    while (deep.size() < 3500) {
        deep += "/" + std::string(200, 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    }
    EXPECT_EQ(chosen(deep + "/a.NEF"), deep + "/a.dng");
    EXPECT_EQ(chosen("a.NEF", deep.c_str()), deep + "/a.dng");
    EXPECT_EQ(chosen("a.NEF", (deep + std::string(PATH_MAX, 'f')).c_str()), "");
}

TEST(CliNaming, NextNumberGoesOnFromTheChoice) {
    TempDir t;
    touch(t.file("a.dng"));
    OutputFile f;
    output_file_init(&f);
    ASSERT_EQ(naming_init(&f, t.file("a.NEF").c_str(), nullptr, ".dng"), 0);
    ASSERT_EQ(tempfile_open_folder(&f), 0);
    ASSERT_EQ(naming_choose(&f, t.file("a.NEF").c_str()), 0);
    EXPECT_STREQ(f.name, "a-1.dng");
    ASSERT_EQ(naming_next(&f), 0);
    EXPECT_STREQ(f.name, "a-2.dng");
    EXPECT_EQ(std::string(f.path), t.file("a-2.dng"));
    f.next_number = NAME_LAST_NUMBER;
    ASSERT_EQ(naming_next(&f), 0);
    EXPECT_STREQ(f.name, "a-999.dng");
    EXPECT_EQ(naming_next(&f), -1);
    output_file_release(&f);
}

TEST(CliNaming, AnOutputNamedByItsOwnNameKeepsItsStemAndExtension) {
    TempDir t, o;
    auto named = [](const std::string &source, const char *folder, const char *name) {
        OutputFile f;
        output_file_init(&f);
        std::string result;
        if (naming_init_named(&f, source.c_str(), folder, name) == 0 && tempfile_open_folder(&f) == 0 &&
            naming_choose(&f, source.c_str()) == 0)
            result = f.path;
        output_file_release(&f);
        return result;
    };
    const std::string dng = t.file("IMG_0001.dng");
    touch(dng);
    struct Case {
        const char *name;
        const char *taken;     // already there, or null
        std::string expected;  // in the DNG's folder
    } cases[] = {
        {"IMG_0001.CR2", nullptr, "IMG_0001.CR2"},
        {"IMG_0001.CR2", "IMG_0001.CR2", "IMG_0001-1.CR2"},
        {"a.b.NEF", "a.b.NEF", "a.b-1.NEF"},
        {"README", "README", "README-1"},
        {".hidden", ".hidden", ".hidden-1"},
        {"IMG_0001.dng", nullptr, "IMG_0001-1.dng"},  // the DNG itself holds the name
        // A name a later run would take for its stale temporary file is never given.
        {"x.dng.12-0123456789abcdef.kalvenor-part", nullptr,
         "x.dng.12-0123456789abcdef-1.kalvenor-part"},
    };
    for (const auto &c : cases) {
        if (c.taken) touch(t.file(c.taken));
        EXPECT_EQ(named(dng, nullptr, c.name), t.file(c.expected)) << c.name;
        if (c.taken) unlink(t.file(c.taken).c_str());
    }
    EXPECT_EQ(named(dng, o.path().c_str(), "IMG_0001.dng"), o.file("IMG_0001.dng"));
    EXPECT_EQ(named("rel/a.dng", o.path().c_str(), "A.CR2"), o.file("A.CR2"));
    EXPECT_EQ(named(dng, nullptr, "../x.CR2"), "");  // never a path
    EXPECT_EQ(named(dng, nullptr, std::string(256, 'n').c_str()), "");
}
