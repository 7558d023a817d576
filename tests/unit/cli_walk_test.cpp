// The folder walk of -r and what it takes: raw names, kalvenor's own DNGs,
// the output folder, links, hidden entries, folders that cannot be read;
// and the mirrored output folders it needs.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/folders.h"
#include "cli/own_dng.h"
#include "cli/raw_names.h"
#include "protocol/raw_extensions.h"
#include "cli/walk.h"
#include "dng_fixture.h"
#include "output_check.h"
#include "kalvenor.h"
#include "test_env.h"

namespace {

// A camera DNG whose first directory names this Software ("": none).
std::string dng_by(const std::string &software, bool big_endian = false) {
    FixtureSpec spec;
    spec.big_endian = big_endian;
    if (!software.empty()) {
        FixtureTag t;
        t.tag = 305;
        t.type = 2;
        t.bytes = software + std::string(1, '\0');
        spec.ifd0_extra.push_back(t);
    }
    return fixture_dng_bytes(spec);
}

void put(const std::string &path, const std::string &bytes = "raw") {
    ASSERT_TRUE(write_file(path, bytes)) << path;
}

// Every item of a walk as "F path -> out (root|rel)" or "U path".
std::vector<std::string> walk_all(std::vector<std::string> args, bool recursive,
                                  const char *output = nullptr,
                                  const WalkOps *ops = &walk_system_ops) {
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(&a[0]);
    Walk *w = walk_open(argv.data(), (int)argv.size(), recursive, output, ops);
    std::vector<std::string> items;
    WalkItem item;
    int kind;
    while ((kind = walk_next(w, &item)) != WALK_END) {
        if (kind == WALK_UNREADABLE) {
            items.push_back("U " + std::string(item.path));
            continue;
        }
        std::string s = "F " + std::string(item.path);
        if (item.out_folder) s += " -> " + std::string(item.out_folder);
        if (item.out_root) s += " (" + std::string(item.out_root) + "|" + item.out_rel + ")";
        items.push_back(s);
    }
    walk_close(w);
    return items;
}

// A tree with everything a walk must take or leave.
void make_tree(const TempDir &t) {
    for (const char *d : {"r", "r/sub", "r/sub/deeper", "r/.hdir", "r/empty", "r/x.NEF", "r/Z"})
        ASSERT_EQ(mkdir(t.file(d).c_str(), 0755), 0) << d;
    for (const char *f : {"r/a.NEF", "r/B.CR2", "r/c.Nef", "r/notes.txt", "r/.hidden.NEF",
                          "r/.hdir/h.NEF", "r/sub/d.nef", "r/Z/z.ORF", "r/raw.nef.txt", "r/nef"})
        put(t.file(f));
    put(t.file("r/sub/deeper/e.DNG"), dng_by("PENTAX K-1"));
    put(t.file("r/sub/ours.dng"), dng_by("kalvenor 1.0d3"));
    put(t.file("r/sub/older.DNG"), dng_by("Kalvenor 1.0d3", true));
    ASSERT_EQ(symlink("a.NEF", t.file("r/link.NEF").c_str()), 0);
    ASSERT_EQ(symlink(".", t.file("r/loop").c_str()), 0);
    ASSERT_EQ(symlink("..", t.file("r/sub/up").c_str()), 0);
    ASSERT_EQ(mkfifo(t.file("r/fifo.NEF").c_str(), 0644), 0);
}

// The folder that fails (its path as the walk names it, and as the system
// does), and how: not opened (eio_after < 0), or EIO after that many entries.
std::string failing_folder, failing_real;
int eio_after = -1;
DIR *watched = nullptr;

void fail_folder(const std::string &path, int after) {
    failing_folder = path;
    char real[PATH_MAX];
    failing_real = realpath(path.c_str(), real) ? real : path;
    eio_after = after;
}

int open_checked(const char *path, int follow) {
    if (path == failing_folder && eio_after < 0) {
        errno = EACCES;
        return -1;
    }
    return walk_system_ops.open_folder(path, follow);
}

struct dirent *read_checked(DIR *listing) {
    static int count;
    if (listing != watched) {
        watched = listing;
        count = 0;
    }
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", dirfd(listing));
    char target[4096] = "";
    ssize_t n = readlink(path, target, sizeof target - 1);
    if (n > 0) target[n] = '\0';
    if (eio_after >= 0 && target == failing_real && count++ >= eio_after) {
        errno = EIO;
        return nullptr;
    }
    return readdir(listing);
}

const WalkOps checked_ops = {open_checked, read_checked};

}  // namespace

