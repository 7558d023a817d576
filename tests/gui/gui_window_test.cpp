// The window under Qt's offscreen platform, driving the built command on
// copies of the samples (never the samples themselves), and stand-ins for
// the command where a real one cannot show the case: a command that dies,
// one that says nothing, one whose paths need escaping.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTest>
#include <QUrl>
#include <map>

#include "dng_fixture.h"
#include "dng_readers.h"
#include "gui/file_list.h"
#include "gui/main_window.h"
#include "gui_support.h"
#include "test_env.h"

namespace {

// A window of the tests' own: its settings in a temporary folder, the
// command given, and the folders it was asked to show recorded.
struct Window {
    std::unique_ptr<QSettings> store;
    std::vector<QUrl> opened;
    std::unique_ptr<MainWindow> w;

    Window(const std::string &folder, const std::string &command,
           const std::map<QString, QVariant> &settings = {}) {
        store = settings_in(folder);
        for (const auto &kv : settings) store->setValue(kv.first, kv.second);
        GuiConfig c;
        c.command = QString::fromStdString(command);
        c.store = store.get();
        c.cache = QString::fromStdString(folder + "/cache");
        c.open_url = [this](const QUrl &u) {
            opened.push_back(u);
            return true;
        };
        w = std::make_unique<MainWindow>(c);
        w->show();
    }
    ~Window() {
        if (w && w->converting()) {
            w->cancel();
            wait_until([this] { return !w->converting(); }, 60000);
        }
    }

