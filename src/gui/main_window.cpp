/*
 * Turns clicks, drops and start arguments into work for four helpers (walk, identification,
 * thumbnails, conversion) that share one list model, and shows what they report back through
 * signals. Paths enter at add_paths and end in walk_done; rows not yet done pass from convert
 * through batch_progress to batch_done. The language lives in english_, which apply_language
 * derives from the settings and hands to the model, the queues and the widgets. update_buttons
 * derives the state of the controls afresh from the helpers and the selection, so it has to run
 * after a change in either. A quit during a batch is remembered in quit_after_batch_ until
 * batch_done closes the window.
 */
#include "gui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include "gui/command_args.h"
#include "gui/file_list.h"
#include "gui/file_table.h"
#include "gui/gui_text.h"
#include "gui/identify_queue.h"
#include "gui/raw_filter.h"
#include "gui/settings_panel.h"
#include "gui/thumbnail_queue.h"

// The picture in a row of the list; the command's thumbnails have room for
// twice as much, for screens of double density.
static const QSize kThumbSize(72, 48);

// The order matters: the settings give the language, the language goes into the model, and the
// helpers take the model. build() connects to the helpers, so they exist before it;
// load_settings() and apply_language() write into widgets, so they come after it. The saved
// geometry is restored last, over the default size that build() sets.
MainWindow::MainWindow(const GuiConfig &config, QWidget *parent)
    : QMainWindow(parent), config_(config) {
    if (config_.store) settings_ = settings_load(*config_.store);
    english_ = gui_english_for(settings_.language.toUtf8().constData());
    model_ = new FileListModel(english_, this);
    conversion_ = std::make_unique<Conversion>(model_);
    identify_ = std::make_unique<IdentifyQueue>(model_, config_.command, english_);
    walk_ = std::make_unique<AddWalk>(model_, config_.command);
    thumbs_ = std::make_unique<ThumbnailQueue>(model_, config_.command, config_.cache, kThumbSize);
    connect(identify_.get(), &IdentifyQueue::problem, this,
            [this](const QString &m) { set_status(m, true); });
    connect(conversion_.get(), &Conversion::progress, this, &MainWindow::batch_progress);
    connect(conversion_.get(), &Conversion::finished, this, &MainWindow::batch_done);
    connect(walk_.get(), &AddWalk::finished, this, &MainWindow::walk_done);
    // Rows of a walk that began before the language changed speak the old one.
    connect(walk_.get(), &AddWalk::rows_added, this, [this](const QStringList &paths, bool en) {
        // Example: a walk begun in Japanese delivers rows with en false after a switch to English;
        // english_ is true by then, so these rows are identified again.
        if (en != english_) identify_->enqueue(paths);
    });
    setAcceptDrops(true);
    build();
    load_settings();
    apply_language();
    if (config_.store) restoreGeometry(config_.store->value("ui/geometry").toByteArray());
    update_buttons();
}

// Defined here and not in the header, where IdentifyQueue and ThumbnailQueue are only declared:
// unique_ptr needs the complete types to delete them. As members, the helpers are destroyed before
// the model they point to, which is a child of the window and goes with the base class.
MainWindow::~MainWindow() = default;

// Takes an int so that the header can do without gui_text.h; the id must be a GuiText value below
// T_COUNT.
QString MainWindow::text(int id) const {
    return QString::fromUtf8(gui_text((GuiText)id, english_));
}

