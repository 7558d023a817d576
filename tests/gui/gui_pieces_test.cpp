// The window's pieces without a window: texts and language, the command
// lines it starts, its settings, the add dialog's filter, the loading of
// thumbnails, and the status reader on what the command really prints.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QImage>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSet>
#include <atomic>
#include <random>

#include "captured_stream.h"
#include "cli/raw_names.h"
#include "cli/status.h"
#include "gui/add_walk.h"
#include "kalvenor.h"
#include "dng_fixture.h"
#include "gui/command_args.h"
#include "gui/gui_settings.h"
#include "gui/gui_text.h"
#include "gui/raw_filter.h"
#include "protocol/raw_extensions.h"
#include "protocol/status_reader.h"
#include "gui/thumbnail_queue.h"
#include "gui_support.h"
#include "test_env.h"

// Checks the pieces at two levels. Texts, argument lists, settings and the filter are compared
// directly with expected values, while the argument, thumbnail and status tests also run the real
// command on files in a temporary folder and feed what it produces back into the window's code.
// Tests that need a sample picture skip themselves when it is not available. The library's
// language and Qt's logging rules are shared by the whole process, so the tests that change them
// set them back at their end.
TEST(GuiText, EveryTextInBothLanguagesWithTheSamePlaceholders) {
    QRegularExpression placeholder("%[0-9]");
    for (int i = 0; i < T_COUNT; i++) {
        QString en = QString::fromUtf8(gui_text((GuiText)i, 1));
        QString ja = QString::fromUtf8(gui_text((GuiText)i, 0));
        EXPECT_FALSE(en.isEmpty()) << i;
        EXPECT_FALSE(ja.isEmpty()) << i;
        // Sets, because a translation may put the placeholders in another order or repeat one;
        // only a placeholder missing from one language is an error. With "%1 of %2" in one and
        // "%2: %1" in the other, both sets are {%1, %2}.
        QSet<QString> pe, pj;
        for (auto m = placeholder.globalMatch(en); m.hasNext();) pe.insert(m.next().captured());
        for (auto m = placeholder.globalMatch(ja); m.hasNext();) pj.insert(m.next().captured());
        EXPECT_EQ(pe, pj) << en.toStdString() << " / " << ja.toStdString();
    }
}

// The variables count in the order LC_ALL, LC_MESSAGES, LANG, and the first non-empty one settles
// it without a look at the rest. English is the result when none is set and for a value that is
// not Japanese: "ja" alone is enough for Japanese, "jp" is not.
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
    // Each list ends with "--", so that a file name appended after it is never read as an option,
    // even when it begins with a dash.
    EXPECT_EQ(identify_arguments(true), QStringList({"-l", "en", "-i", "--"}));
    EXPECT_EQ(identify_arguments(false), QStringList({"-l", "ja", "-i", "--"}));
    ConvertSettings s;
    // Default settings: verification is on and gives -v, while the switches that are off leave no
    // trace in the list, and without to_folder there is no -o.
    EXPECT_EQ(convert_arguments(s, true),
              QStringList({"-l", "en", "-P", "-p", "normal", "-j", "1", "-v", "-s", "small", "--"}));
    // Every switch is now turned the other way, so -v must vanish and -o, -n, -c, -e and -m cfa
    // must appear. A job count of 0 is passed on as it is, not dropped as if unset.
    s.to_folder = true;
    s.folder = "/out/-dir";
    s.share = "gentle";
    s.plain = s.compress = s.embed = s.mosaic = true;
    s.verify = false;
    s.preview = "full";
    s.jobs = 0;
    EXPECT_EQ(convert_arguments(s, false),
              QStringList({"-l", "ja", "-P", "-p", "gentle", "-j", "0", "-o", "/out/-dir", "-n",
                           "-c", "-e", "-m", "cfa", "-s", "full", "--"}));
    // An empty folder means no -o at all, rather than -o with an empty argument.
    EXPECT_EQ(walk_arguments(true, ""), QStringList({"-l", "en", "-i", "-r", "--"}));
    EXPECT_EQ(walk_arguments(false, "/o"), QStringList({"-l", "ja", "-i", "-r", "-o", "/o", "--"}));
    EXPECT_EQ(thumbnail_arguments(true, "/c/t"),
              QStringList({"-l", "en", "-p", "normal", "-j", "2", "-t", "/c/t", "--"}));
    // Every one of them is a command line the command accepts.
    TempDir dir;
    FixtureSpec spec;
    ASSERT_TRUE(fixture_write(dir.file("a.dng"), spec));
    // The made-up output folder is replaced by a real one, since these lists are now run. The
    // other settings stay as changed above, so the command also has to accept "-j 0", "cfa" and
    // "full".
    s.folder = QString::fromStdString(dir.path());
    for (const QStringList &args :
         {convert_arguments(s, true), walk_arguments(true, s.folder),
          thumbnail_arguments(true, s.folder)}) {
        std::vector<std::string> argv = {kalvenor_bin()};
        for (const QString &a : args) argv.push_back(a.toStdString());
        argv.push_back(dir.file("a.dng"));
        RunResult r = run_command(argv);
        EXPECT_EQ(r.exit_code, 0) << args.join(' ').toStdString() << "\n" << r.out << r.err;
    }
}

