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
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <QUrl>
#include <map>

#include "dng_fixture.h"
#include "dng_readers.h"
#include "gui/file_list.h"
#include "gui/main_window.h"
#include "gui/thumbnail_queue.h"
#include "gui_support.h"
#include "test_env.h"

namespace {

// A window of the tests' own: its settings in a temporary folder, the
// command given, and the folders it was asked to show recorded.
struct Window {
    // Declared before w and so destroyed after it: the window is given a plain pointer to these
    // settings, and its open_url callback writes to opened.
    std::unique_ptr<QSettings> store;
    std::vector<QUrl> opened;
    std::unique_ptr<MainWindow> w;

    // The settings are stored before the window is made, so that it starts with them. Keys not
    // given keep what an earlier Window with the same folder left in settings.ini; the tests of
    // remembered settings rest on that.
    Window(const std::string &folder, const std::string &command,
           const std::map<QString, QVariant> &settings = {}) {
        store = settings_in(folder);
        for (const auto &kv : settings) store->setValue(kv.first, kv.second);
        GuiConfig c;
        c.command = QString::fromStdString(command);
        c.store = store.get();
        c.cache = QString::fromStdString(folder + "/cache");
        // Records the URL in place of opening it, so no file manager starts. The lambda keeps
        // this, so a Window has to stay where it was made; its destructor and unique_ptr members
        // rule out both copying and moving.
        c.open_url = [this](const QUrl &u) {
            opened.push_back(u);
            return true;
        };
        w = std::make_unique<MainWindow>(c);
        w->show();
    }
    // A failed ASSERT can leave a test in the middle of a batch. The batch is then cancelled and
    // given up to a minute to end, so that the command is not still at work in the temporary
    // folder when the TempDir, declared earlier in the test, is destroyed.
    ~Window() {
        if (w && w->converting()) {
            w->cancel();
            wait_until([this] { return !w->converting(); }, 60000);
        }
    }