TEST(CliWalk, RawNames) {
    struct Case {
        const char *name;
        int raw, dng;
    } cases[] = {
        {"a.NEF", 1, 0},  {"a.nef", 1, 0},    {"a.NeF", 1, 0},   {"IMG_1.CR3", 1, 0},
        {"x.dng", 1, 1},  {"x.DNG", 1, 1},    {"a.b.RAF", 1, 0}, {".nef", 0, 0},
        {"nef", 0, 0},    {"a.nef.txt", 0, 0}, {"a.", 0, 0},      {"a.jpg", 0, 0},
        {"a.NEFF", 0, 0}, {"a.ne", 0, 0},     {"a.3FR", 1, 0},   {"a.x3f", 1, 0},
    };
    for (const auto &c : cases) {
        int dng = -1;
        EXPECT_EQ(raw_name_matches(c.name, &dng), c.raw) << c.name;
        EXPECT_EQ(dng, c.dng) << c.name;
    }
    for (const char *const *e = raw_extensions; *e; e++)
        for (const char *p = *e; *p; p++) EXPECT_FALSE(*p >= 'A' && *p <= 'Z') << *e;
}

TEST(CliWalk, TakesRawFilesInNameOrderAndLeavesTheRest) {
    TempDir t;
    make_tree(t);
    const std::string r = t.file("r");
    // Bytes decide the order (upper case first), a subfolder goes where its
    // name falls; a file named on the command line is taken as it is.
    EXPECT_EQ(walk_all({r, t.file("r/notes.txt")}, true),
              (std::vector<std::string>{"F " + r + "/B.CR2", "F " + r + "/Z/z.ORF",
                                        "F " + r + "/a.NEF", "F " + r + "/c.Nef",
                                        "F " + r + "/sub/d.nef", "F " + r + "/sub/deeper/e.DNG",
                                        "F " + t.file("r/notes.txt")}));
    // A folder argument ending in "/" gives no doubled slash; a link named
    // as the argument is followed, and a folder met again is not walked again.
    ASSERT_EQ(symlink("r/sub", t.file("to-sub").c_str()), 0);
    EXPECT_EQ(walk_all({t.file("to-sub/"), t.file("r/sub")}, true),
              (std::vector<std::string>{"F " + t.file("to-sub/d.nef"),
                                        "F " + t.file("to-sub/deeper/e.DNG")}));
    // Without -r a folder is a file like any other, for the conversion to refuse.
    EXPECT_EQ(walk_all({r, t.file("r/a.NEF")}, false),
              (std::vector<std::string>{"F " + r, "F " + t.file("r/a.NEF")}));
}

TEST(CliWalk, MirrorsUnderTheOutputFolderAndNeverEntersIt) {
    TempDir t;
    make_tree(t);
    const std::string r = t.file("r"), out = t.file("r/sub/dngs");
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    put(out + "/y.NEF");
    EXPECT_EQ(walk_all({t.file("r/sub"), t.file("r/a.NEF")}, true, out.c_str()),
              (std::vector<std::string>{
                  "F " + r + "/sub/d.nef -> " + out + " (" + out + "|)",
                  "F " + r + "/sub/deeper/e.DNG -> " + out + "/deeper (" + out + "|deeper)",
                  "F " + t.file("r/a.NEF") + " -> " + out}));
}

TEST(CliWalk, AFolderThatCannotBeReadIsReportedWithNothingOfIt) {
    TempDir t;
    make_tree(t);
    const std::string r = t.file("r");
    for (int after : {-1, 0, 1}) {  // not opened; no entry read; one entry read
        fail_folder(t.file("r/sub"), after);
        EXPECT_EQ(walk_all({r}, true, nullptr, &checked_ops),
                  (std::vector<std::string>{"F " + r + "/B.CR2", "F " + r + "/Z/z.ORF",
                                            "F " + r + "/a.NEF", "F " + r + "/c.Nef",
                                            "U " + r + "/sub"}))
            << after;
    }
    // The folder argument itself.
    fail_folder(r, -1);
    EXPECT_EQ(walk_all({r, t.file("r/a.NEF")}, true, nullptr, &checked_ops),
              (std::vector<std::string>{"U " + r, "F " + t.file("r/a.NEF")}));
    fail_folder("", -1);
}