TEST(CommandArgs, LongListsAreCutIntoRunsInOrder) {
    QStringList files;
    for (int i = 0; i < 25; i++) files << QString("/p/%1.NEF").arg(i, 4, 10, QChar('0'));
    // Each name is 12 bytes with its terminator.
    struct Case {
        int max_files;
        // A total equal to the limit still fits: 36 bytes hold three names of 12, so 25 files make
        // eight runs of 3 and one of 1.
        qsizetype max_bytes;
        // The expected length of each run. Where both limits apply the tighter one decides: with 2
        // files and 36 bytes the third name would fit by size, but the runs are twelve pairs and a
        // single.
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
        // The sizes alone would not show a file that was swapped, repeated or replaced; the runs
        // joined together must give back the original list.
        EXPECT_EQ(joined, files);
    }
    // No files means no runs, not one run with an empty list, which would start the command for
    // nothing.
    EXPECT_TRUE(chunk_files({}, 10, 100).isEmpty());
}

TEST(GuiSettings, RememberedAndDefaultedWhenUnknown) {
    TempDir dir;
    {
        // The folder is new, so this first load finds nothing stored and shows the defaults.
        auto store = settings_in(dir.path());
        GuiSettings d = settings_load(*store);
        EXPECT_FALSE(d.convert.to_folder);
        EXPECT_EQ(d.convert.share, "normal");
        EXPECT_FALSE(d.convert.plain);
        EXPECT_FALSE(d.convert.compress);
        EXPECT_FALSE(d.convert.embed);
        EXPECT_FALSE(d.convert.mosaic);
        EXPECT_TRUE(d.convert.verify);
        EXPECT_EQ(d.convert.preview, "small");
        EXPECT_EQ(d.convert.jobs, 1);
        EXPECT_EQ(d.language, "auto");
        // The values saved here differ from the defaults asserted above, so a setting that is not
        // written or not read back shows up as its default in the next block.
        GuiSettings s;
        s.convert.to_folder = true;
        s.convert.folder = QString::fromUtf8("/写真/out");
        s.convert.share = "fast";
        s.convert.plain = true;
        s.convert.compress = s.convert.embed = s.convert.mosaic = true;
        s.convert.verify = false;
        s.convert.preview = "medium";
        s.convert.jobs = 0;
        s.language = "ja";
        s.last_folder = "/media/card";
        settings_save(*store, s);
    }
    {
        // A new store on the same folder, opened after the first has gone out of scope: the values
        // must come from what was stored, not from the earlier object.
        auto store = settings_in(dir.path());
        GuiSettings s = settings_load(*store);
        EXPECT_TRUE(s.convert.to_folder);
        EXPECT_EQ(s.convert.folder, QString::fromUtf8("/写真/out"));
        EXPECT_EQ(s.convert.share, "fast");
        EXPECT_TRUE(s.convert.plain);
        EXPECT_TRUE(s.convert.compress);
        EXPECT_TRUE(s.convert.embed);
        EXPECT_TRUE(s.convert.mosaic);
        EXPECT_FALSE(s.convert.verify);
        EXPECT_EQ(s.convert.preview, "medium");
        // 0 is a valid job count and must survive, although the fallback for a bad one is 1.
        EXPECT_EQ(s.convert.jobs, 0);
        EXPECT_EQ(s.language, "ja");
        EXPECT_EQ(s.last_folder, "/media/card");
    }
    // Values no window wrote fall back to their defaults.
    for (const char *jobs : {"-1", "257", "two", ""}) {
        auto store = settings_in(dir.path());
        // Written past settings_save, over the values of the block above. As "fast", "medium" and
        // "ja" were stored there, a key that settings_load does not read would show up here as the
        // old value instead of the default.
        store->setValue("convert/share", "turbo");
        store->setValue("convert/preview", "huge");
        store->setValue("convert/jobs", jobs);
        store->setValue("ui/language", "fr");
        GuiSettings s = settings_load(*store);
        EXPECT_EQ(s.convert.share, "normal");
        EXPECT_EQ(s.convert.preview, "small");
        EXPECT_EQ(s.convert.jobs, 1) << jobs;
        EXPECT_EQ(s.language, "auto");
    }
}

