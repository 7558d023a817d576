/*
 * Checks how a finished temporary file gets its final name without ever replacing a file that is
 * already there. Each test builds a Finished record, lets other files appear after its name was
 * chosen, and calls publish_output with a table of file system operations. Replacing entries of
 * that table with functions that fail, count or race forces each fallback in turn: a rename that
 * never replaces, a hard link, then a reserved name with a plain rename. The folder listing
 * afterwards shows that no temporary file or reservation remains.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "cli/naming.h"
#include "cli/publish.h"
#include "cli/temp_file.h"
#include "test_env.h"

namespace {

// A finished conversion of source in t: its name chosen, its temporary file
// holding "DNG".
struct Finished {
    // Owned by this object: the destructor releases it, and since the TempDir is declared earlier
    // in each test, that happens while the folder still exists.
    OutputFile f;
    // The steps build on each other: the folder is open before a name is chosen in it, and the
    // temporary file comes last. The name is fixed here, so files a test creates afterwards act as
    // another program's. EXPECT is used because ASSERT returns from the function, which a
    // constructor does not allow.
    Finished(const TempDir &t, const std::string &source) {
        output_file_init(&f);
        EXPECT_EQ(naming_init(&f, t.file(source).c_str(), nullptr, ".dng"), 0);
        EXPECT_EQ(tempfile_open_folder(&f), 0);
        EXPECT_EQ(naming_choose(&f, t.file(source).c_str()), 0);
        EXPECT_EQ(tempfile_create(&f), 0);
        EXPECT_EQ(write(f.temp_fd, "DNG", 3), 3);
    }
    ~Finished() { output_file_release(&f); }
};

// The content differs from "DNG", so a file that was wrongly replaced shows up when read.
void touch(const std::string &path) { ASSERT_TRUE(write_file(path, "x")) << path; }

// Stands in for any of the operations; EPERM is what Linux reports for a hard link on a file
// system without them.
int refuse(int, const char *, const char *) {
    errno = EPERM;
    return -1;
}
// EINVAL is how Linux reports a rename flag that the file system does not support.
int no_flag(int, const char *, const char *) {
    errno = EINVAL;
    return -1;
}

// The operations are plain function pointers and carry no state, so the counter is global and the
// test resets it.
int links_made;
int counted_link(int dir_fd, const char *from, const char *to) {
    links_made++;
    return publish_system_ops.link_at(dir_fd, from, to);
}

// Another writer that tries to create the target just before the rename.
std::string racer_folder;
bool racer_got_in;
// Runs at the latest moment a rival could strike. O_EXCL makes its open fail if the name exists,
// so it gets in only where no reservation was made. The plain rename then replaces whatever holds
// the name.
int rename_after_a_racer(int dir_fd, const char *from, const char *to) {
    int fd = open((racer_folder + "/" + to).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    racer_got_in = fd >= 0;
    if (fd >= 0) {
        EXPECT_EQ(write(fd, "racer", 5), 5);
        close(fd);
    }
    return renameat(dir_fd, from, dir_fd, to);
}

}  // namespace

TEST(CliPublish, ANameTakenMeanwhileGivesTheNextNumber) {
    TempDir t;
    Finished d(t, "a.NEF");
    touch(t.file("a.dng"));
    touch(t.file("a-1.dng"));
    ASSERT_EQ(publish_output(&d.f, &publish_system_ops), 0);
    EXPECT_EQ(std::string(d.f.path), t.file("a-2.dng"));
    EXPECT_EQ(read_file(t.file("a-2.dng")), "DNG");
    EXPECT_EQ(read_file(t.file("a.dng")), "x");
    // '-' sorts before '.', hence the numbered names first. The exact list also proves that the
    // temporary name is gone.
    EXPECT_EQ(list_dir(t.path()), (std::vector<std::string>{"a-1.dng", "a-2.dng", "a.dng"}));
}

TEST(CliPublish, WhenTheNumbersRunOutNothingIsLeft) {
    TempDir t;
    // These exist before the choice, while a.dng is still free, so a.dng is chosen. Taking it and
    // a-999.dng afterwards leaves no name to fall back on: 1 + 999 files make the 1000 counted
    // below.
    for (int i = 1; i <= 998; i++) touch(t.file("a-" + std::to_string(i) + ".dng"));
    Finished d(t, "a.NEF");
    ASSERT_STREQ(d.f.name, "a.dng");
    touch(t.file("a.dng"));
    touch(t.file("a-999.dng"));
    EXPECT_EQ(publish_output(&d.f, &publish_system_ops), -1);
    EXPECT_EQ(std::string(d.f.path), t.file("a-999.dng"));
    EXPECT_EQ(read_file(t.file("a-999.dng")), "x");
    EXPECT_EQ(list_dir(t.path()).size(), 1000u);  // no temporary file
}

TEST(CliPublish, OnlyTheFileThisConversionCreatedIsPublished) {
    TempDir t;
    Finished d(t, "a.NEF");
    // Its temporary file was replaced under its name by another one.
    const std::string temp = d.f.temp_name;
    // The record's descriptor still refers to the unlinked file, while the name now leads to a
    // different one.
    ASSERT_EQ(unlink(t.file(temp).c_str()), 0);
    ASSERT_TRUE(write_file(t.file(temp), "someone else's"));
    EXPECT_EQ(publish_output(&d.f, &publish_system_ops), -1);
    EXPECT_FALSE(file_exists(t.file("a.dng")));
    EXPECT_EQ(read_file(t.file(temp)), "someone else's");
}

TEST(CliPublish, WithoutLinksARenameThatNeverReplaces) {
    // The entries are in the order link, rename that never replaces, plain rename.
    const PublishOps no_links = {refuse, publish_system_ops.rename_noreplace_at,
                                 publish_system_ops.rename_at};
    TempDir t;
    {
        Finished d(t, "a.NEF");
        ASSERT_EQ(publish_output(&d.f, &no_links), 0);
        EXPECT_EQ(std::string(d.f.path), t.file("a.dng"));
    }
    {
        Finished d(t, "b.NEF");
        touch(t.file("b.dng"));  // appeared meanwhile
        ASSERT_EQ(publish_output(&d.f, &no_links), 0);
        EXPECT_EQ(std::string(d.f.path), t.file("b-1.dng"));
    }
    EXPECT_EQ(read_file(t.file("a.dng")), "DNG");
    EXPECT_EQ(read_file(t.file("b.dng")), "x");
    EXPECT_EQ(read_file(t.file("b-1.dng")), "DNG");
    EXPECT_EQ(list_dir(t.path()), (std::vector<std::string>{"a.dng", "b-1.dng", "b.dng"}));
}

TEST(CliPublish, WithNeitherLinksNorANoReplaceRenameTheNameIsReservedFirst) {
    const PublishOps neither = {refuse, no_flag, rename_after_a_racer};
    TempDir t;
    racer_folder = t.path();
    {
        // A writer that comes in between the choice and the rename finds the
        // name reserved, and so loses nothing.
        Finished d(t, "a.NEF");
        // Starts as true, so the check for false also proves that the racer ran and was turned
        // away.
        racer_got_in = true;
        ASSERT_EQ(publish_output(&d.f, &neither), 0);
        EXPECT_FALSE(racer_got_in);
        EXPECT_EQ(read_file(t.file("a.dng")), "DNG");
    }
    {
        Finished d(t, "b.NEF");
        touch(t.file("b.dng"));
        ASSERT_EQ(publish_output(&d.f, &neither), 0);
        EXPECT_EQ(std::string(d.f.path), t.file("b-1.dng"));
    }
    EXPECT_EQ(read_file(t.file("b.dng")), "x");
    EXPECT_EQ(list_dir(t.path()), (std::vector<std::string>{"a.dng", "b-1.dng", "b.dng"}));
}

TEST(CliPublish, AFailedRenameLeavesNeitherTheFileNorTheReservation) {
    const PublishOps broken = {refuse, no_flag, refuse};
    TempDir t;
    Finished d(t, "a.NEF");
    EXPECT_EQ(publish_output(&d.f, &broken), -1);
    EXPECT_TRUE(list_dir(t.path()).empty());
    // Same outcome when the rename that never replaces fails with EPERM instead of EINVAL.
    const PublishOps refused = {refuse, refuse, refuse};
    Finished e(t, "b.NEF");
    EXPECT_EQ(publish_output(&e.f, &refused), -1);
    EXPECT_TRUE(list_dir(t.path()).empty());
}

TEST(CliPublish, ARenameThatNeverReplacesIsTheOneStepWhereTheFileSystemHasIt) {
    // No hard link: at no moment does the DNG have a second name.
    const PublishOps counted = {counted_link, publish_system_ops.rename_noreplace_at,
                                publish_system_ops.rename_at};
    // Without the flag, publishing falls back to the link, which the counter must then show
    // exactly once.
    const PublishOps no_flag_rename = {counted_link, no_flag, publish_system_ops.rename_at};
    TempDir t;
    links_made = 0;
    {
        Finished d(t, "a.NEF");
        touch(t.file("a.dng"));
        ASSERT_EQ(publish_output(&d.f, &counted), 0);
        EXPECT_EQ(std::string(d.f.path), t.file("a-1.dng"));
    }
    // Stays at zero although a.dng was taken and a second name had to be tried.
    EXPECT_EQ(links_made, 0);
    {
        Finished d(t, "b.NEF");  // where it has none: the link, its temporary name gone
        ASSERT_EQ(publish_output(&d.f, &no_flag_rename), 0);
    }
    EXPECT_EQ(links_made, 1);
    EXPECT_EQ(read_file(t.file("a-1.dng")), "DNG");
    EXPECT_EQ(read_file(t.file("b.dng")), "DNG");
    EXPECT_EQ(list_dir(t.path()), (std::vector<std::string>{"a-1.dng", "a.dng", "b.dng"}));
}