TEST(CliWalk, KalvenorsOwnDngsAreKnownByTheirSoftware) {
    struct Case {
        std::string software;
        bool big;
        int ours;
    } cases[] = {
        {"kalvenor 1.0d3", true, 1}, {"Kalvenor 1.0d3", false, 1}, {"KALVENOR 2", true, 1},
        {"kalvenor", true, 0},       {"kalvenorx 1", false, 0},    {"Adobe DNG Converter", true, 0},
        {"", false, 0},              {"k", false, 0},
    };
    for (const auto &c : cases) {
        std::string bytes = dng_by(c.software, c.big);
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(own_dng_bytes((const unsigned char *)bytes.data(), bytes.size()), c.ours)
            << c.software;
    }
    // What kalvenor itself writes.
    TempDir t;
    ASSERT_TRUE(write_file(t.file("in.dng"), dng_by("")));
    char message[512];
    ASSERT_EQ(kalvenor_convert(t.file("in.dng").c_str(), t.file("out.dng").c_str(), message,
                               sizeof message),
              0)
        << message;
    expect_dng_of_source(t.file("out.dng"), t.file("in.dng"));
    EXPECT_EQ(own_dng_file(t.file("out.dng").c_str()), 1);
    EXPECT_EQ(own_dng_file(t.file("in.dng").c_str()), 0);
    EXPECT_EQ(own_dng_file(t.file("absent.dng").c_str()), 0);
    ASSERT_EQ(symlink("out.dng", t.file("link.dng").c_str()), 0);
    EXPECT_EQ(own_dng_file(t.file("link.dng").c_str()), 0);  // a link is not followed
    ASSERT_EQ(mkfifo(t.file("fifo.dng").c_str(), 0644), 0);
    EXPECT_EQ(own_dng_file(t.file("fifo.dng").c_str()), 0);  // and nothing blocks

    // Every cut of the file and every damaged byte of its first directory:
    // never read beyond what was given (ASan watches), and a cut that loses
    // the Software value is not ours.
    const std::string full = read_file(t.file("out.dng"));
    std::vector<unsigned char> head(full.begin(), full.begin() + (long)std::min<size_t>(full.size(), 4096));
    size_t needed = 0;
    for (size_t n = 0; n <= head.size(); n++) {
        std::vector<unsigned char> cut(head.begin(), head.begin() + (long)n);
        int ours = own_dng_bytes(cut.empty() ? nullptr : cut.data(), n);
        if (ours && !needed) needed = n;
        if (needed) {
            EXPECT_EQ(ours, 1) << n;
        }
    }
    EXPECT_GT(needed, 8u);
    uint32_t state = 12345;
    for (int i = 0; i < 20000; i++) {
        std::vector<unsigned char> bad = head;
        state = state * 1103515245u + 12345u;
        size_t at = (state >> 8) % 512;
        bad[at] = (unsigned char)(state >> 24);
        own_dng_bytes(bad.data(), bad.size());
    }
}

TEST(CliWalk, MirroredFoldersAreMadeOfRealFoldersOnly) {
    TempDir t;
    EXPECT_EQ(folders_make(t.path().c_str(), ""), 0);
    EXPECT_EQ(folders_make(t.path().c_str(), "a/b/c"), 0);
    EXPECT_EQ(folders_make(t.path().c_str(), "a/b/c"), 0);  // there already
    struct stat st;
    EXPECT_EQ(stat(t.file("a/b/c").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    put(t.file("a/file"));
    EXPECT_EQ(folders_make(t.path().c_str(), "a/file/x"), -1);
    EXPECT_EQ(errno, ENOTDIR);
    ASSERT_EQ(mkdir(t.file("elsewhere").c_str(), 0755), 0);
    ASSERT_EQ(symlink("../elsewhere", t.file("a/link").c_str()), 0);
    EXPECT_EQ(folders_make(t.path().c_str(), "a/link/x"), -1);
    EXPECT_TRUE(list_dir(t.file("elsewhere")).empty());
    EXPECT_EQ(folders_make(t.file("absent").c_str(), "x"), -1);
    EXPECT_EQ(errno, ENOENT);
}