// The dialog's filter must offer what the command's walk takes, no more.
TEST(RawFilter, TheCommandsExtensions) {
    std::vector<std::string> cli;
    // The list ends with a null pointer instead of carrying a length.
    for (const char *const *e = raw_extensions; *e; e++) cli.push_back(*e);
    QStringList patterns = raw_filter_patterns().split(' ');
    // Two patterns for each extension, lower and upper case. The exact number is what rules out
    // extra patterns; the loop below only finds the expected ones.
    EXPECT_EQ(patterns.size(), 2 * (int)cli.size());
    EXPECT_TRUE(patterns.contains("*.nef") && patterns.contains("*.NEF"));
    for (const std::string &e : cli) {
        int ext_dng = 0;
        EXPECT_TRUE(raw_name_matches(("a." + e).c_str(), &ext_dng)) << e;
        EXPECT_TRUE(patterns.contains(QString::fromStdString("*." + e).toUpper())) << e;
    }
}

// A folder the command could not read is told from a file by the line's
// kind, whatever the language: the walk runs -i, where only such a folder
// gets an NG line.
TEST(AddWalk, KnowsTheCommandsUnreadableFolderLine) {
    for (int english : {1, 0}) {
        kalvenor_set_english(english);
        std::string out = captured([](FILE *f) {
            print_unreadable_folder_line(f, "/card/DCIM");
            // An ID line stays an ID line even when its text reports an error. Only the kind may
            // tell the folder from the file, as the message changes with the language.
            print_id_line(f, "/card/a.NEF", "Cannot read the file");
        });
        StatusReader reader;
        std::vector<StatusLine> lines;
        status_reader_feed(&reader, out.data(), out.size(), &lines);
        ASSERT_EQ(lines.size(), 2u) << out;
        EXPECT_EQ(lines[0].kind, STATUS_NG);
        EXPECT_EQ(lines[0].path, "/card/DCIM");
        EXPECT_EQ(lines[1].kind, STATUS_ID);
    }
    // The language is library-wide, so it is set back to English for the tests that follow.
    kalvenor_set_english(1);
}