    FileListModel *model() const { return w->model(); }
    // Looks through the whole window for the widget's object name. A missing one is recorded as a
    // failure and comes back as null, so a renamed widget shows up here by name.
    template <class T> T *find(const char *name) const {
        T *c = w->findChild<T *>(name);
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
    // Qt gives a disabled button no clicks and says nothing about it, so the state is checked
    // first. Otherwise the test would only fail later, at some wait that runs out.
    void click(const char *name) {
        QPushButton *b = find<QPushButton>(name);
        ASSERT_TRUE(b->isEnabled()) << name;
        QTest::mouseClick(b, Qt::LeftButton);
    }
    // The model is searched by the file name's bytes in the local encoding, not by the QString
    // shown.
    int row_of(const std::string &path) const {
        return model()->find(QFile::encodeName(QString::fromStdString(path)));
    }
    const FileRow &row(const std::string &path) const { return model()->row(row_of(path)); }
    // An empty list counts as not identified. Without that, a wait right after add_paths would end
    // before the first row had come.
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
        // rows is the length of the whole list afterwards, not the number added: with 5 rows
        // listed and one more file, pass 6. A path listed already does not raise it.
        w->add_paths(paths);
        ASSERT_TRUE(wait_until([&] { return model()->size() == rows && all_identified(); }))
            << "rows: " << model()->size();
    }
    BatchSummary convert_and_wait() {
        BatchSummary got;
        bool ended = false;
        // Connected before the click, so that a batch which ends at once is not missed. The
        // summary is copied, since the reference is only good during the signal.
        QMetaObject::Connection c =
            QObject::connect(w.get(), &MainWindow::batch_finished, [&](const BatchSummary &s) {
                got = s;
                ended = true;
            });
        click("convert");
        EXPECT_TRUE(wait_until([&] { return ended; })) << "batch did not end";
        // The lambda writes to locals of this call. Left connected, it would write to them after
        // the return, when the next batch ends.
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
    // The search starts at 3, just after "ID" and its tab, so it finds the tab that ends the path.
    // For ID, /a.NEF and a text that tab is at 9, and the text starts at 10. A tab in the path
    // itself is escaped and cannot be taken for it.
    size_t tab = line.find('\t', 3);
    return tab == std::string::npos ? "" : line.substr(tab + 1);
}

std::vector<std::string> names_in(const std::string &folder) { return list_dir(folder); }

// The message of the first NG line of a command's output.
std::string ng_message(const std::string &out) {
    // Lines before it, such as START, are passed over. With no NG line the result is empty;
    // otherwise the message starts after the tab that follows the path, found from 3 as for an ID
    // line.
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
    // The fourth file of the folder, which the walk has to leave out: the folder is expected to
    // give 3 rows.
    ASSERT_TRUE(write_file(in + "/readme.txt", "not raw"));

    for (const char *lang : {"en", "ja"}) {
        SCOPED_TRACE(lang);
        Window win(dir.path(), kalvenor_bin(), {{"ui/language", lang}});
        EXPECT_EQ(win.w->english(), !strcmp(lang, "en"));
        // A folder by the dialog's path, a file by drag and drop.
        win.add_and_identify({QString::fromStdString(in)}, 3);
        // The two events only point to the mime data, so it has to outlive both and is deleted by
        // hand afterwards.
        QMimeData *mime = new QMimeData;
        mime->setUrls({QUrl::fromLocalFile(QString::fromStdString(dng))});
        QPoint at = win.w->rect().center();
        // A drop follows an accepted enter, as in a real drag. sendEvent handles the event before
        // it returns, so events on the stack will do and the answer can be read at once.
        QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(win.w.get(), &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent drop(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(win.w.get(), &drop);
        ASSERT_TRUE(wait_until([&] { return win.model()->size() == 4 && win.all_identified(); }));
        delete mime;

        // The folder's files in name order, the dropped file after them.
        EXPECT_EQ(win.row_of(raf), 0);
        // The names begin with e, h and m, which fixes the order whatever order the copies were
        // made in.
        EXPECT_EQ(win.row_of(nef), 1);
        EXPECT_EQ(win.row_of(blank), 2);
        EXPECT_EQ(win.row_of(dng), 3);
        for (const std::string &p : {nef, raf, blank, dng}) {
            SCOPED_TRACE(p);
            int r = win.row_of(p);
            EXPECT_EQ(win.shown(r, FileListModel::COL_FILE).toStdString(),
                      p.substr(p.rfind('/') + 1));
            // Compared with what the command prints in the same language, not with a fixed text,
            // so a new wording in the command does not break the test.
            EXPECT_EQ(win.shown(r, FileListModel::COL_CAMERA).toStdString(), id_text_of(p, lang));
            EXPECT_EQ(win.row(p).state, RowState::Pending);
        }
        // Fixed words as well, because the comparison above would also pass if both sides were
        // empty.
        EXPECT_NE(win.row(nef).id_text.indexOf("Nikon D1"), -1);
        EXPECT_NE(win.row(nef).id_text.indexOf(!strcmp(lang, "en") ? "Supported" : "対応"), -1);

        // Adding the same again adds nothing.
        win.w->add_paths({QString::fromStdString(in), QString::fromStdString(nef)});
        // The wait is for the end of the walk, not for a size: the list has its 4 rows already, so
        // a wait for 4 would end before a duplicate could arrive.
        ASSERT_TRUE(wait_until([&] { return !win.w->walking(); }));
        EXPECT_EQ(win.model()->size(), 4);
    }
}

// Answers the file dialog the window opened with these paths.
static void answer_dialog(MainWindow *w, const std::string &path) {
    // Called after the click that opens the dialog, which has to return while the dialog is still
    // open. The lambda keeps the dialog it finds in d, and waits until it is visible before a path
    // is selected.
    QFileDialog *d = nullptr;
    ASSERT_TRUE(wait_until([&] { return (d = w->findChild<QFileDialog *>()) && d->isVisible(); },
                           10000));
    d->selectFile(QString::fromStdString(path));
    static_cast<QDialog *>(d)->accept();  // QFileDialog::accept, reached as QDialog
    // The dialog has to be gone before the next one is answered, or findChild would find this one
    // again.
    wait_until([&] { return !w->findChild<QFileDialog *>(); }, 10000);
}

// Goes through all three dialogs, then converts with the folder they chose. The fixtures are DNGs
// already, which makes the result easy to compare with its source.
TEST(GuiWindow, DialogsAddFilesAndFoldersAndChooseTheOutput) {
    TempDir dir;
    std::string in = dir.file("in"), out = dir.file("out");
    ASSERT_EQ(mkdir(in.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    FixtureSpec spec;
    ASSERT_TRUE(fixture_write(in + "/a.dng", spec));
    ASSERT_TRUE(fixture_write(dir.file("b.dng"), spec));
    {
        // In a block of its own, so that this window is gone before the settings are read back
        // from the file.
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
        // Choosing a folder also switches the output to it; the test never clicks this button.
        EXPECT_TRUE(win.find<QRadioButton>("outputToFolder")->isChecked());
        EXPECT_EQ(win.find<QLineEdit>("outputFolder")->text().toStdString(), out);
        QTest::mouseClick(win.find<QCheckBox>("plainDng"), Qt::LeftButton);
        BatchSummary s = win.convert_and_wait();
        EXPECT_EQ(s.done, 2);
        EXPECT_EQ(names_in(out), std::vector<std::string>({"a.dng", "b.dng"}));
        // Plain DNG: no camera-like settings went in.
        EXPECT_EQ(read_file(out + "/a.dng").find("camera-raw-settings"), std::string::npos);
        expect_readers_accept(out + "/a.dng");
        // An empty string means that no sample differs. MATCH_EXACT asks for equal values, so a
        // file that merely opens in the readers does not pass.
        EXPECT_EQ(sample_mismatch(out + "/a.dng", in + "/a.dng", MATCH_EXACT), "");
    }
    // The dialogs remembered where they were; the next window opens there.
    auto store = settings_in(dir.path());
    // The three picks, in, b.dng and out, all lie directly in the temporary folder. The folder
    // kept is the one that contains the pick, not the picked folder itself.
    EXPECT_EQ(store->value("ui/lastFolder").toString().toStdString(), dir.path());
    EXPECT_TRUE(store->value("convert/plain").toBool());
}

// Two samples convert and the RAF fails, so one batch shows both outcomes, the mixed status text
// and what a second batch does with the failed row.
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
        // setText does not emit editingFinished, which comes when a person leaves the field or
        // presses Enter, so the test emits it.
        emit folder->editingFinished();
        QComboBox *cpu = win.find<QComboBox>("cpuShare");
        // Found by the item's data, which is the stored value. The text shown depends on the
        // language.
        cpu->setCurrentIndex(cpu->findData("fast"));

        // Every progress value each row showed while it converted.
        std::map<int, std::vector<int>> seen;
        // The value is read back from the model at each change, as a view would do. Negative
        // values are left out, so they cannot upset the check that progress only rises.
        QObject::connect(win.model(), &QAbstractItemModel::dataChanged,
                         [&](const QModelIndex &a, const QModelIndex &) {
                             QVariant p = win.model()->data(
                                 win.model()->index(a.row(), FileListModel::COL_PROGRESS),
                                 FileListModel::ProgressRole);
                             if (p.toInt() >= 0) seen[a.row()].push_back(p.toInt());
                         });
        std::vector<int> overall;
        QProgressBar *bar = win.find<QProgressBar>("overallProgress");
        // Collected over the whole batch: the overall bar may stand still but not go back, also
        // when one file ends and the next begins.
        QObject::connect(bar, &QProgressBar::valueChanged, [&](int v) { overall.push_back(v); });

        BatchSummary s = win.convert_and_wait();
        EXPECT_EQ(s.total, 3);
        EXPECT_EQ(s.done, 2);
        EXPECT_EQ(s.failed, 1);
        EXPECT_TRUE(s.problem.isEmpty()) << s.problem.toStdString();
        EXPECT_EQ(win.w->status_text(), "2 of 3 converted, 1 failed");
        // The scale is thousandths. The bar gets to its end though one of the three files failed,
        // so a failed file counts as finished.
        EXPECT_EQ(bar->value(), 1000);
        ASSERT_FALSE(overall.empty());
        EXPECT_TRUE(std::is_sorted(overall.begin(), overall.end()));

        EXPECT_EQ(names_in(out), std::vector<std::string>(
                                     {"hb_RAW_NIKON_D1.dng", "tinydng_colorchart.dng"}));
        for (const std::string &p : {nef, dng}) {
            SCOPED_TRACE(p);
            const FileRow &r = win.row(p);
            std::string base = p.substr(p.rfind('/') + 1);
            // The name up to its last dot, then .dng: hb_RAW_NIKON_D1.NEF gives
            // hb_RAW_NIKON_D1.dng, and tinydng_colorchart.dng keeps its name.
            std::string expect = base.substr(0, base.rfind('.')) + ".dng";
            EXPECT_EQ(r.state, RowState::Done);
            EXPECT_EQ(r.progress, 1000);
            EXPECT_EQ(r.dng_path.toStdString(), out + "/" + expect);
            EXPECT_EQ(win.shown(win.row_of(p), FileListModel::COL_RESULT).toStdString(), expect);
            // The bar moved through the conversion, not only to its end.
            const std::vector<int> &v = seen[win.row_of(p)];
            // A bar that fell back between two phases would fail here, and one that jumped from 0
            // to 1000 would fail the next check.
            EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
            EXPECT_TRUE(std::any_of(v.begin(), v.end(), [](int x) { return x > 0 && x < 1000; }));
            EXPECT_EQ(v.back(), 1000);
            expect_readers_accept(r.dng_path.toStdString());
            EXPECT_EQ(sample_mismatch(r.dng_path.toStdString(), p, MATCH_EXACT), "");
        }
        // Not a plain DNG: the camera-like settings are in.
        EXPECT_NE(read_file(out + "/hb_RAW_NIKON_D1.dng").find("camera-raw-settings"),
                  std::string::npos);
        // The NG row shows the command's message as it said it.
        const FileRow &ng = win.row(raf);
        EXPECT_EQ(ng.state, RowState::Failed);
        // Run in the same language, or the messages could not be equal. Its output goes to the
        // temporary folder rather than to out, whose listing is counted again below.
        RunResult direct = run_command({kalvenor_bin(), "-l", "en", "-o", dir.path(), raf});
        std::string line = ng_message(direct.out);
        EXPECT_EQ(ng.outcome.toStdString(), line);
        EXPECT_EQ(win.shown(win.row_of(raf), FileListModel::COL_RESULT).toStdString(), line);

        // Show in Folder opens the DNG's folder.
        win.w->findChild<QTableView *>("fileList")->selectRow(win.row_of(nef));
        win.click("showFolder");
        // Exactly one URL, the folder and not the DNG in it, recorded by the callback in Window.
        ASSERT_EQ(win.opened.size(), 1u);
        EXPECT_EQ(win.opened[0], QUrl::fromLocalFile(QString::fromStdString(out)));

        // Converting again converts only what is not done.
        EXPECT_TRUE(win.find<QPushButton>("convert")->isEnabled());
        // The total of 1 is the failed RAF, tried again. If the two finished files were converted
        // as well, the total would be 3 and new names would turn up in out.
        size_t before = names_in(out).size();
        BatchSummary again = win.convert_and_wait();
        EXPECT_EQ(again.total, 1);
        EXPECT_EQ(names_in(out).size(), before);
    }
    // The settings came back with a new window.
    Window win(dir.path(), kalvenor_bin());
    // This window is given no settings at all, so what it shows comes from the file the first
    // window wrote to.
    EXPECT_TRUE(win.find<QRadioButton>("outputToFolder")->isChecked());
    EXPECT_EQ(win.find<QLineEdit>("outputFolder")->text().toStdString(), out);
    EXPECT_EQ(win.find<QComboBox>("cpuShare")->currentData().toString(), "fast");
    EXPECT_FALSE(win.find<QCheckBox>("plainDng")->isChecked());
}

// Cancels the same list at two moments, right after the start and in the middle of a file, then
// converts what is left, to show that neither cancel spoils the next batch.
TEST(GuiWindow, CancelLeavesNothingBehindAndTheWindowUsable) {
    TempDir dir;
    std::string in = dir.file("in"), out = dir.file("out");
    ASSERT_EQ(mkdir(in.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    // Large enough to be cancelled long before it ends under -p gentle.
    FixtureSpec big;
    // 6000 by 4000 is 24 million pixels.
    big.width = 6000;
    big.height = 4000;
    ASSERT_TRUE(fixture_write(in + "/big.dng", big));
    FixtureSpec small;
    ASSERT_TRUE(fixture_write(in + "/small.dng", small));

    Window win(dir.path(), kalvenor_bin(),
               {{"ui/language", "en"}, {"convert/share", "gentle"}, {"output/toFolder", true},
                {"output/folder", QString::fromStdString(out)}});
    win.add_and_identify({QString::fromStdString(in)}, 2);
    // The test needs the big file first: it is the one interrupted, while small.dng is still
    // waiting. The walk puts it there by name, b before s.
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
    // The event loop does not run between these two calls, so nothing the command may say has been
    // handled yet.
    win.w->cancel();
    // Half the grace time: an end within it came from the interruption. A command that had to be
    // forced would take longer and fail here.
    ASSERT_TRUE(wait_until([&] { return ended; }, Conversion::CANCEL_GRACE_MS / 2));
    EXPECT_TRUE(s.cancelled);
    EXPECT_TRUE(s.problem.isEmpty()) << s.problem.toStdString();
    EXPECT_EQ(s.done, 0);
    // Whether the row had started by then depends on timing, so only the two wrong outcomes are
    // ruled out and no single state is asked for.
    EXPECT_NE(win.model()->row(0).state, RowState::Done);
    EXPECT_NE(win.model()->row(0).state, RowState::Failed);
    // The message after << is evaluated only when the check fails, and then the list has an entry,
    // so front() is never called on an empty one.
    EXPECT_TRUE(names_in(out).empty()) << names_in(out).front();

    // Cancelled in the middle of the big file.
    ended = false;
    // The connection above serves each batch of this test, which is why ended was reset first.
    // Otherwise the wait after the cancel would end at once on the first batch's result.
    win.click("convert");
    // Progress above 0 shows that the command is at work on the pixels and has not just announced
    // the file.
    ASSERT_TRUE(wait_until([&] {
        return win.model()->row(0).state == RowState::Converting && win.model()->row(0).progress > 0;
    }));
    win.click("cancel");
    // Off at once, while the batch is still ending, so a second click cannot ask again.
    EXPECT_FALSE(win.find<QPushButton>("cancel")->isEnabled());
    ASSERT_TRUE(wait_until([&] { return ended; }));
    EXPECT_TRUE(s.cancelled);
    EXPECT_EQ(s.done, 0);
    EXPECT_EQ(win.row(in + "/big.dng").state, RowState::Interrupted);
    EXPECT_EQ(win.shown(0, FileListModel::COL_RESULT), "Interrupted");
    // Not reached by the batch, so it is Pending again with an empty result, unlike the big file,
    // which had started and says Interrupted.
    EXPECT_EQ(win.row(in + "/small.dng").state, RowState::Pending);
    EXPECT_EQ(win.shown(1, FileListModel::COL_RESULT), "");
    EXPECT_TRUE(names_in(out).empty()) << names_in(out).front();
    // The folder of the originals is looked at too: no partial or temporary file may be left
    // beside them.
    EXPECT_EQ(names_in(in), std::vector<std::string>({"big.dng", "small.dng"}));

    // Usable: the same batch again, without the big file, converts.
    EXPECT_TRUE(win.find<QPushButton>("convert")->isEnabled());
    EXPECT_FALSE(win.find<QPushButton>("cancel")->isEnabled());
    win.w->findChild<QTableView *>("fileList")->selectRow(0);
    // Acts on the selected row, 0, the big file. small.dng then moves up to row 0.
    win.click("remove");
    ASSERT_EQ(win.model()->size(), 1);
    BatchSummary again = win.convert_and_wait();
    EXPECT_EQ(again.done, 1);
    EXPECT_EQ(names_in(out), std::vector<std::string>({"small.dng"}));
    expect_readers_accept(out + "/small.dng");
    EXPECT_EQ(sample_mismatch(out + "/small.dng", in + "/small.dng", MATCH_EXACT), "");
}

// A quit has an order to keep: interrupt the command, wait for its end, and only then close the
// window.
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
    // request_quit returns while the conversion is still stopping, so the window is visible here.
    // It goes away later, from the event loop.
    EXPECT_TRUE(win.w->isVisible());
    ASSERT_TRUE(wait_until([&] { return !win.w->isVisible(); }));
    // By the time the window is hidden the batch has to be over and its row settled; a window that
    // closed first would leave the command running alone.
    EXPECT_FALSE(win.w->converting());
    EXPECT_EQ(win.model()->row(0).state, RowState::Interrupted);
    EXPECT_EQ(names_in(in), std::vector<std::string>({"big.dng"}));
}

TEST(GuiWindow, CommandThatCannotStartIsReported) {
    TempDir dir;
    std::string nef = copy_sample(dir.path(), "hb_RAW_NIKON_D1.NEF");
    if (nef.empty()) GTEST_SKIP() << "sample not available";
    // The folder does not exist, so starting the process fails, whatever the name.
    std::string missing = dir.file("no-such-folder/kalvenor");
    // The text ends with the colon and a space. The system's reason follows and differs between
    // systems, hence startsWith.
    QString expected = QString("Cannot start the converter %1: ").arg(QString::fromStdString(missing));
    {
        // Adding: the command walks and identifies, so nothing is listed.
        Window win(dir.path(), missing, {{"ui/language", "en"}});
        win.w->add_paths({QString::fromStdString(nef)});
        // No row will come, so the end of the walk is what can be waited for.
        ASSERT_TRUE(wait_until([&] { return !win.w->walking(); }));
        EXPECT_EQ(win.model()->size(), 0);
        EXPECT_TRUE(win.w->status_text().startsWith(expected)) << win.w->status_text().toStdString();
    }
    // Converting: a command that was there when the files were added and is
    // gone by the time they are converted.
    std::string gone = dir.file("gone/kalvenor");
    // A folder of its own, so that the script can be named kalvenor like the real command.
    ASSERT_EQ(mkdir(dir.file("gone").c_str(), 0755), 0);
    // Identifies its last argument; anything else it leaves unanswered.
    write_script(gone, "for f; do :; done\n"
                       "case \" $* \" in *\" -i \"*) printf 'ID\\t%s\\tFake camera\\n' \"$f\";; esac\n");
    Window win(dir.path(), gone, {{"ui/language", "en"}});
    win.add_and_identify({QString::fromStdString(nef)}, 1);
    // Removed only after the row is identified. Any earlier and the row would never appear, which
    // is the first half of this test.
    ASSERT_EQ(unlink(gone.c_str()), 0);
    expected = QString("Cannot start the converter %1: ").arg(QString::fromStdString(gone));
    BatchSummary s = win.convert_and_wait();
    EXPECT_EQ(s.done, 0);
    EXPECT_EQ(s.failed, 1);
    // The same text is expected in three places: the summary, the row and the status line. The row
    // matters because the batch is over before the command has said anything about the file.
    EXPECT_TRUE(s.problem.startsWith(expected));
    EXPECT_EQ(win.row(nef).state, RowState::Failed);
    EXPECT_TRUE(win.row(nef).outcome.startsWith(expected));
    EXPECT_TRUE(win.w->status_text().startsWith(expected));
    EXPECT_TRUE(win.find<QPushButton>("convert")->isEnabled());
    // Nothing ran, so no name with .dng may turn up beside the original either.
    for (const std::string &n : names_in(dir.path())) EXPECT_EQ(n.find(".dng"), std::string::npos) << n;
}

namespace {

// A stand-in for the command: identifies every file after "--" as a fake
// camera, then converts as the body says.
std::string fake_command(const std::string &convert_body) {
    // The loop drops the options up to "--" and notes -i on the way; the shift after it drops "--"
    // itself, so "$1" is the first file. A -t run is not told apart here: it gets the conversion's
    // body, which these tests can live with.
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

// A file counts as converted only when a complete OK line names it. An exit code of 0 is not
// enough, nor is a START or an OK without its line feed.
TEST(GuiWindow, CommandThatDiesOrSaysNothingIsNeverSuccess) {
    // message is what each row has to show. problem tells whether the batch as a whole reports it
    // too: it does when the command died, refused its arguments or gave an odd exit code, and does
    // not when it ended with 0 but left files unanswered.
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
        // Equal when the case has no problem and the summary's text is empty, or neither holds.
        EXPECT_EQ(s.problem.isEmpty(), !c.problem) << s.problem.toStdString();
        if (c.problem) {
            EXPECT_TRUE(win.w->status_text().startsWith(c.message));
        }
    }
}

TEST(GuiWindow, EscapedPathsAndLinesInPiecesFindTheirRows) {
    TempDir dir;
    // The first name has a real tab. The second has a real line feed and then the four characters
    // \x41, which must come back as they are and not as the letter A; on the line they are
    // \x5Cx41.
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
                // An escape is 4 characters and a NUL, so the 8 bytes are enough. %02X gives the
                // two upper-case digits the reader asks for: a tab becomes \x09.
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
        // A tab between fields becomes \t, and each backslash is doubled. The escape \x09 is then
        // \\x09 in the format, and printf writes it as \x09 again. Left single, printf could take
        // it for an escape of its own and send a raw tab.
        std::string f;
        for (char c : raw) f += c == '\t' ? std::string("\\t") : c == '\\' ? std::string("\\\\")
                                                                          : std::string(1, c);
        return f;
    };
    std::string body;
    for (const std::string &e : {esc(odd1), esc(odd2)})
        for (const std::string &line :
             {"START\t" + e, "PROG\t" + e + "\t500\t650", "OK\t" + e + "\t" + e + ".dng"}) {
            // The middle may fall inside a path or an escape. The window has to keep the first
            // part until the rest and its line feed arrive.
            size_t half = line.size() / 2;
            body += "printf '" + fmt(line.substr(0, half)) + "'\nsleep 0.05\n";
            body += "printf '" + fmt(line.substr(half)) + "\\n'\n";
        }
    body += "exit 0\n";
    std::string cmd = dir.file("kalvenor");
    // Identification has answers of its own, one text for each file, so a mix-up of the two rows
    // would show. The paths are arguments to %s, which prints them as they stand, so fmt is not
    // needed for them.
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
        // The DNG's path was escaped on the OK line too, and has to come back with its real tab or
        // line feed.
        EXPECT_EQ(win.row(p).dng_path.toStdString(), p + ".dng");
    }
}

namespace {

// Rows alone are not enough: the queue may still be busy after the last row is set, so it has to
// be idle too. A row still at None counts as unsettled, so this suits lists whose rows all get
// asked for.
bool thumbs_settled(const Window &win) {
    for (int i = 0; i < win.model()->size(); i++) {
        ThumbState t = win.model()->row(i).thumb;
        if (t != ThumbState::Shown && t != ThumbState::Missing) return false;
    }
    return !win.w->thumbnails()->busy();
}

// A stand-in that identifies every file after "--" and answers a -t run
// with body (its folder in $dir, the files in "$@").
std::string fake_thumbnail_command(const std::string &body) {
    return "mode=other\n"
           "while [ \"$1\" != \"--\" ]; do\n"
           "  case \"$1\" in -i) mode=id;; -t) mode=thumb; dir=$2;; esac; shift\n"
           "done\n"
           "shift\n"
           "if [ $mode = id ]; then\n"
           "  for f; do printf 'ID\\t%s\\tFake camera\\n' \"$f\"; done\n"
           "  exit 0\n"
           "fi\n"
           "[ $mode = thumb ] || exit 0\n" +
           body;
}

}  // namespace

// Uses the real command on different kinds of files, and compares each thumbnail with the JPEG the
// command writes for the same file when run directly.
TEST(GuiWindow, RowsOfRealSamplesGetTheirThumbnails) {
    TempDir dir;
    std::string in = dir.file("in");
    ASSERT_EQ(mkdir(in.c_str(), 0755), 0);
    // An embedded JPEG (CR2, RAF: the latter does not even convert), an
    // embedded bitmap (the D1's NEF), nothing embedded (rendered), and a
    // stub the command cannot read at all.
    std::vector<std::string> with = {copy_sample(in, "/usr/share/doc/rawtran/IMG_5952.CR2"),
                                     copy_sample(in, "exiftool_FujiFilm.raf"),
                                     copy_sample(in, "hb_RAW_NIKON_D1.NEF"),
                                     copy_sample(in, "tinydng_colorchart.dng")};
    // Kept apart from the others because its row is expected to end with the placeholder.
    std::string stub = copy_sample(in, "mdx_Issue 247-1.nef");
    for (const std::string &f : with)
        if (f.empty()) GTEST_SKIP() << "samples not available";
    if (stub.empty()) GTEST_SKIP() << "samples not available";
    std::string cache = dir.file("cache");
    {
        Window win(dir.path(), kalvenor_bin(), {{"ui/language", "en"}});
        win.add_and_identify({QString::fromStdString(in)}, 5);
        ASSERT_TRUE(wait_until([&] { return thumbs_settled(win); }));

        // Each one as the command itself makes it: upright, its shape kept.
        std::string own = dir.file("own");
        ASSERT_EQ(mkdir(own.c_str(), 0755), 0);
        for (const std::string &f : with) {
            SCOPED_TRACE(f);
            const FileRow &r = win.row(f);
            ASSERT_EQ(r.thumb, ThumbState::Shown);
            // Written to a folder of the test's own, so the window's cache is not touched and can
            // be checked for being empty below.
            RunResult direct = run_command({kalvenor_bin(), "-t", own, f});
            ASSERT_EQ(direct.exit_code, 0) << direct.out << direct.err;
            std::string base = f.substr(f.rfind('/') + 1);
            QImage jpeg(QString::fromStdString(own + "/" + base.substr(0, base.rfind('.')) + ".jpg"));
            ASSERT_FALSE(jpeg.isNull());
            // The cell is 72 by 48 in logical pixels, multiplied by the screen's pixel ratio. At a
            // ratio of 1 a JPEG of 160 by 120 is limited by its height, 48 / 120 = 0.4, and gives
            // 64 by 48.
            QSize cell = QSize(72, 48) * r.thumbnail.devicePixelRatio();
            EXPECT_EQ(r.thumbnail.size(), jpeg.size().scaled(cell, Qt::KeepAspectRatio));
            // The picture itself, not a blank: its mean colour is the JPEG's.
            QImage small = jpeg.scaled(r.thumbnail.size(), Qt::IgnoreAspectRatio,
                                       Qt::SmoothTransformation);
            // Brought to a plain RGB format before its pixels are read.
            QImage shown = r.thumbnail.toImage().convertToFormat(QImage::Format_RGB32);
            long diff = 0;
            for (int y = 0; y < shown.height(); y++)
                for (int x = 0; x < shown.width(); x++)
                    diff += abs(qGray(shown.pixel(x, y)) - qGray(small.pixel(x, y)));
            // The mean difference in grey, on a scale of 0 to 255, taken pixel by pixel. Below 12
            // leaves room for small differences in scaling.
            EXPECT_LT(diff / (shown.width() * shown.height()), 12);
        }
        // The stub has none: the placeholder, said so in its tooltip.
        int s = win.row_of(stub);
        EXPECT_EQ(win.row(stub).thumb, ThumbState::Missing);
        EXPECT_EQ(win.model()->data(win.model()->index(s, FileListModel::COL_THUMB), Qt::ToolTipRole)
                      .toString(),
                  "No thumbnail");
        // The cache holds nothing once the thumbnails are read; the
        // originals' folder got nothing either.
        QString folder = win.w->thumbnails()->folder();
        ASSERT_FALSE(folder.isEmpty());
        // With the slash, so that the folder is one inside the cache and not the cache itself. The
        // window can then remove it without touching anything else there.
        EXPECT_TRUE(folder.startsWith(QString::fromStdString(cache) + "/"));
        EXPECT_TRUE(names_in(folder.toStdString()).empty());
        EXPECT_EQ(names_in(in).size(), 5u);
        // A row added later is shown, and gets its thumbnail too.
        std::string late = copy_sample(dir.path(), "imagemeta_CRW.CRW");
        // Only this last part needs the CRW sample, so without it the part is left out and the
        // test still counts.
        if (!late.empty()) {
            win.add_and_identify({QString::fromStdString(late)}, 6);
            ASSERT_TRUE(wait_until([&] { return thumbs_settled(win); }));
            EXPECT_EQ(win.row(late).thumb, ThumbState::Shown);
        }
    }
    // Closing the window takes its folder away, and nothing else.
    EXPECT_TRUE(names_in(cache).empty());
}

// However a thumbnail run goes wrong, the rows have to settle on the placeholder, the originals
// stay as they were, and the window can still convert.
TEST(GuiWindow, ThumbnailThatFailsShowsThePlaceholder) {
    struct Case {
        const char *name, *body;
    } cases[] = {
        {"NG lines", "for f; do printf 'NG\\t%s\\tNo thumbnail here\\n' \"$f\"; done\n"},
        {"killed by a signal", "printf 'START\\t%s\\n' \"$1\"\nkill -SEGV $$\n"},
        {"says nothing", "exit 0\n"},
        {"not a JPEG",
         "for f; do echo junk > \"$dir/${f##*/}.jpg\"; "
         "printf 'OK\\t%s\\t%s\\n' \"$f\" \"$dir/${f##*/}.jpg\"; done\n"},
        // Never read, and never removed, though the line names it.
        {"a file outside the folder", "for f; do printf 'OK\\t%s\\t%s\\n' \"$f\" \"$f\"; done\n"},
        {"usage error", "echo 'Usage: kalvenor [options] file...' >&2\nexit 1\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string cmd = dir.file("kalvenor");
        write_script(cmd, fake_thumbnail_command(c.body));
        std::string a = dir.file("a.NEF"), b = dir.file("b.NEF");
        ASSERT_TRUE(write_file(a, "x"));
        ASSERT_TRUE(write_file(b, "x"));
        Window win(dir.path(), cmd, {{"ui/language", "en"}});
        win.add_and_identify(qpaths({a, b}), 2);
        ASSERT_TRUE(wait_until([&] { return thumbs_settled(win); }));
        for (const std::string &p : {a, b}) {
            EXPECT_EQ(win.row(p).thumb, ThumbState::Missing) << p;
            // In the case of a file outside the folder, the OK line names the original itself as
            // its thumbnail. A window that removed whatever it was told of would delete it.
            EXPECT_EQ(read_file(p), "x") << p;
        }
        // The window is none the worse: it still converts (here: the
        // stand-in's silence is no success).
        BatchSummary s = win.convert_and_wait();
        EXPECT_EQ(s.done, 0);
        // The failed thumbnails do not take the files out of the batch: both are tried.
        EXPECT_EQ(s.total, 2);
    }
}

TEST(GuiWindow, SettingsReachTheCommandAndItsDngsPassTheReaders) {
    TempDir dir;
    std::string in = dir.file("in"), out = dir.file("out");
    ASSERT_EQ(mkdir(in.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    std::vector<std::string> files = {copy_sample(in, "hb_RAW_NIKON_D1.NEF"),
                                      copy_sample(in, "tinydng_colorchart.dng"),
                                      copy_sample(in, "imagemeta_CRW.CRW")};
    for (const std::string &f : files)
        if (f.empty()) GTEST_SKIP() << "samples not available";

    // Set by the window's own controls, as a person would, for a stand-in
    // whose conversions record their arguments.
    std::string args = dir.file("args");
    std::string cmd = dir.file("kalvenor");
    // The spaces around $* let -i or -t match as a whole word at any place. Any other run is a
    // conversion: its arguments are written one to a line, over those of the run before.
    // Identification and thumbnails go on to the script appended.
    write_script(cmd, "case \" $* \" in *\" -i \"*|*\" -t \"*) ;; *) printf '%s\\n' \"$@\" > '" +
                          args + "'; exit 0;; esac\n" + fake_thumbnail_command(""));
    {
        Window win(dir.path(), cmd, {{"ui/language", "en"}});
        // The defaults, seen on a settings file in which only the language is set. They also tell
        // what each click below does: it turns the first three on.
        EXPECT_TRUE(win.find<QCheckBox>("verify")->isChecked());  // on unless turned off
        EXPECT_FALSE(win.find<QCheckBox>("compress")->isChecked());
        EXPECT_FALSE(win.find<QCheckBox>("embedOriginal")->isChecked());
        EXPECT_FALSE(win.find<QCheckBox>("mosaic")->isChecked());
        EXPECT_EQ(win.find<QComboBox>("previewSize")->currentData().toString(), "small");
        EXPECT_EQ(win.find<QSpinBox>("jobs")->value(), 1);
        win.add_and_identify(qpaths(files), 3);
        QTest::mouseClick(win.find<QCheckBox>("compress"), Qt::LeftButton);
        QTest::mouseClick(win.find<QCheckBox>("embedOriginal"), Qt::LeftButton);
        QTest::mouseClick(win.find<QCheckBox>("mosaic"), Qt::LeftButton);
        QComboBox *preview = win.find<QComboBox>("previewSize");
        preview->setCurrentIndex(preview->findData("medium"));
        win.find<QSpinBox>("jobs")->setValue(2);
        win.convert_and_wait();
        // Each option is looked for between line feeds, so it matches a whole argument, and one
        // with a value only when the value comes right after it. An option in the very first place
        // would not be found, as no line feed precedes it.
        std::string got = read_file(args);
        for (const char *want :
             {"\n-c\n", "\n-e\n", "\n-v\n", "\n-m\ncfa\n", "\n-s\nmedium\n", "\n-j\n2\n"})
            EXPECT_NE(got.find(want), std::string::npos) << want << " in\n" << got;
        EXPECT_EQ(got.find("\n-n\n"), std::string::npos) << got;
        // Turned off, it is off.
        QTest::mouseClick(win.find<QCheckBox>("verify"), Qt::LeftButton);
        win.convert_and_wait();
        EXPECT_EQ(read_file(args).find("\n-v\n"), std::string::npos) << read_file(args);
        // Turned on again, because the window below has to find it on, together with the other
        // settings.
        QTest::mouseClick(win.find<QCheckBox>("verify"), Qt::LeftButton);
    }
    // Remembered: the next window converts with them, by the real command.
    Window win(dir.path(), kalvenor_bin(),
               {{"output/toFolder", true}, {"output/folder", QString::fromStdString(out)}});
    EXPECT_TRUE(win.find<QCheckBox>("compress")->isChecked());
    EXPECT_TRUE(win.find<QCheckBox>("embedOriginal")->isChecked());
    EXPECT_TRUE(win.find<QCheckBox>("mosaic")->isChecked());
    EXPECT_TRUE(win.find<QCheckBox>("verify")->isChecked());
    EXPECT_EQ(win.find<QComboBox>("previewSize")->currentData().toString(), "medium");
    EXPECT_EQ(win.find<QSpinBox>("jobs")->value(), 2);
    win.add_and_identify({QString::fromStdString(in)}, 3);
    BatchSummary s = win.convert_and_wait();
    // The real command accepts all these settings together. The summary's problem is printed when
    // it does not.
    EXPECT_EQ(s.done, 3) << s.problem.toStdString();
    for (const std::string &f : files) {
        SCOPED_TRACE(f);
        const FileRow &r = win.row(f);
        ASSERT_EQ(r.state, RowState::Done) << r.outcome.toStdString();
        std::string dng = r.dng_path.toStdString();
        expect_readers_accept(dng);
        EXPECT_EQ(sample_mismatch(dng, f, MATCH_EXACT), "");
        // The original inside, as exiftool takes it out.
        EXPECT_EQ(exiftool_original(dng), read_file(f));
        // Lossless JPEG in tiles, and a JPEG preview of 1024 pixels.
        RunResult tags = run_command({"/usr/bin/exiftool", "-a", "-s", "-TileWidth", dng});
        // Only the tag's presence is asked for: an image stored in strips has no TileWidth.
        EXPECT_NE(tags.out.find("TileWidth"), std::string::npos) << tags.out;
        RunResult preview = run_command({"/usr/bin/exiftool", "-b", "-PreviewImage", dng});
        QImage jpeg = QImage::fromData(QByteArray::fromStdString(preview.out), "jpeg");
        // The longer side, as the pictures differ in shape. Data that is not a JPEG gives a null
        // image of size 0 and fails here too.
        EXPECT_EQ(qMax(jpeg.width(), jpeg.height()), 1024) << preview.out.size();
    }
}

TEST(GuiWindow, FoldersAreWalkedAsTheCommandWalksThem) {
    TempDir dir;
    // The output folder lies inside the folder that is walked, to show that results of earlier
    // batches are not picked up as new files.
    std::string in = dir.file("card"), out = dir.file("card/out");
    std::string nef = sample_path("hb_RAW_NIKON_D1.NEF");
    if (nef.empty()) GTEST_SKIP() << "sample not available";
    // In this order, since mkdir makes one level at a time: a parent has to come before its
    // subfolder.
    for (const std::string &d : {in, in + "/DCIM", in + "/DCIM/100", in + "/.hidden", out})
        ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
    FixtureSpec spec;
    // Six DNGs, of which three are to be listed, with their extensions in mixed case. The hidden
    // file, the one in the hidden folder and the one in the output folder are not.
    for (const std::string &f : {in + "/B.DNG", in + "/a.dng", in + "/DCIM/100/c.Dng",
                                 in + "/.hidden/d.dng", in + "/.e.dng", out + "/f.dng"})
        ASSERT_TRUE(fixture_write(f, spec));
    ASSERT_TRUE(write_file(in + "/notes.txt", "x"));
    // If links were followed, c.Dng would be listed twice, once through each folder. The file link
    // next to it would do the same to a.dng.
    ASSERT_EQ(symlink((in + "/DCIM").c_str(), (in + "/link").c_str()), 0);
    ASSERT_EQ(symlink((in + "/a.dng").c_str(), (in + "/link.dng").c_str()), 0);
    // A DNG kalvenor wrote is left alone by the walk.
    ASSERT_TRUE(copy_file(nef, dir.file("own.NEF")));
    // Gives own.dng inside DCIM, where the walk comes by and has to pass over it.
    RunResult made = run_command({kalvenor_bin(), "-o", in + "/DCIM", dir.file("own.NEF")});
    ASSERT_EQ(made.exit_code, 0) << made.out << made.err;

    Window win(dir.path(), kalvenor_bin(),
               {{"ui/language", "en"}, {"output/toFolder", true},
                {"output/folder", QString::fromStdString(out)}});
    win.add_and_identify({QString::fromStdString(in)}, 3);
    // Collected in row order, so the comparison checks the order as well as the choice: B is 0x42,
    // D is 0x44 and a is 0x61.
    std::vector<std::string> rows;
    for (int i = 0; i < win.model()->size(); i++) rows.push_back(win.model()->row(i).path.toStdString());
    // Byte order (upper case first), subfolders where their names fall.
    EXPECT_EQ(rows, std::vector<std::string>({in + "/B.DNG", in + "/DCIM/100/c.Dng", in + "/a.dng"}));
    // A file named is taken, whatever it is.
    win.add_and_identify({QString::fromStdString(in + "/DCIM/own.dng")}, 4);
    // The very file the walk passed over is accepted when named directly, and goes to the end of
    // the list.
    EXPECT_EQ(win.model()->row(3).path.toStdString(), in + "/DCIM/own.dng");
}

// An NG line, a crash and a refusal each end a walk in another way. Rows that came before the
// trouble stay, and the status line tells both the trouble and the count.
TEST(GuiWindow, WalkProblemsAreReportedAndKeepWhatWasFound) {
    struct Case {
        const char *name, *walk;  // the stand-in's answer to -i -r
        int rows;
        const char *status;
    } cases[] = {
        {"an unreadable folder",
         "printf 'ID\\t%s/a.NEF\\tFake camera\\n' \"$1\"\n"
         "printf 'NG\\t%s/locked\\tCannot read the folder\\n' \"$1\"\nexit 2\n",
         1, "1 files added, 1 folders could not be read"},
        {"a death half way",
         "printf 'ID\\t%s/a.NEF\\tFake camera\\n' \"$1\"\nkill -SEGV $$\n", 1,
         "The converter ended unexpectedly while looking for RAW files (signal 11), 1 files added"},
        {"a usage error", "echo 'Usage: kalvenor [options] file...' >&2\nexit 1\n", 0,
         "The converter refused its arguments: Usage: kalvenor [options] file..."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string cmd = dir.file("kalvenor");
        // Once the options and "--" are shifted away, $1 is the folder being walked, and the
        // bodies build their paths from it.
        write_script(cmd, "while [ \"$1\" != \"--\" ]; do shift; done\nshift\n" + std::string(c.walk));
        Window win(dir.path(), cmd, {{"ui/language", "en"}});
        win.w->add_paths({QString::fromStdString(dir.path())});
        ASSERT_TRUE(wait_until([&] { return !win.w->walking(); }));
        // Fatal, because the row is looked up by its path just below.
        ASSERT_EQ(win.model()->size(), c.rows);
        if (c.rows) {
            EXPECT_EQ(win.row(dir.file("a.NEF")).id_text, "Fake camera");
        }
        // Compared whole, not by its start, so the counts are checked too.
        EXPECT_EQ(win.w->status_text().toStdString(), c.status);
    }
}

// A long list costs only the thumbnails of what is looked at.
TEST(GuiWindow, ThumbnailsOnlyForTheRowsOnTheScreen) {
    TempDir dir;
    std::string asked = dir.file("asked");
    std::string cmd = dir.file("kalvenor");
    // Each file asked about leaves one line in a log, then is refused. Refused rows are settled as
    // well, so no pictures are needed to count the requests.
    write_script(cmd, fake_thumbnail_command(
                          "for f; do echo \"$f\" >> '" + asked +
                          "'; printf 'NG\\t%s\\tNone\\n' \"$f\"; done\n"));
    QStringList files;
    for (int i = 0; i < 400; i++) {
        std::string f = dir.file("IMG_" + std::to_string(1000 + i) + ".NEF");
        ASSERT_TRUE(write_file(f, "x"));
        files << QString::fromStdString(f);
    }
    Window win(dir.path(), cmd, {{"ui/language", "en"}});
    win.w->resize(900, 500);
    win.add_and_identify(files, 400);
    // Looks at one row and the queue. thumbs_settled would never hold here, since rows off the
    // screen stay at None.
    auto settled = [&](int row) {
        ThumbState t = win.model()->row(row).thumb;
        return t == ThumbState::Missing && !win.w->thumbnails()->busy();
    };
    ASSERT_TRUE(wait_until([&] { return settled(0); }));
    QTableView *table = win.w->findChild<QTableView *>("fileList");
    // The row at the viewport's lowest pixel, plus one, is the number of rows in view. With row 9
    // there it is 10, which allows 22 requests before the scrolling and 44 after it. rowAt gives
    // -1 when no row is there, so the count would be 0 and the next check stops the test.
    int on_screen = table->rowAt(table->viewport()->height() - 1) + 1;
    ASSERT_GT(on_screen, 0);
    // Counts requests rather than different files, so asking twice for the same row also uses up
    // the allowance.
    auto count_asked = [&] {
        std::string a = read_file(asked);
        return (int)std::count(a.begin(), a.end(), '\n');
    };
    // The screen and the one after it, at most.
    EXPECT_LE(count_asked(), 2 * on_screen + 2);
    EXPECT_EQ(win.row(files.last().toStdString()).thumb, ThumbState::None);
    // Scrolled to the end: the last rows are asked for, the middle never.
    table->scrollToBottom();
    ASSERT_TRUE(wait_until([&] { return settled(399); }));
    // The allowance is doubled for the second place looked at. Asking for every row passed on the
    // way would go far beyond it.
    EXPECT_LE(count_asked(), 4 * on_screen + 4);
    EXPECT_EQ(win.row(files[200].toStdString()).thumb, ThumbState::None);
}

TEST(GuiWindow, RowsOfAWalkBegunBeforeALanguageChangeSpeakTheNewOne) {
    TempDir dir;
    std::string cmd = dir.file("kalvenor");
    // Identification in the language asked for; the walk takes its time.
    write_script(cmd,
                 "text='Fake camera'; walk=no\n"
                 "while [ \"$1\" != \"--\" ]; do\n"
                 "  case \"$1\" in -l) [ \"$2\" = ja ] && text='偽のカメラ';; -r) walk=yes;; esac\n"
                 "  shift\n"
                 "done\n"
                 "shift\n"
                 "case \" $* \" in *\" -t \"*) exit 0;; esac\n"
                 "[ $walk = yes ] && sleep 0.5\n"
                 "for f; do printf 'ID\\t%s\\t%s\\n' \"$f\" \"$text\"; done\n");
    std::string a = dir.file("a.NEF");
    ASSERT_TRUE(write_file(a, "x"));
    Window win(dir.path(), cmd, {{"ui/language", "en"}});
    // The walk is asked for while the language is English, and its script sleeps for half a
    // second, so the change below comes before its row does.
    win.w->add_paths({QString::fromStdString(a)});
    QComboBox *language = win.find<QComboBox>("language");
    // setCurrentIndex emits the change signal when called from code too, so no click is needed.
    language->setCurrentIndex(language->findData("ja"));
    // Waits for the text instead of checking it once, since the row may first show the English
    // text of the walk already under way.
    ASSERT_TRUE(wait_until([&] {
        return win.model()->size() == 1 && win.row(a).id_text == QString::fromUtf8("偽のカメラ");
    }, 20000)) << (win.model()->size() ? win.row(a).id_text.toStdString() : "no row");
}

TEST(GuiWindow, CancelStopsAWalkAndKeepsWhatItFound) {
    TempDir dir;
    std::string cmd = dir.file("kalvenor");
    // One file found, then a walk that would go on for a long time.
    write_script(cmd, "case \" $* \" in *\" -r \"*) ;; *) exit 0;; esac\n"
                      "while [ \"$1\" != \"--\" ]; do shift; done\nshift\n"
                      "printf 'ID\\t%s/a.NEF\\tFake camera\\n' \"$1\"\n"
                      "exec sleep 60\n");
    // exec puts sleep in the shell's place, so the process the window started is the sleep itself.
    // Stopping it leaves no child that would run on for a minute.
    Window win(dir.path(), cmd, {{"ui/language", "en"}});
    win.w->add_paths({QString::fromStdString(dir.path())});
    // Asked for while the first walk is running, so it has to wait. Cancel must drop it along with
    // the running one.
    win.w->add_paths({QString::fromStdString(dir.file("later"))});
    // The row has to be there before the cancel: lines are taken as they come, not at the end of
    // the walk.
    ASSERT_TRUE(wait_until([&] { return win.model()->size() == 1; }, 20000));
    win.click("cancel");  // enabled while only a walk runs
    ASSERT_TRUE(wait_until([&] { return !win.w->walking(); }, 20000));
    EXPECT_EQ(win.model()->size(), 1);  // the walk asked for after it never ran
    EXPECT_EQ(win.row(dir.file("a.NEF")).id_text, "Fake camera");
    // Tells that the search was stopped and still counts what it found, so a partial list is not
    // taken for a full one.
    EXPECT_EQ(win.w->status_text(), "The search for RAW files was interrupted, 1 files added");
    EXPECT_FALSE(win.find<QPushButton>("cancel")->isEnabled());
    // The row found before the cancel can be converted like any other.
    EXPECT_TRUE(win.find<QPushButton>("convert")->isEnabled());
}
