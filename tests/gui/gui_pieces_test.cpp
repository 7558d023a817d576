// The window's pieces without a window: texts and language, the command
// lines it starts, its settings, the folder walk and the recognition of
// kalvenor's own DNG files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <atomic>
#include <random>

#include "dng_fixture.h"
#include "gui/command_args.h"
#include "gui/folder_walk.h"
#include "gui/gui_settings.h"
#include "gui/gui_text.h"
#include "gui/own_dng.h"
#include "gui/raw_names.h"
#include "gui_support.h"
#include "test_env.h"

TEST(GuiText, EveryTextInBothLanguagesWithTheSamePlaceholders) {
    QRegularExpression placeholder("%[0-9]");
    for (int i = 0; i < T_COUNT; i++) {
        QString en = QString::fromUtf8(gui_text((GuiText)i, 1));
        QString ja = QString::fromUtf8(gui_text((GuiText)i, 0));
        EXPECT_FALSE(en.isEmpty()) << i;
        EXPECT_FALSE(ja.isEmpty()) << i;
        QSet<QString> pe, pj;
        for (auto m = placeholder.globalMatch(en); m.hasNext();) pe.insert(m.next().captured());
        for (auto m = placeholder.globalMatch(ja); m.hasNext();) pj.insert(m.next().captured());
        EXPECT_EQ(pe, pj) << en.toStdString() << " / " << ja.toStdString();
    }
}