TEST(ThumbsLoad, ScaledToFitAndRemovedOnceRead) {
    TempDir dir;
    std::string dng = copy_sample(dir.path(), "hb_RAW_NIKON_D1.NEF");
    if (dng.empty()) GTEST_SKIP() << "sample not available";
    std::string thumbs = dir.file("thumbs");
    ASSERT_EQ(mkdir(thumbs.c_str(), 0755), 0);
    RunResult r = run_command({kalvenor_bin(), "-t", thumbs, dng});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::string jpeg = thumbs + "/hb_RAW_NIKON_D1.jpg";
    // Read before thumbs_load runs, which removes the file; its size is needed for the expected
    // result below.
    QImage full(QString::fromStdString(jpeg));
    ASSERT_FALSE(full.isNull());
    // Begins with a JPEG's first two bytes, so a look at the start of the file is not enough to
    // reject it.
    ASSERT_TRUE(write_file(thumbs + "/bad.jpg", "\xff\xd8 not a JPEG"));

    QList<QPair<QByteArray, QString>> files = {
        {"a", QString::fromStdString(jpeg)},
        {"b", QString::fromStdString(thumbs + "/bad.jpg")},
        {"c", QString::fromStdString(thumbs + "/missing.jpg")},
    };
    // Every request gets an answer in its place, with a null image for a damaged or missing file,
    // so the caller can match results by position or by arg.
    QList<LoadedThumb> got = thumbs_load(files, QSize(144, 96));
    ASSERT_EQ(got.size(), 3);
    EXPECT_EQ(got[0].arg, "a");
    // The larger side ratio decides and nothing is cropped: a picture of 256 by 128 would become
    // 144 by 72.
    QSize expect = full.size().scaled(QSize(144, 96), Qt::KeepAspectRatio);
    EXPECT_EQ(got[0].image.size(), expect);
    EXPECT_TRUE(got[1].image.isNull());
    EXPECT_TRUE(got[2].image.isNull());
    // The damaged file is removed as well as the good one, and the missing one is no obstacle.
    EXPECT_TRUE(list_dir(thumbs).empty());
}

// Whatever lies in the cache folder, cut short or with bytes changed, the
// loader never reads past it, never gives more than it was asked for, and
// always removes the file.
TEST(ThumbsLoad, DamagedFilesNeverBreakIt) {
    TempDir dir;
    std::string nef = copy_sample(dir.path(), "hb_RAW_NIKON_D1.NEF");
    if (nef.empty()) GTEST_SKIP() << "sample not available";
    RunResult r = run_command({kalvenor_bin(), "-t", dir.path(), nef});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::string jpeg = read_file(dir.file("hb_RAW_NIKON_D1.jpg"));
    ASSERT_GT(jpeg.size(), 1000u);
    // The intact thumbnail must go, or the search for left-over .jpg names at the end would find
    // it.
    ASSERT_EQ(unlink(dir.file("hb_RAW_NIKON_D1.jpg").c_str()), 0);
    QLoggingCategory::setFilterRules("qt.gui.imageio.jpeg=false");
    // A fixed seed, so each run of the test damages the files in the same way and a failure can be
    // repeated.
    std::mt19937 rng(13);
    QList<QPair<QByteArray, QString>> files;
    for (int i = 0; i < 120; i++) {
        std::string bytes = jpeg;
        if (i < 60) {
            // Cut at even steps: i = 0 gives an empty file, i = 30 half of the thumbnail and i =
            // 59 all but its last sixtieth.
            bytes.resize(jpeg.size() * i / 60);
        } else {
            // Between 1 and 8 draws: i = 64 makes one, i = 71 eight. The length stays whole, so
            // the damage lies inside the data rather than at its end.
            for (int k = 0; k < 1 + i % 8; k++) bytes[rng() % bytes.size()] = (char)rng();
        }
        std::string path = dir.file("t" + std::to_string(i) + ".jpg");
        ASSERT_TRUE(write_file(path, bytes));
        files.append({QByteArray::number(i), QString::fromStdString(path)});
    }
    QList<LoadedThumb> got = thumbs_load(files, QSize(144, 96));
    ASSERT_EQ(got.size(), files.size());
    for (const LoadedThumb &t : got) {
        // A null image has width and height 0 and passes. A damaged file may load or fail; it may
        // only not exceed the size asked for.
        EXPECT_LE(t.image.width(), 144) << t.arg.toStdString();
        EXPECT_LE(t.image.height(), 96) << t.arg.toStdString();
    }
    for (const std::string &n : list_dir(dir.path()))
        EXPECT_EQ(n.find(".jpg"), std::string::npos) << n << " left behind";
    QLoggingCategory::setFilterRules(QString());
}