void MainWindow::build() {
    QWidget *central = new QWidget(this);
    QVBoxLayout *v = new QVBoxLayout(central);

    QHBoxLayout *top = new QHBoxLayout;
    add_files_ = new QPushButton(central);
    add_files_->setObjectName("addFiles");
    add_folder_ = new QPushButton(central);
    add_folder_->setObjectName("addFolder");
    remove_ = new QPushButton(central);
    remove_->setObjectName("remove");
    clear_ = new QPushButton(central);
    clear_->setObjectName("clearFinished");
    language_label_ = new QLabel(central);
    language_ = new QComboBox(central);
    language_->setObjectName("language");
    // This entry must stay at index 0: load_settings() falls back to it and retranslate() fills in
    // its text. The two languages keep their own names whatever the window speaks, so that a
    // reader of either finds it.
    language_->addItem(QString(), "auto");
    language_->addItem("English", "en");
    language_->addItem(QString::fromUtf8("日本語"), "ja");
    language_label_->setBuddy(language_);
    top->addWidget(add_files_);
    top->addWidget(add_folder_);
    top->addWidget(remove_);
    top->addWidget(clear_);
    top->addStretch(1);
    top->addWidget(language_label_);
    top->addWidget(language_);
    v->addLayout(top);

    table_ = new FileTable(central);
    table_->setObjectName("fileList");
    table_->setModel(model_);
    QHeaderView *h = table_->horizontalHeader();
    h->setSectionResizeMode(FileListModel::COL_FILE, QHeaderView::Interactive);
    h->setSectionResizeMode(FileListModel::COL_CAMERA, QHeaderView::Stretch);
    h->setSectionResizeMode(FileListModel::COL_PROGRESS, QHeaderView::Fixed);
    h->setSectionResizeMode(FileListModel::COL_RESULT, QHeaderView::Interactive);
    table_->setColumnWidth(FileListModel::COL_FILE, 220);
    table_->setColumnWidth(FileListModel::COL_PROGRESS, 130);
    table_->setColumnWidth(FileListModel::COL_RESULT, 260);
    h->setSectionResizeMode(FileListModel::COL_THUMB, QHeaderView::Fixed);
    table_->set_thumbnail_size(kThumbSize);
    connect(table_, &FileTable::rows_shown, thumbs_.get(), &ThumbnailQueue::want);
    v->addWidget(table_, 1);

    // The panel gets the address of the window's own conversion settings. The handler of its
    // changed signal saves settings_ without asking the panel for values, so they have to be in
    // there before the signal is sent.
    panel_ = new SettingsPanel(&settings_.convert, central);
    v->addWidget(panel_);

    QHBoxLayout *bottom = new QHBoxLayout;
    overall_ = new QProgressBar(central);
    overall_->setObjectName("overallProgress");
    // Progress arrives in thousandths: 425 fills 42.5 percent of the bar.
    overall_->setRange(0, 1000);
    overall_->setValue(0);
    overall_->setTextVisible(false);
    status_ = new QLabel(central);
    status_->setObjectName("status");
    status_->setMinimumWidth(200);
    show_folder_ = new QPushButton(central);
    show_folder_->setObjectName("showFolder");
    cancel_ = new QPushButton(central);
    cancel_->setObjectName("cancel");
    convert_ = new QPushButton(central);
    convert_->setObjectName("convert");
    convert_->setDefault(true);
    bottom->addWidget(overall_, 1);
    bottom->addWidget(status_, 1);
    bottom->addWidget(show_folder_);
    bottom->addWidget(cancel_);
    bottom->addWidget(convert_);
    v->addLayout(bottom);
    setCentralWidget(central);
    resize(1000, 560);

    connect(add_files_, &QPushButton::clicked, this, &MainWindow::add_files_dialog);
    connect(add_folder_, &QPushButton::clicked, this, &MainWindow::add_folder_dialog);
    connect(remove_, &QPushButton::clicked, this, &MainWindow::remove_selected);
    connect(clear_, &QPushButton::clicked, this, &MainWindow::clear_finished);
    connect(convert_, &QPushButton::clicked, this, [this] { convert(); });
    connect(cancel_, &QPushButton::clicked, this, &MainWindow::cancel);
    connect(show_folder_, &QPushButton::clicked, this, &MainWindow::show_folder);
    connect(panel_, &SettingsPanel::choose_clicked, this, &MainWindow::choose_output);
    connect(table_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &i) {
        if (model_->row(i.row()).state == RowState::Done) show_folder();
    });
    QShortcut *del = new QShortcut(QKeySequence::Delete, table_);
    connect(del, &QShortcut::activated, this, &MainWindow::remove_selected);

    connect(panel_, &SettingsPanel::changed, this, [this] {
        save_settings();
        update_buttons();
    });
    // The setting is stored first because apply_language() reads it, and the rows are queued last
    // so that the identification already runs in the new language.
    connect(language_, &QComboBox::currentIndexChanged, this, [this](int i) {
        settings_.language = language_->itemData(i).toString();
        save_settings();
        apply_language();
        // Texts the command wrote come again in the new language.
        QStringList all;
        for (int r = 0; r < model_->size(); r++) all << model_->row(r).path;
        identify_->enqueue(all);
    });

    connect(model_, &QAbstractItemModel::rowsInserted, this, &MainWindow::update_buttons);
    connect(model_, &QAbstractItemModel::rowsRemoved, this, &MainWindow::update_buttons);
    connect(model_, &QAbstractItemModel::dataChanged, this, &MainWindow::update_buttons);
    // Connected after setModel(), which gives the view a new selection model; a connection made
    // earlier would hang on the old one.
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MainWindow::update_buttons);
}

