#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "cli/naming.h"
#include "cli/temp_file.h"
#include "test_env.h"

namespace {

// A record for source's output in folder t, its folder open.
struct Output {
    OutputFile f;
    int opened;
    Output(const TempDir &t, const std::string &source) {
        output_file_init(&f);
        EXPECT_EQ(naming_init(&f, t.file(source).c_str(), nullptr, ".dng"), 0);
        opened = tempfile_open_folder(&f);
    }
    ~Output() { output_file_release(&f); }
};

// True when another open file of path can take the lock now.
bool lockable(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return free;
}

}  // namespace

TEST(CliTempFile, EachConversionCreatesItsOwnLockedFileUnderAnUnusedName) {
    TempDir t;
    const std::string stem(251, 's');
    Output a(t, stem + ".NEF"), b(t, stem + ".NEF");
    ASSERT_EQ(tempfile_create(&a.f), 0);
    ASSERT_EQ(tempfile_create(&b.f), 0);
    // The same output name, yet two files; each fits a file name although the
    // final name alone takes 255 bytes.
    EXPECT_STRNE(a.f.temp_name, b.f.temp_name);
    for (const char *n : {a.f.temp_name, b.f.temp_name}) {
        EXPECT_LE(strlen(n), (size_t)NAME_MAX);
        EXPECT_TRUE(tempfile_is_temporary_name(n)) << n;
        EXPECT_FALSE(lockable(t.file(n)));
    }
    struct stat st;
    ASSERT_EQ(fstat(a.f.temp_fd, &st), 0);
    EXPECT_EQ(st.st_size, 0);

    // A UTF-8 name is never cut inside a character.
    TempDir u;
    std::string wide;
    while (wide.size() < 240) wide += "é";
    Output w(u, wide + ".NEF");
    ASSERT_EQ(tempfile_create(&w.f), 0);
    std::string prefix(w.f.temp_name, strrchr(w.f.temp_name, '.') - w.f.temp_name);
    prefix = prefix.substr(0, prefix.rfind('.'));
    EXPECT_EQ(prefix.size() % 2, 0u) << prefix;

    tempfile_discard(&a.f);
    EXPECT_EQ(list_dir(t.path()), std::vector<std::string>{b.f.temp_name});
}

TEST(CliTempFile, OnlyStaleTemporaryFilesAreSwept) {
    TempDir t;
    // Leftovers of killed runs: files of our pattern that nobody holds.
    const std::string stale1 = "a.dng.123-0123456789abcdef.kalvenor-part";
    const std::string stale2 = "b.dng.9-fedcba9876543210.kalvenor-part";
    ASSERT_TRUE(write_file(t.file(stale1), "half"));
    ASSERT_TRUE(write_file(t.file(stale2), ""));
    // What must stay: a file in use, anything that is not a regular file,
    // and users' files that only look alike.
    Output held(t, "c.NEF");
    ASSERT_EQ(tempfile_create(&held.f), 0);
    const std::string dir = "d.dng.1-0000000000000000.kalvenor-part";
    const std::string link = "e.dng.1-0000000000000001.kalvenor-part";
    const std::string fifo = "f.dng.1-0000000000000002.kalvenor-part";
    ASSERT_EQ(mkdir(t.file(dir).c_str(), 0755), 0);
    ASSERT_EQ(symlink(stale2.c_str(), t.file(link).c_str()), 0);
    ASSERT_EQ(mkfifo(t.file(fifo).c_str(), 0644), 0);
    const std::vector<std::string> users = {
        "g.dng.kalvenor-part",                        // the old naming, or a user's
        "h.dng.12-0123456789ABCDEF.kalvenor-part",    // upper-case digits
        "i.dng.12-0123456789abcde.kalvenor-part",     // 15 digits
        "j.dng.12345678901-0123456789abcdef.kalvenor-part",  // 11-digit pid
        "k.dng-0123456789abcdef.kalvenor-part",       // no pid
        "l.dng.12-0123456789abcdef.kalvenor-part.bak",
    };
    for (const auto &n : users) {
        EXPECT_FALSE(tempfile_is_temporary_name(n.c_str())) << n;
        ASSERT_TRUE(write_file(t.file(n), "mine"));
    }
    EXPECT_TRUE(tempfile_is_temporary_name(stale1.c_str()));

    EXPECT_EQ(tempfile_sweep(held.f.dir_fd), 2);
    std::vector<std::string> want = users;
    want.insert(want.end(), {dir, link, fifo, held.f.temp_name});
    std::sort(want.begin(), want.end());
    EXPECT_EQ(list_dir(t.path()), want);
    // A lock held through another open file of the same one counts as well.
    const std::string other = "m.dng.7-00000000000000ff.kalvenor-part";
    ASSERT_TRUE(write_file(t.file(other), ""));
    int fd = open(t.file(other).c_str(), O_RDONLY);
    ASSERT_EQ(flock(fd, LOCK_SH), 0);
    EXPECT_EQ(tempfile_remove_if_stale(held.f.dir_fd, other.c_str()), 0);
    close(fd);
    EXPECT_EQ(tempfile_remove_if_stale(held.f.dir_fd, other.c_str()), 1);
    EXPECT_FALSE(file_exists(t.file(other)));
}

TEST(CliTempFile, DiscardRemovesOnlyTheFileItCreated) {
    TempDir t;
    Output o(t, "a.NEF");
    ASSERT_EQ(tempfile_create(&o.f), 0);
    // Someone put another file under that name: it is not ours to remove.
    const std::string name = o.f.temp_name;
    ASSERT_EQ(unlink(t.file(name).c_str()), 0);
    ASSERT_TRUE(write_file(t.file(name), "someone else's"));
    tempfile_discard(&o.f);
    EXPECT_EQ(read_file(t.file(name)), "someone else's");
}

TEST(CliTempFile, AFolderThatRefusesFilesFailsTheCreation) {
    TempDir t;
    Output missing(t, "absent/a.NEF");
    EXPECT_EQ(missing.opened, -1);
    EXPECT_EQ(errno, ENOENT);
    // Permissions bind only an unprivileged user: try from a child that is one.
    ASSERT_EQ(chmod(t.path().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(t.file("ro").c_str(), 0555), 0);
    pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(10);
        OutputFile f;
        output_file_init(&f);
        if (naming_init(&f, t.file("ro/a.NEF").c_str(), nullptr, ".dng") != 0) _exit(11);
        if (tempfile_open_folder(&f) != 0) _exit(12);
        errno = 0;
        int r = tempfile_create(&f);
        _exit(r == -1 && errno == EACCES && f.temp_name[0] == '\0' ? 0 : 13);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(list_dir(t.file("ro")).empty());
}