TEST(GuiText, LanguageFollowsTheCommandsRule) {
    struct Case {
        const char *lc_all, *lc_messages, *lang;
        int english;
    } cases[] = {
        {nullptr, nullptr, nullptr, 1},
        {nullptr, nullptr, "ja_JP.UTF-8", 0},
        {"", nullptr, "ja_JP.UTF-8", 0},       // empty counts as unset
        {"C", nullptr, "ja_JP.UTF-8", 1},      // the first one set decides
        {nullptr, "ja_JP.UTF-8", "en_US.UTF-8", 0},
        {"en_GB.UTF-8", "ja_JP", "ja_JP", 1},
        {nullptr, nullptr, "jp", 1},
        {nullptr, nullptr, "ja", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(gui_language_from_env(c.lc_all, c.lc_messages, c.lang), c.english)
            << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_messages ? c.lc_messages : "-") << " "
            << (c.lang ? c.lang : "-");
    EXPECT_EQ(gui_english_for("en"), 1);
    EXPECT_EQ(gui_english_for("ja"), 0);
}

TEST(CommandArgs, OptionsOfEachRun) {
    EXPECT_EQ(identify_arguments(true), QStringList({"-l", "en", "-i", "--"}));
    EXPECT_EQ(identify_arguments(false), QStringList({"-l", "ja", "-i", "--"}));
    ConvertSettings s;
    EXPECT_EQ(convert_arguments(s, true), QStringList({"-l", "en", "-P", "-p", "normal", "--"}));
    s.to_folder = true;
    s.folder = "/out/-dir";
    s.share = "gentle";
    s.plain = true;
    EXPECT_EQ(convert_arguments(s, false),
              QStringList({"-l", "ja", "-P", "-p", "gentle", "-o", "/out/-dir", "-n", "--"}));
}

TEST(CommandArgs, LongListsAreCutIntoRunsInOrder) {
    QStringList files;
    for (int i = 0; i < 25; i++) files << QString("/p/%1.NEF").arg(i, 4, 10, QChar('0'));
    // Each name is 12 bytes with its terminator.
    struct Case {
        int max_files;
        qsizetype max_bytes;
        QList<int> sizes;
    } cases[] = {
        {100, 1 << 20, {25}},
        {10, 1 << 20, {10, 10, 5}},
        {100, 36, {3, 3, 3, 3, 3, 3, 3, 3, 1}},
        {2, 36, {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1}},
        {100, 5, QList<int>(25, 1)},  // a name larger than the limit still gets its run
    };
    for (const Case &c : cases) {
        QList<QStringList> runs = chunk_files(files, c.max_files, c.max_bytes);
        QList<int> sizes;
        QStringList joined;
        for (const QStringList &r : runs) {
            sizes << r.size();
            joined += r;
        }
        EXPECT_EQ(sizes, c.sizes) << c.max_files << " " << c.max_bytes;
        EXPECT_EQ(joined, files);
    }
    EXPECT_TRUE(chunk_files({}, 10, 100).isEmpty());
}

TEST(GuiSettings, RememberedAndDefaultedWhenUnknown) {
    TempDir dir;
    {
        auto store = settings_in(dir.path());
        GuiSettings d = settings_load(*store);
        EXPECT_FALSE(d.convert.to_folder);
        EXPECT_EQ(d.convert.share, "normal");
        EXPECT_FALSE(d.convert.plain);
        EXPECT_EQ(d.language, "auto");
        GuiSettings s;
        s.convert.to_folder = true;
        s.convert.folder = QString::fromUtf8("/写真/out");
        s.convert.share = "fast";
        s.convert.plain = true;
        s.language = "ja";
        s.last_folder = "/media/card";
        settings_save(*store, s);
    }
    {
        auto store = settings_in(dir.path());
        GuiSettings s = settings_load(*store);
        EXPECT_TRUE(s.convert.to_folder);
        EXPECT_EQ(s.convert.folder, QString::fromUtf8("/写真/out"));
        EXPECT_EQ(s.convert.share, "fast");
        EXPECT_TRUE(s.convert.plain);
        EXPECT_EQ(s.language, "ja");
        EXPECT_EQ(s.last_folder, "/media/card");
        store->setValue("convert/share", "turbo");
        store->setValue("ui/language", "fr");
    }
    auto store = settings_in(dir.path());
    GuiSettings s = settings_load(*store);
    EXPECT_EQ(s.convert.share, "normal");
    EXPECT_EQ(s.language, "auto");
}

TEST(RawNames, ExtensionsInAnyCase) {
    struct Case {
        const char *name;
        int raw;
    } cases[] = {
        {"IMG_0001.CR2", 1}, {"img_0001.cr2", 1}, {"DSC_1.NeF", 1}, {"a.dng", 1},
        {"a.DNG", 1},        {"x.3fr", 1},        {"P1.RW2", 1},    {"a.b.orf", 1},
        {"a.jpg", 0},        {"a.CR2.jpg", 0},    {"a.xmp", 0},     {"CR2", 0},
        {".cr2", 0},         {"a.", 0},           {"a.cr", 0},      {"a.cr22", 0},
        {"a.dng.kalvenor-part", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(raw_name_matches(c.name), c.raw) << c.name;
}

namespace {

// A DNG whose first directory names the given Software.
std::string dng_with_software(const std::string &software, bool big_endian) {
    FixtureSpec spec;
    spec.width = 16;
    spec.height = 8;
    spec.big_endian = big_endian;
    FixtureTag t;
    t.tag = 305;
    t.type = 2;
    t.bytes = software + std::string(1, '\0');
    spec.ifd0_extra.push_back(t);
    return fixture_dng_bytes(spec);
}

bool own(const std::string &bytes) {
    return own_dng_bytes((const unsigned char *)bytes.data(), bytes.size()) == 1;
}

}  // namespace

TEST(OwnDng, RecognisedByItsSoftwareOnly) {
    for (bool big : {true, false}) {
        SCOPED_TRACE(big ? "MM" : "II");
        EXPECT_TRUE(own(dng_with_software("Kalvenor 1.0d3", big)));
        EXPECT_TRUE(own(dng_with_software("Kalvenor 2.1", big)));
        EXPECT_FALSE(own(dng_with_software("Adobe DNG Converter 15.0", big)));
        EXPECT_FALSE(own(dng_with_software("Kalvenor", big)));
        EXPECT_TRUE(own(dng_with_software("kalvenor 1.0", big)));  // as written today
        EXPECT_FALSE(own(dng_with_software("", big)));
    }
    EXPECT_FALSE(own(""));
    EXPECT_FALSE(own("MM\0*"));
    EXPECT_FALSE(own(std::string("GIF89a\0\0\0\0", 10)));
}

TEST(OwnDng, CutOrDamagedFilesNeverReadPastTheirBytes) {
    std::string good = dng_with_software("Kalvenor 1.0d3", true);
    // Every prefix: an answer, never a read beyond it (ASan watches).
    int yes = 0;
    for (size_t n = 0; n <= std::min<size_t>(good.size(), 4096); n++) {
        std::vector<unsigned char> copy(good.begin(), good.begin() + n);
        yes += own_dng_bytes(copy.data(), copy.size());
    }
    EXPECT_GT(yes, 0);
    std::mt19937 rng(3);
    for (int round = 0; round < 2000; round++) {
        std::string bad = good.substr(0, 600);
        for (int k = 0; k < 4; k++) bad[8 + rng() % (bad.size() - 8)] = (char)(rng() % 256);
        std::vector<unsigned char> copy(bad.begin(), bad.end());
        own_dng_bytes(copy.data(), copy.size());
    }
    TempDir dir;
    ASSERT_TRUE(write_file(dir.file("mine.dng"), good));
    EXPECT_EQ(own_dng_file(dir.file("mine.dng").c_str()), 1);
    EXPECT_EQ(own_dng_file(dir.file("missing.dng").c_str()), 0);
    EXPECT_EQ(own_dng_file(dir.path().c_str()), 0);  // a folder
}

namespace {

void mkdir_p(const std::string &p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0) << p; }

std::vector<std::string> relative(const WalkResult &r, const std::string &root) {
    std::vector<std::string> out;
    for (const std::string &f : r.files)
        out.push_back(f.compare(0, root.size(), root) == 0 ? f.substr(root.size() + 1) : f);
    return out;
}

}  // namespace

TEST(FolderWalk, WalksAsTheCommandWill) {
    TempDir dir;
    std::string t = dir.file("tree");
    mkdir_p(t);
    mkdir_p(t + "/b");
    mkdir_p(t + "/b/c");
    mkdir_p(t + "/.hidden");
    mkdir_p(t + "/out");
    mkdir_p(t + "/Z");
    std::string raw = "x";
    for (const char *f : {"a.NEF", "B.cr2", "b/c/deep.ORF", "b/1.raf", "b/notes.txt", "b/.dot.NEF",
                          ".hidden/h.NEF", "out/o.NEF", "Z/z.Rw2", "a.jpg", "c.dng"})
        ASSERT_TRUE(write_file(t + "/" + f, raw));
    ASSERT_TRUE(write_file(t + "/mine.dng", dng_with_software("Kalvenor 1.0d3", true)));
    ASSERT_EQ(symlink("a.NEF", (t + "/link.NEF").c_str()), 0);
    ASSERT_EQ(symlink(".", (t + "/b/loop").c_str()), 0);
    ASSERT_EQ(symlink(dir.path().c_str(), (t + "/up").c_str()), 0);
    ASSERT_EQ(mkfifo((t + "/fifo.NEF").c_str(), 0644), 0);

    WalkRequest req;
    req.paths = {t};
    req.output_folder = t + "/out";
    WalkResult r = walk_inputs(req);
    // Byte order: upper case before lower case; folders at their place.
    EXPECT_EQ(relative(r, t), std::vector<std::string>({"B.cr2", "Z/z.Rw2", "a.NEF",
                                                        "b/1.raf", "b/c/deep.ORF", "c.dng"}));
    EXPECT_TRUE(r.unreadable.empty());
    EXPECT_FALSE(r.stopped);

    // Without an output folder it is walked as any other.
    req.output_folder.clear();
    std::vector<std::string> all = relative(walk_inputs(req), t);
    EXPECT_NE(std::find(all.begin(), all.end(), "out/o.NEF"), all.end());

    // Files named by the user are taken as they are, in the order given,
    // and a folder given twice is walked once; the output folder named
    // itself is walked.
    req.paths = {t + "/a.jpg", t + "/b/c", t + "/missing.NEF", t + "/b/c", t + "/out"};
    req.output_folder = t + "/out";
    EXPECT_EQ(relative(walk_inputs(req), t),
              std::vector<std::string>({"a.jpg", "b/c/deep.ORF", "missing.NEF", "out/o.NEF"}));

    // A folder reached through a link the user named.
    ASSERT_EQ(symlink((t + "/b").c_str(), dir.file("named").c_str()), 0);
    req.paths = {dir.file("named")};
    req.output_folder.clear();
    std::vector<std::string> via = walk_inputs(req).files;
    EXPECT_EQ(via, std::vector<std::string>({dir.file("named") + "/1.raf",
                                             dir.file("named") + "/c/deep.ORF"}));
}

TEST(FolderWalk, UnreadableFolderIsReportedAndStopEndsTheWalk) {
    TempDir dir;
    std::string t = dir.file("tree");
    mkdir_p(t);
    mkdir_p(t + "/locked");
    ASSERT_TRUE(write_file(t + "/locked/x.NEF", "x"));
    ASSERT_TRUE(write_file(t + "/y.NEF", "x"));
    if (geteuid() != 0) {
        ASSERT_EQ(chmod((t + "/locked").c_str(), 0), 0);
        WalkRequest req;
        req.paths = {t};
        WalkResult r = walk_inputs(req);
        chmod((t + "/locked").c_str(), 0755);
        EXPECT_EQ(r.files, std::vector<std::string>({t + "/y.NEF"}));
        EXPECT_EQ(r.unreadable, std::vector<std::string>({t + "/locked"}));
    }
    std::atomic<bool> stop{true};
    WalkRequest req;
    req.paths = {t, t + "/y.NEF"};
    req.stop = &stop;
    WalkResult r = walk_inputs(req);
    EXPECT_TRUE(r.stopped);
    EXPECT_TRUE(r.files.empty());
}