void MainWindow::load_settings() {
    panel_->load();
    // Without the blocker, setting the index would run the handler of a user's choice, which saves
    // the settings and identifies the whole list again.
    const QSignalBlocker quiet(language_);
    // findData() gives -1 for an unknown setting; qMax turns that into 0, the automatic entry.
    language_->setCurrentIndex(qMax(0, language_->findData(settings_.language)));
}

// Without a store the settings last as long as the window.
void MainWindow::save_settings() {
    if (config_.store) settings_save(*config_.store, settings_);
}

// Works out the language from the setting and passes it on. The walk and the conversion are not
// told here, since they receive the language with each enqueue or start. Needs the widgets of
// build(), because it ends in retranslate().
void MainWindow::apply_language() {
    english_ = gui_english_for(settings_.language.toUtf8().constData());
    // Taken out first in either case: for English it stays out, and for Japanese it is loaded
    // afresh before it goes back in. If the load fails, Qt's own texts stay untranslated while the
    // window's are Japanese.
    QCoreApplication::removeTranslator(&qt_translator_);
    // Qt's own dialogs and buttons, where Debian's translations are installed.
    if (!english_ &&
        qt_translator_.load("qtbase_ja", QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&qt_translator_);
    model_->set_english(english_);
    identify_->set_english(english_);
    thumbs_->set_english(english_);
    retranslate();
}

void MainWindow::retranslate() {
    setWindowTitle(text(T_WINDOW_TITLE));
    add_files_->setText(text(T_ADD_FILES));
    add_folder_->setText(text(T_ADD_FOLDER));
    remove_->setText(text(T_REMOVE));
    clear_->setText(text(T_CLEAR_FINISHED));
    language_label_->setText(text(T_LANGUAGE));
    language_->setItemText(0, text(T_LANGUAGE_AUTO));
    panel_->retranslate(english_);
    show_folder_->setText(text(T_SHOW_FOLDER));
    cancel_->setText(text(T_CANCEL));
    convert_->setText(text(T_CONVERT));
    table_->set_hint(text(T_DROP_HINT));
}

QString MainWindow::status_text() const { return status_->text(); }

// Colour and text are compared separately, so an unchanged text can still turn red or back.
// status_problem_ starts false, which matches the label without a style sheet.
void MainWindow::set_status(const QString &t, bool problem) {
    // Called for every status line: a style sheet costs a re-polish.
    if (problem != status_problem_) {
        status_problem_ = problem;
        status_->setStyleSheet(problem ? "color: #b01c1c;" : "");
    }
    if (status_->text() == t) return;
    status_->setText(t);
    status_->setToolTip(t);
}

// ---- adding

void MainWindow::add_paths(const QStringList &paths) {
    // Relative paths, as from a command line, are resolved here against the current directory of
    // this process.
    QStringList absolute;
    for (const QString &p : paths)
        if (!p.isEmpty()) absolute << QFileInfo(p).absoluteFilePath();
    if (absolute.isEmpty()) return;
    // The output folder is left out of the walk, as the conversion's own
    // walk leaves it out.
    QString output;
    // An output folder that is set but not in use is not left out: with to_folder off, output
    // stays empty.
    if (settings_.convert.to_folder && !settings_.convert.folder.isEmpty())
        output = QFileInfo(settings_.convert.folder).absoluteFilePath();
    walk_->enqueue(absolute, output, english_);
    // A walk under way enables Cancel even before it has added a row.
    update_buttons();
    // Only a walk that takes a while is worth a word.
    QTimer::singleShot(300, this, [this] {
        // Asked again after the 300 ms: a walk of 100 ms is over by now and leaves no message, and
        // during a batch the status line belongs to the conversion.
        if (walk_->busy() && !conversion_->running())
            set_status(text(T_SEARCHING).arg(QDir::toNativeSeparators(walk_->current())));
    });
}

// Builds the message from up to three parts, a problem first, then the added files, then the
// unreadable folders. With 12 added and 2 unreadable it is the added text, a separator and the
// unreadable text, shown in red. Files found but none added, with no other trouble, give an empty
// message, which wipes the text about searching.
void MainWindow::walk_done(const WalkSummary &r) {
    QString sep = english_ ? ", " : QString::fromUtf8("、");
    QString msg = r.added ? text(T_ADDED).arg(r.added)
                          : (r.found == 0 && r.problem.isEmpty() ? text(T_NOTHING_FOUND)
                                                                  : QString());
    if (r.unreadable) {
        if (!msg.isEmpty()) msg += sep;
        msg += text(T_UNREADABLE).arg(r.unreadable);
    }
    if (!r.problem.isEmpty()) msg = msg.isEmpty() ? r.problem : r.problem + sep + msg;
    bool problem = r.unreadable || !r.problem.isEmpty();
    // During a batch the summary keeps the line unless there is a problem to tell; the next
    // progress report then overwrites it.
    if (!conversion_->running() || problem) set_status(msg, problem);
    update_buttons();
    emit walk_finished();
}

void MainWindow::add_files_dialog() {
    QString filter = text(T_FILTER_RAW).arg(raw_filter_patterns()) + ";;" + text(T_FILTER_ALL);
    QFileDialog *d = new QFileDialog(this, text(T_DIALOG_ADD_FILES), settings_.last_folder, filter);
    d->setFileMode(QFileDialog::ExistingFiles);
    d->setAttribute(Qt::WA_DeleteOnClose);
    // The folder is remembered only when files were chosen, so a cancelled dialog changes nothing.
    // The dialog is still alive inside this signal and can be asked for its directory.
    connect(d, &QFileDialog::filesSelected, this, [this, d](const QStringList &files) {
        settings_.last_folder = d->directory().absolutePath();
        save_settings();
        add_paths(files);
    });
    // open() returns at once and the choice arrives by signal, so running batches keep reporting;
    // WA_DeleteOnClose frees the dialog afterwards.
    d->open();
}

void MainWindow::add_folder_dialog() {
    QFileDialog *d = new QFileDialog(this, text(T_DIALOG_ADD_FOLDER), settings_.last_folder);
    d->setFileMode(QFileDialog::Directory);
    d->setOption(QFileDialog::ShowDirsOnly);
    d->setAttribute(Qt::WA_DeleteOnClose);
    connect(d, &QFileDialog::fileSelected, this, [this](const QString &folder) {
        // Remembers the chosen folder itself, not its parent, so the next dialog opens inside it.
        settings_.last_folder = folder;
        save_settings();
        add_paths({folder});
    });
    d->open();
}

void MainWindow::choose_output() {
    // Starts at the present output folder, or where files were last added from if there is none.
    // last_folder is left alone, so the dialogs for adding keep their place.
    QString start = settings_.convert.folder.isEmpty() ? settings_.last_folder
                                                       : settings_.convert.folder;
    QFileDialog *d = new QFileDialog(this, text(T_DIALOG_OUTPUT), start);
    d->setFileMode(QFileDialog::Directory);
    d->setOption(QFileDialog::ShowDirsOnly);
    d->setAttribute(Qt::WA_DeleteOnClose);
    connect(d, &QFileDialog::fileSelected, this,
            [this](const QString &folder) { panel_->choose_folder(folder); });
    d->open();
}

void MainWindow::dragEnterEvent(QDragEnterEvent *event) {
    if (!event->mimeData()->hasUrls()) return;
    for (const QUrl &u : event->mimeData()->urls())
        if (u.isLocalFile()) {
            // One local file is enough to accept the drag; dropEvent() leaves out the other URLs,
            // so a web link dragged along with a file is ignored.
            event->acceptProposedAction();
            return;
        }
}

void MainWindow::dropEvent(QDropEvent *event) {
    QStringList paths;
    for (const QUrl &u : event->mimeData()->urls())
        if (u.isLocalFile()) paths << u.toLocalFile();
    if (paths.isEmpty()) return;
    event->acceptProposedAction();
    add_paths(paths);
}

// ---- the list

QVector<int> MainWindow::selected_rows() const {
    QVector<int> rows;
    for (const QModelIndex &i : table_->selectionModel()->selectedRows()) rows << i.row();
    // The selection comes in no promised order; sorted, the first entry is the topmost row, which
    // show_folder() relies on.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void MainWindow::remove_selected() {
    // Needed besides the disabled button, because the Delete shortcut stays active during a batch,
    // whose rows were handed over by index.
    if (conversion_->running()) return;
    model_->remove(selected_rows());
}

void MainWindow::clear_finished() {
    if (conversion_->running()) return;
    QVector<int> done;
    for (int i = 0; i < model_->size(); i++)
        if (model_->row(i).state == RowState::Done) done << i;
    model_->remove(done);
}

// Opens one folder, that of the topmost selected row that is done: with rows 2, 5 and 7 selected
// and 2 still waiting, it is the folder of row 5. A double click comes here too and goes by the
// selection as well.
void MainWindow::show_folder() {
    for (int i : selected_rows()) {
        const FileRow &r = model_->row(i);
        if (r.state != RowState::Done) continue;
        // Taken from the DNG and not from the RAW file, as the two differ when an output folder is
        // used.
        QUrl folder = QUrl::fromLocalFile(QFileInfo(r.dng_path).absolutePath());
        if (config_.open_url) config_.open_url(folder);
        return;
    }
}

void MainWindow::update_buttons() {
    // Runs on every row change: no walk over the list.
    bool busy = conversion_->running();
    bool any_done = model_->done_count() > 0;
    // The same rule as in convert(): whatever is not done counts as open, so failed rows can be
    // tried again.
    bool any_open = model_->size() > model_->done_count();
    QVector<int> sel = selected_rows();
    bool selected_done = false;
    for (int i : sel) selected_done |= model_->row(i).state == RowState::Done;
    convert_->setEnabled(!busy && any_open);
    // Follows cancel(): during a batch the button is for the batch and goes grey once cancelling
    // has begun; otherwise it is for the walk.
    cancel_->setEnabled(busy ? !conversion_->cancelling() : walk_->busy());
    remove_->setEnabled(!busy && !sel.isEmpty());
    clear_->setEnabled(!busy && any_done);
    show_folder_->setEnabled(selected_done);
    // Locked during a batch, which was started with one language and keeps it.
    language_->setEnabled(!busy);
    panel_->set_busy(busy);
}

// ---- converting

bool MainWindow::convert() {
    if (conversion_->running()) return false;
    // A copy, so that the trimmed and absolute folder serves this batch without changing the saved
    // setting.
    ConvertSettings cs = settings_.convert;
    if (cs.to_folder) {
        cs.folder = panel_->folder_text().trimmed();
        if (cs.folder.isEmpty()) {
            set_status(text(T_NO_OUTPUT_FOLDER), true);
            return false;
        }
        QFileInfo info(cs.folder);
        // Also false when the path names a file; the folder is not created here.
        if (!info.isDir()) {
            set_status(text(T_OUTPUT_FOLDER_MISSING).arg(cs.folder), true);
            return false;
        }
        cs.folder = info.absoluteFilePath();
    }
    QVector<int> rows;
    for (int i = 0; i < model_->size(); i++)
        if (model_->row(i).state != RowState::Done) rows << i;
    if (!conversion_->start(config_.command, convert_arguments(cs, english_), rows, english_))
        return false;
    // Reset only after a successful start, so a refused one leaves the bar of the last batch as it
    // was.
    overall_->setValue(0);
    update_buttons();
    return true;
}

// One button for two jobs: a running batch comes first, and a walk is cancelled only when there is
// none. Cancelling a batch is a request; its end is reported through batch_done().
void MainWindow::cancel() {
    if (!conversion_->running()) {
        if (walk_->busy()) walk_->cancel();
        return;
    }
    conversion_->cancel();
    set_status(text(T_CANCELLING));
    update_buttons();
}

void MainWindow::batch_progress(int permille, int done, int failed, int total) {
    overall_->setValue(permille);
    // The bar still moves while files wind down, but the text about cancelling stays until
    // batch_done() replaces it.
    if (conversion_->cancelling()) return;
    QString s = text(T_SUMMARY).arg(done).arg(total);
    if (failed) s += (english_ ? ", " : QString::fromUtf8("、")) + text(T_SUMMARY_FAILED).arg(failed);
    set_status(s);
}

// Puts the summary together from the back: a cancelled batch with 3 of 10 done and 1 failed reads
// cancelled, 3 of 10, 1 failed, and a problem goes before all of it. Failures or a problem turn it
// red; cancelling alone does not.
void MainWindow::batch_done(const BatchSummary &b) {
    QString s = text(T_SUMMARY).arg(b.done).arg(b.total);
    QString sep = english_ ? ", " : QString::fromUtf8("、");
    if (b.failed) s += sep + text(T_SUMMARY_FAILED).arg(b.failed);
    if (b.cancelled) s = text(T_CANCELLED) + sep + s;
    if (!b.problem.isEmpty())
        set_status(b.problem + sep + s, true);
    else
        set_status(s, b.failed > 0);
    update_buttons();
    emit batch_finished(b);
    // Comes after the signal, so listeners get the summary while the window is still open.
    // closeEvent() refuses while a batch runs, so the conversion must no longer count as running
    // when it sends finished.
    if (quit_after_batch_) close();
}

// ---- quitting

void MainWindow::request_quit() {
    if (conversion_->running()) {
        // Set before cancel(), so that batch_done() finds it however soon the batch ends.
        quit_after_batch_ = true;
        cancel();
        return;
    }
    close();
}

void MainWindow::closeEvent(QCloseEvent *event) {
    if (conversion_->running()) {
        // Refused whatever the answer will be: after a Yes the window closes from batch_done(),
        // once the batch has ended.
        event->ignore();
        // The user has already agreed to quit, or request_quit() was called, so a further attempt
        // to close does not ask again.
        if (quit_after_batch_) return;
        QMessageBox::StandardButton b = QMessageBox::question(
            this, text(T_QUIT_TITLE), text(T_QUIT_QUESTION), QMessageBox::Yes | QMessageBox::No,
            QMessageBox::No);
        // Events are still handled while the question is open, so the batch may have ended before
        // the answer. Then no batch_done() is left to close the window, and the branch below
        // closes it directly.
        if (b == QMessageBox::Yes && conversion_->running()) {
            quit_after_batch_ = true;
            cancel();
        } else if (b == QMessageBox::Yes) {
            close();
        }
        return;
    }
    // Reached only when the window really closes; sync() writes the settings out now instead of at
    // some later time.
    if (config_.store) {
        config_.store->setValue("ui/geometry", saveGeometry());
        config_.store->sync();
    }
    event->accept();
}