// Every line the command prints, in each of its modes, reads as a known
// line: a new field or type would otherwise show as "no result".
TEST(StatusReader, ReadsEveryLineOfEveryMode) {
    TempDir dir;
    std::string in = dir.file("in"), out = dir.file("out"), thumbs = dir.file("thumbs");
    // The order matters: mkdir makes one level at a time, so "in" has to come before "in/sub".
    for (const std::string &d : {in, in + "/sub", out, thumbs}) ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
    std::string nef = copy_sample(in, "hb_RAW_NIKON_D1.NEF");
    std::string stub = copy_sample(in + "/sub", "mdx_Issue 247-1.nef");
    if (nef.empty() || stub.empty()) GTEST_SKIP() << "samples not available";
    FixtureSpec spec;
    // A tab also separates the fields of a status line, and the name holds a backslash too, so
    // this file shows whether names are escaped when printed and restored when read.
    ASSERT_TRUE(fixture_write(in + "/sub/tab\tand\\.dng", spec));
    ASSERT_TRUE(write_file(in + "/notes.NEF", "not raw"));
    const std::string k = kalvenor_bin();
    // The modes build on each other and must stay in this order: extraction works on the DNGs that
    // the convert mode wrote to out with their originals embedded by -e. Its failing file is the
    // NEF, which is not a DNG.
    struct Mode {
        const char *name;
        std::vector<std::string> argv;
        std::vector<StatusKind> kinds;  // each must appear
    } modes[] = {
        {"identify", {k, "-i", "-r", in}, {STATUS_ID}},
        {"convert",
         {k, "-P", "-c", "-e", "-v", "-s", "medium", "-j", "2", "-r", "-o", out, in},
         {STATUS_START, STATUS_PROG, STATUS_OK, STATUS_NG}},
        {"thumbnails", {k, "-P", "-j", "2", "-r", "-t", thumbs, in},
         {STATUS_START, STATUS_PROG, STATUS_OK, STATUS_NG}},
        {"extract", {k, "-P", "-x", "-r", "-o", thumbs, out, nef},
         {STATUS_START, STATUS_PROG, STATUS_OK, STATUS_NG}},
    };
    for (const Mode &m : modes) {
        SCOPED_TRACE(m.name);
        for (const char *lang : {"en", "ja"}) {
            std::vector<std::string> argv = m.argv;
            // Inserted right after the program's name, ahead of the mode's own options and paths.
            argv.insert(argv.begin() + 1, {"-l", lang});
            RunResult r = run_command(argv);
            EXPECT_EQ(r.exit_code, 2) << r.out << r.err;  // each mode has its failing file
            StatusReader reader;
            std::vector<StatusLine> lines;
            status_reader_feed(&reader, r.out.data(), r.out.size(), &lines);
            EXPECT_EQ(status_reader_finish(&reader), 0);
            EXPECT_EQ(reader.dropped, 0) << r.out;
            // Each line ends in one newline, so equal numbers mean that the reader neither skipped
            // a line nor split one.
            size_t count = (size_t)std::count(r.out.begin(), r.out.end(), '\n');
            EXPECT_EQ(lines.size(), count) << r.out;
            // Presence is enough here, since the number of progress lines is not fixed.
            for (StatusKind want : m.kinds)
                EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                        [&](const StatusLine &l) { return l.kind == want; }))
                    << want << "\n" << r.out;
            // Paths come back as the files' own names.
            for (const StatusLine &l : lines) {
                if (l.path.find("tab") == std::string::npos) continue;
                // The name's first 8 characters are "tab", a tab, "and" and a backslash. The
                // comparison stops before the extension, so it holds for any file named after this
                // one.
                EXPECT_EQ(l.path.substr(l.path.rfind('/') + 1).substr(0, 8), "tab\tand\\");
            }
        }
    }
}


