// The window: the list of files, the settings of a conversion, and the
// buttons that add, convert, cancel and show. It reaches the converter only
// by starting the kalvenor command (add_walk.h, identify_queue.h,
// thumbnail_queue.h, conversion.h) and never waits for it: every run ends
// in a callback.
#ifndef KALVENOR_GUI_MAIN_WINDOW_H
#define KALVENOR_GUI_MAIN_WINDOW_H

#include <QList>
#include <QMainWindow>
#include <QStringList>
#include <QTranslator>
#include <QUrl>
#include <functional>
#include <memory>

#include "gui/add_walk.h"
#include "gui/conversion.h"
#include "gui/gui_settings.h"

class FileListModel;
class FileTable;
class IdentifyQueue;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSettings;
class SettingsPanel;
class ThumbnailQueue;

struct GuiConfig {
    QString command;          // the kalvenor command to start
    QSettings *store = nullptr;  // where the settings live (not owned)
    QString cache;            // where the thumbnails are made (empty: none are)
    // Opens a folder in the desktop's file manager.
    std::function<bool(const QUrl &)> open_url;
};

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(const GuiConfig &config, QWidget *parent = nullptr);
    ~MainWindow() override;

    // Adds files and folders: the command walks the folders and identifies
    // every file, and its rows appear as it goes.
    void add_paths(const QStringList &paths);

    // Converts every row not converted yet. False, with the reason in the
    // status line, when nothing can start.
    bool convert();
    void cancel();

    // Quits as closing the window would, but without asking: a running
    // batch is cancelled first and the window closes once it has ended.
    void request_quit();

    FileListModel *model() const { return model_; }
    bool converting() const { return conversion_->running(); }
    bool walking() const { return walk_->busy(); }
    ThumbnailQueue *thumbnails() const { return thumbs_.get(); }
    bool english() const { return english_; }
    QString status_text() const;

signals:
    void batch_finished(const BatchSummary &summary);
    void walk_finished();

protected:
    void closeEvent(QCloseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void build();
    void retranslate();
    void apply_language();
    void load_settings();
    void save_settings();
    void walk_done(const WalkSummary &s);
    void choose_output();
    void add_files_dialog();
    void add_folder_dialog();
    void remove_selected();
    void clear_finished();
    void show_folder();
    QVector<int> selected_rows() const;
    void set_status(const QString &text, bool problem = false);
    void batch_progress(int permille, int done, int failed, int total);
    void batch_done(const BatchSummary &s);
    void update_buttons();
    QString text(int id) const;

    GuiConfig config_;
    GuiSettings settings_;
    bool english_ = true;
    bool quit_after_batch_ = false;
    FileListModel *model_ = nullptr;
    std::unique_ptr<IdentifyQueue> identify_;
    std::unique_ptr<Conversion> conversion_;
    std::unique_ptr<AddWalk> walk_;
    std::unique_ptr<ThumbnailQueue> thumbs_;
    QTranslator qt_translator_;

    FileTable *table_ = nullptr;
    QPushButton *add_files_ = nullptr, *add_folder_ = nullptr, *remove_ = nullptr,
                *clear_ = nullptr, *convert_ = nullptr, *cancel_ = nullptr,
                *show_folder_ = nullptr;
    QLabel *language_label_ = nullptr, *status_ = nullptr;
    QComboBox *language_ = nullptr;
    SettingsPanel *panel_ = nullptr;
    QProgressBar *overall_ = nullptr;
    bool status_problem_ = false;
};

#endif