    FileListModel *model() const { return w->model(); }
    template <class T> T *find(const char *name) const {
        T *c = w->findChild<T *>(name);
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
    void click(const char *name) {
        QPushButton *b = find<QPushButton>(name);
        ASSERT_TRUE(b->isEnabled()) << name;
        QTest::mouseClick(b, Qt::LeftButton);
    }
    int row_of(const std::string &path) const {
        return model()->find(QFile::encodeName(QString::fromStdString(path)));
    }
    const FileRow &row(const std::string &path) const { return model()->row(row_of(path)); }
    bool all_identified() const {
        for (int i = 0; i < model()->size(); i++)
            if (!model()->row(i).identified) return false;
        return model()->size() > 0;
    }
    QString shown(int row, int column) const {
        return model()->data(model()->index(row, column), Qt::DisplayRole).toString();
    }
    // Adds the paths and waits for their rows to be identified.
    void add_and_identify(const QStringList &paths, int rows) {
        w->add_paths(paths);
        ASSERT_TRUE(wait_until([&] { return model()->size() == rows && all_identified(); }))
            << "rows: " << model()->size();
    }
    BatchSummary convert_and_wait() {
        BatchSummary got;
        bool ended = false;
        QMetaObject::Connection c =
            QObject::connect(w.get(), &MainWindow::batch_finished, [&](const BatchSummary &s) {
                got = s;
                ended = true;
            });
        click("convert");
        EXPECT_TRUE(wait_until([&] { return ended; })) << "batch did not end";
        QObject::disconnect(c);
        return got;
    }
};

QStringList qpaths(const std::vector<std::string> &v) {
    QStringList l;
    for (const std::string &s : v) l << QString::fromStdString(s);
    return l;
}

// The command's own identification text of a file.
std::string id_text_of(const std::string &path, const char *lang) {
    RunResult r = run_command({kalvenor_bin(), "-l", lang, "-i", path});
    std::string line = r.out.substr(0, r.out.find('\n'));
    size_t tab = line.find('\t', 3);
    return tab == std::string::npos ? "" : line.substr(tab + 1);
}

std::vector<std::string> names_in(const std::string &folder) { return list_dir(folder); }

// The message of the first NG line of a command's output.
std::string ng_message(const std::string &out) {
    size_t at = out.find("NG\t");
    if (at == std::string::npos) return "";
    std::string line = out.substr(at, out.find('\n', at) - at);
    return line.substr(line.find('\t', 3) + 1);
}

}  // namespace

TEST(GuiWindow, RowsShowTheCommandsIdentification) {
    TempDir dir;
    std::string in = dir.file("in");
    ASSERT_EQ(mkdir(in.c_str(), 0755), 0);
    std::string nef = copy_sample(in, "hb_RAW_NIKON_D1.NEF");
    std::string raf = copy_sample(in, "exiftool_FujiFilm.raf");
    std::string blank = copy_sample(in, "mdx_Issue 247-1.nef");
    std::string dng = copy_sample(dir.path(), "tinydng_colorchart.dng");
    if (nef.empty() || raf.empty() || blank.empty() || dng.empty())
        GTEST_SKIP() << "samples not available";
    ASSERT_TRUE(write_file(in + "/readme.txt", "not raw"));

    for (const char *lang : {"en", "ja"}) {
        SCOPED_TRACE(lang);
        Window win(dir.path(), kalvenor_bin(), {{"ui/language", lang}});
        EXPECT_EQ(win.w->english(), !strcmp(lang, "en"));
        // A folder by the dialog's path, a file by drag and drop.
        win.add_and_identify({QString::fromStdString(in)}, 3);
        QMimeData *mime = new QMimeData;
        mime->setUrls({QUrl::fromLocalFile(QString::fromStdString(dng))});
        QPoint at = win.w->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(win.w.get(), &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent drop(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(win.w.get(), &drop);
        ASSERT_TRUE(wait_until([&] { return win.model()->size() == 4 && win.all_identified(); }));
        delete mime;

        // The folder's files in name order, the dropped file after them.
        EXPECT_EQ(win.row_of(raf), 0);
        EXPECT_EQ(win.row_of(nef), 1);
        EXPECT_EQ(win.row_of(blank), 2);
        EXPECT_EQ(win.row_of(dng), 3);
        for (const std::string &p : {nef, raf, blank, dng}) {
            SCOPED_TRACE(p);
            int r = win.row_of(p);
            EXPECT_EQ(win.shown(r, FileListModel::COL_FILE).toStdString(),
                      p.substr(p.rfind('/') + 1));
            EXPECT_EQ(win.shown(r, FileListModel::COL_CAMERA).toStdString(), id_text_of(p, lang));
            EXPECT_EQ(win.row(p).state, RowState::Pending);
        }
        EXPECT_NE(win.row(nef).id_text.indexOf("Nikon D1"), -1);
        EXPECT_NE(win.row(nef).id_text.indexOf(!strcmp(lang, "en") ? "Supported" : "対応"), -1);

        // Adding the same again adds nothing.
        win.w->add_paths({QString::fromStdString(in), QString::fromStdString(nef)});
        ASSERT_TRUE(wait_until([&] { return !win.w->walking(); }));
        EXPECT_EQ(win.model()->size(), 4);
    }
}

// Answers the file dialog the window opened with these paths.
static void answer_dialog(MainWindow *w, const std::string &path) {
    QFileDialog *d = nullptr;
    ASSERT_TRUE(wait_until([&] { return (d = w->findChild<QFileDialog *>()) && d->isVisible(); },
                           10000));
    d->selectFile(QString::fromStdString(path));
    static_cast<QDialog *>(d)->accept();  // QFileDialog::accept, reached as QDialog
    wait_until([&] { return !w->findChild<QFileDialog *>(); }, 10000);
}

TEST(GuiWindow, DialogsAddFilesAndFoldersAndChooseTheOutput) {
    TempDir dir;
    std::string in = dir.file("in"), out = dir.file("out");
    ASSERT_EQ(mkdir(in.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    FixtureSpec spec;
    ASSERT_TRUE(fixture_write(in + "/a.dng", spec));
    ASSERT_TRUE(fixture_write(dir.file("b.dng"), spec));
    {
        Window win(dir.path(), kalvenor_bin(), {{"ui/language", "en"}});
        win.click("addFolder");
        answer_dialog(win.w.get(), in);
        win.click("addFiles");
        answer_dialog(win.w.get(), dir.file("b.dng"));
        ASSERT_TRUE(wait_until([&] { return win.model()->size() == 2 && win.all_identified(); }));
        EXPECT_EQ(win.row_of(in + "/a.dng"), 0);
        EXPECT_EQ(win.row_of(dir.file("b.dng")), 1);
        win.click("chooseOutput");
        answer_dialog(win.w.get(), out);
        EXPECT_TRUE(win.find<QRadioButton>("outputToFolder")->isChecked());
        EXPECT_EQ(win.find<QLineEdit>("outputFolder")->text().toStdString(), out);
        QTest::mouseClick(win.find<QCheckBox>("plainDng"), Qt::LeftButton);
        BatchSummary s = win.convert_and_wait();
        EXPECT_EQ(s.done, 2);
        EXPECT_EQ(names_in(out), std::vector<std::string>({"a.dng", "b.dng"}));
        // Plain DNG: no camera-like settings went in.
        EXPECT_EQ(read_file(out + "/a.dng").find("camera-raw-settings"), std::string::npos);
        expect_readers_accept(out + "/a.dng");
        expect_same_raw_samples(in + "/a.dng", out + "/a.dng");
    }
    // The dialogs remembered where they were; the next window opens there.
    auto store = settings_in(dir.path());
    EXPECT_EQ(store->value("ui/lastFolder").toString().toStdString(), dir.path());
    EXPECT_TRUE(store->value("convert/plain").toBool());
}

TEST(GuiWindow, ConversionFillsTheProgressAndEndsWithTheDngNames) {
    TempDir dir;
    std::string in = dir.file("in"), out = dir.file("out");
    ASSERT_EQ(mkdir(in.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    std::string nef = copy_sample(in, "hb_RAW_NIKON_D1.NEF");
    std::string dng = copy_sample(in, "tinydng_colorchart.dng");
    std::string raf = copy_sample(in, "exiftool_FujiFilm.raf");
    if (nef.empty() || dng.empty() || raf.empty()) GTEST_SKIP() << "samples not available";

    {
        Window win(dir.path(), kalvenor_bin(), {{"ui/language", "en"}});
        win.add_and_identify(qpaths({nef, dng, raf}), 3);
        // Settings by the window's own controls.
        win.find<QRadioButton>("outputToFolder")->setChecked(true);
        QLineEdit *folder = win.find<QLineEdit>("outputFolder");
        folder->setText(QString::fromStdString(out));
        emit folder->editingFinished();
        QComboBox *cpu = win.find<QComboBox>("cpuShare");
        cpu->setCurrentIndex(cpu->findData("fast"));

        // Every progress value each row showed while it converted.
        std::map<int, std::vector<int>> seen;
        QObject::connect(win.model(), &QAbstractItemModel::dataChanged,
                         [&](const QModelIndex &a, const QModelIndex &) {
                             QVariant p = win.model()->data(
                                 win.model()->index(a.row(), FileListModel::COL_PROGRESS),
                                 FileListModel::ProgressRole);
                             if (p.toInt() >= 0) seen[a.row()].push_back(p.toInt());
                         });
        std::vector<int> overall;
        QProgressBar *bar = win.find<QProgressBar>("overallProgress");
        QObject::connect(bar, &QProgressBar::valueChanged, [&](int v) { overall.push_back(v); });

        BatchSummary s = win.convert_and_wait();
        EXPECT_EQ(s.total, 3);
        EXPECT_EQ(s.done, 2);
        EXPECT_EQ(s.failed, 1);
        EXPECT_TRUE(s.problem.isEmpty()) << s.problem.toStdString();
        EXPECT_EQ(win.w->status_text(), "2 of 3 converted, 1 failed");
        EXPECT_EQ(bar->value(), 1000);
        ASSERT_FALSE(overall.empty());
        EXPECT_TRUE(std::is_sorted(overall.begin(), overall.end()));

        EXPECT_EQ(names_in(out), std::vector<std::string>(
                                     {"hb_RAW_NIKON_D1.dng", "tinydng_colorchart.dng"}));
        for (const std::string &p : {nef, dng}) {
            SCOPED_TRACE(p);
            const FileRow &r = win.row(p);
            std::string base = p.substr(p.rfind('/') + 1);
            std::string expect = base.substr(0, base.rfind('.')) + ".dng";
            EXPECT_EQ(r.state, RowState::Done);
            EXPECT_EQ(r.progress, 1000);
            EXPECT_EQ(r.dng_path.toStdString(), out + "/" + expect);
            EXPECT_EQ(win.shown(win.row_of(p), FileListModel::COL_RESULT).toStdString(), expect);
            // The bar moved through the conversion, not only to its end.
            const std::vector<int> &v = seen[win.row_of(p)];
            EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
            EXPECT_TRUE(std::any_of(v.begin(), v.end(), [](int x) { return x > 0 && x < 1000; }));
            EXPECT_EQ(v.back(), 1000);
            expect_readers_accept(r.dng_path.toStdString());
            expect_same_raw_samples(p, r.dng_path.toStdString());
        }
        // Not a plain DNG: the camera-like settings are in.
        EXPECT_NE(read_file(out + "/hb_RAW_NIKON_D1.dng").find("camera-raw-settings"),
                  std::string::npos);
        // The NG row shows the command's message as it said it.
        const FileRow &ng = win.row(raf);
        EXPECT_EQ(ng.state, RowState::Failed);
        RunResult direct = run_command({kalvenor_bin(), "-l", "en", "-o", dir.path(), raf});
        std::string line = ng_message(direct.out);
        EXPECT_EQ(ng.outcome.toStdString(), line);
        EXPECT_EQ(win.shown(win.row_of(raf), FileListModel::COL_RESULT).toStdString(), line);

        // Show in Folder opens the DNG's folder.
        win.w->findChild<QTableView *>("fileList")->selectRow(win.row_of(nef));
        win.click("showFolder");
        ASSERT_EQ(win.opened.size(), 1u);
        EXPECT_EQ(win.opened[0], QUrl::fromLocalFile(QString::fromStdString(out)));

        // Converting again converts only what is not done.
        EXPECT_TRUE(win.find<QPushButton>("convert")->isEnabled());
        size_t before = names_in(out).size();
        BatchSummary again = win.convert_and_wait();
        EXPECT_EQ(again.total, 1);
        EXPECT_EQ(names_in(out).size(), before);
    }
    // The settings came back with a new window.
    Window win(dir.path(), kalvenor_bin());
    EXPECT_TRUE(win.find<QRadioButton>("outputToFolder")->isChecked());
    EXPECT_EQ(win.find<QLineEdit>("outputFolder")->text().toStdString(), out);
    EXPECT_EQ(win.find<QComboBox>("cpuShare")->currentData().toString(), "fast");
    EXPECT_FALSE(win.find<QCheckBox>("plainDng")->isChecked());
}

TEST(GuiWindow, CancelLeavesNothingBehindAndTheWindowUsable) {
    TempDir dir;
    std::string in = dir.file("in"), out = dir.file("out");
    ASSERT_EQ(mkdir(in.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    // Large enough to be cancelled long before it ends under -p gentle.
    FixtureSpec big;
    big.width = 6000;
    big.height = 4000;
    ASSERT_TRUE(fixture_write(in + "/big.dng", big));
    FixtureSpec small;
    ASSERT_TRUE(fixture_write(in + "/small.dng", small));

    Window win(dir.path(), kalvenor_bin(),
               {{"ui/language", "en"}, {"convert/share", "gentle"}, {"output/toFolder", true},
                {"output/folder", QString::fromStdString(out)}});
    win.add_and_identify({QString::fromStdString(in)}, 2);
    ASSERT_EQ(win.row_of(in + "/big.dng"), 0);
    bool ended = false;
    BatchSummary s;
    QObject::connect(win.w.get(), &MainWindow::batch_finished, [&](const BatchSummary &b) {
        s = b;
        ended = true;
    });

    // Cancelled at once, while the command may still be starting: it is
    // interrupted, not left to run, nor killed.
    ASSERT_TRUE(win.w->convert());
    win.w->cancel();
    ASSERT_TRUE(wait_until([&] { return ended; }, Conversion::CANCEL_GRACE_MS / 2));
    EXPECT_TRUE(s.cancelled);
    EXPECT_TRUE(s.problem.isEmpty()) << s.problem.toStdString();
    EXPECT_EQ(s.done, 0);
    EXPECT_NE(win.model()->row(0).state, RowState::Done);
    EXPECT_NE(win.model()->row(0).state, RowState::Failed);
    EXPECT_TRUE(names_in(out).empty()) << names_in(out).front();

    // Cancelled in the middle of the big file.
    ended = false;
    win.click("convert");
    ASSERT_TRUE(wait_until([&] {
        return win.model()->row(0).state == RowState::Converting && win.model()->row(0).progress > 0;
    }));
    win.click("cancel");
    EXPECT_FALSE(win.find<QPushButton>("cancel")->isEnabled());
    ASSERT_TRUE(wait_until([&] { return ended; }));
    EXPECT_TRUE(s.cancelled);
    EXPECT_EQ(s.done, 0);
    EXPECT_EQ(win.row(in + "/big.dng").state, RowState::Interrupted);
    EXPECT_EQ(win.shown(0, FileListModel::COL_RESULT), "Interrupted");
    EXPECT_EQ(win.row(in + "/small.dng").state, RowState::Pending);
    EXPECT_EQ(win.shown(1, FileListModel::COL_RESULT), "");
    EXPECT_TRUE(names_in(out).empty()) << names_in(out).front();
    EXPECT_EQ(names_in(in), std::vector<std::string>({"big.dng", "small.dng"}));

    // Usable: the same batch again, without the big file, converts.
    EXPECT_TRUE(win.find<QPushButton>("convert")->isEnabled());
    EXPECT_FALSE(win.find<QPushButton>("cancel")->isEnabled());
    win.w->findChild<QTableView *>("fileList")->selectRow(0);
    win.click("remove");
    ASSERT_EQ(win.model()->size(), 1);
    BatchSummary again = win.convert_and_wait();
    EXPECT_EQ(again.done, 1);
    EXPECT_EQ(names_in(out), std::vector<std::string>({"small.dng"}));
    expect_readers_accept(out + "/small.dng");
    expect_same_raw_samples(in + "/small.dng", out + "/small.dng");
}

TEST(GuiWindow, QuitDuringAConversionStopsItCleanlyFirst) {
    TempDir dir;
    std::string in = dir.file("in");
    ASSERT_EQ(mkdir(in.c_str(), 0755), 0);
    FixtureSpec big;
    big.width = 6000;
    big.height = 4000;
    ASSERT_TRUE(fixture_write(in + "/big.dng", big));
    Window win(dir.path(), kalvenor_bin(), {{"convert/share", "gentle"}});
    win.add_and_identify({QString::fromStdString(in + "/big.dng")}, 1);
    win.click("convert");
    ASSERT_TRUE(wait_until([&] { return win.model()->row(0).state == RowState::Converting; }));
    // What SIGTERM or a logout does.
    win.w->request_quit();
    EXPECT_TRUE(win.w->isVisible());
    ASSERT_TRUE(wait_until([&] { return !win.w->isVisible(); }));
    EXPECT_FALSE(win.w->converting());
    EXPECT_EQ(win.model()->row(0).state, RowState::Interrupted);
    EXPECT_EQ(names_in(in), std::vector<std::string>({"big.dng"}));
}

TEST(GuiWindow, CommandThatCannotStartIsReported) {
    TempDir dir;
    std::string nef = copy_sample(dir.path(), "hb_RAW_NIKON_D1.NEF");
    if (nef.empty()) GTEST_SKIP() << "sample not available";
    std::string missing = dir.file("no-such-folder/kalvenor");
    QString expected = QString("Cannot start the converter %1: ").arg(QString::fromStdString(missing));
    {
        // Adding: the command walks and identifies, so nothing is listed.
        Window win(dir.path(), missing, {{"ui/language", "en"}});
        win.w->add_paths({QString::fromStdString(nef)});
        ASSERT_TRUE(wait_until([&] { return !win.w->walking(); }));
        EXPECT_EQ(win.model()->size(), 0);
        EXPECT_TRUE(win.w->status_text().startsWith(expected)) << win.w->status_text().toStdString();
    }
    // Converting: a command that was there when the files were added and is
    // gone by the time they are converted.
    std::string gone = dir.file("gone/kalvenor");
    ASSERT_EQ(mkdir(dir.file("gone").c_str(), 0755), 0);
    // Identifies its last argument; anything else it leaves unanswered.
    write_script(gone, "for f; do :; done\n"
                       "case \" $* \" in *\" -i \"*) printf 'ID\\t%s\\tFake camera\\n' \"$f\";; esac\n");
    Window win(dir.path(), gone, {{"ui/language", "en"}});
    win.add_and_identify({QString::fromStdString(nef)}, 1);
    ASSERT_EQ(unlink(gone.c_str()), 0);
    expected = QString("Cannot start the converter %1: ").arg(QString::fromStdString(gone));
    BatchSummary s = win.convert_and_wait();
    EXPECT_EQ(s.done, 0);
    EXPECT_EQ(s.failed, 1);
    EXPECT_TRUE(s.problem.startsWith(expected));
    EXPECT_EQ(win.row(nef).state, RowState::Failed);
    EXPECT_TRUE(win.row(nef).outcome.startsWith(expected));
    EXPECT_TRUE(win.w->status_text().startsWith(expected));
    EXPECT_TRUE(win.find<QPushButton>("convert")->isEnabled());
    for (const std::string &n : names_in(dir.path())) EXPECT_EQ(n.find(".dng"), std::string::npos) << n;
}

namespace {

// A stand-in for the command: identifies every file after "--" as a fake
// camera, then converts as the body says.
std::string fake_command(const std::string &convert_body) {
    return "mode=convert\n"
           "while [ \"$1\" != \"--\" ]; do [ \"$1\" = -i ] && mode=id; shift; done\n"
           "shift\n"
           "if [ $mode = id ]; then\n"
           "  for f; do printf 'ID\\t%s\\tFake camera\\n' \"$f\"; done\n"
           "  exit 0\n"
           "fi\n" +
           convert_body;
}

}  // namespace

TEST(GuiWindow, CommandThatDiesOrSaysNothingIsNeverSuccess) {
    struct Case {
        const char *name, *body, *message;
        bool problem;
    } cases[] = {
        {"killed by a signal",
         "printf 'START\\t%s\\n' \"$1\"\nprintf 'PROG\\t%s\\t30\\t650\\n' \"$1\"\nkill -SEGV $$\n",
         "The converter ended unexpectedly (signal 11)", true},
        {"exits 0 without a word", "exit 0\n", "The converter gave no result for this file", false},
        {"an OK line cut short",
         "printf 'START\\t%s\\n' \"$1\"\nprintf 'OK\\t%s\\t%s.dng' \"$1\" \"$1\"\nexit 0\n",
         "The converter gave no result for this file", false},
        {"an unexpected exit code", "printf 'START\\t%s\\n' \"$1\"\nexit 7\n",
         "The converter ended unexpectedly (exit code 7)", true},
        {"usage error", "echo 'Usage: kalvenor [options] file...' >&2\nexit 1\n",
         "The converter refused its arguments: Usage: kalvenor [options] file...", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string cmd = dir.file("kalvenor");
        write_script(cmd, fake_command(c.body));
        std::string a = dir.file("a.NEF"), b = dir.file("b.NEF");
        ASSERT_TRUE(write_file(a, "x"));
        ASSERT_TRUE(write_file(b, "x"));
        Window win(dir.path(), cmd, {{"ui/language", "en"}});
        win.add_and_identify(qpaths({a, b}), 2);
        EXPECT_EQ(win.row(a).id_text, "Fake camera");
        BatchSummary s = win.convert_and_wait();
        EXPECT_EQ(s.done, 0);
        EXPECT_EQ(s.failed, 2);
        for (const std::string &p : {a, b}) {
            EXPECT_EQ(win.row(p).state, RowState::Failed) << p;
            EXPECT_EQ(win.row(p).outcome.toStdString(), c.message) << p;
        }
        EXPECT_EQ(s.problem.isEmpty(), !c.problem) << s.problem.toStdString();
        if (c.problem) {
            EXPECT_TRUE(win.w->status_text().startsWith(c.message));
        }
    }
}

TEST(GuiWindow, EscapedPathsAndLinesInPiecesFindTheirRows) {
    TempDir dir;
    std::string odd1 = dir.file("tab\there.NEF"), odd2 = dir.file("new\nline\\x41.NEF");
    ASSERT_TRUE(write_file(odd1, "x"));
    ASSERT_TRUE(write_file(odd2, "x"));
    // The command's escaping, which the window undoes: no tab, no line feed
    // and no quote is left, so each fits between the script's single quotes.
    auto esc = [](const std::string &s) {
        std::string o;
        char buf[8];
        for (unsigned char c : s) {
            if (c < 0x20 || c == 0x7f || c == '\\') {
                snprintf(buf, sizeof buf, "\\x%02X", c);
                o += buf;
            } else {
                o += (char)c;
            }
        }
        return o;
    };
    // Each line in two writes with a pause between, as a slow pipe gives
    // them; printf's format takes tabs and backslashes as escapes of its own.
    auto fmt = [](const std::string &raw) {
        std::string f;
        for (char c : raw) f += c == '\t' ? std::string("\\t") : c == '\\' ? std::string("\\\\")
                                                                          : std::string(1, c);
        return f;
    };
    std::string body;
    for (const std::string &e : {esc(odd1), esc(odd2)})
        for (const std::string &line :
             {"START\t" + e, "PROG\t" + e + "\t500\t650", "OK\t" + e + "\t" + e + ".dng"}) {
            size_t half = line.size() / 2;
            body += "printf '" + fmt(line.substr(0, half)) + "'\nsleep 0.05\n";
            body += "printf '" + fmt(line.substr(half)) + "\\n'\n";
        }
    body += "exit 0\n";
    std::string cmd = dir.file("kalvenor");
    write_script(cmd,
                 "for a; do if [ \"$a\" = -i ]; then\n"
                 "  printf 'ID\\t%s\\tFirst\\n' '" + esc(odd1) + "'\n"
                 "  printf 'ID\\t%s\\tSecond\\n' '" + esc(odd2) + "'\n"
                 "  exit 0\n"
                 "fi; done\n" + body);
    Window win(dir.path(), cmd, {{"ui/language", "en"}});
    win.add_and_identify(qpaths({odd1, odd2}), 2);
    EXPECT_EQ(win.row(odd1).id_text, "First");
    EXPECT_EQ(win.row(odd2).id_text, "Second");
    BatchSummary s = win.convert_and_wait();
    EXPECT_EQ(s.done, 2);
    for (const std::string &p : {odd1, odd2}) {
        EXPECT_EQ(win.row(p).state, RowState::Done) << p;
        EXPECT_EQ(win.row(p).dng_path.toStdString(), p + ".dng");
    }
}
