// The window's list of files: one row per file with what the command said
// of it (identification, progress, outcome), as a table model for the
// view. Rows are found by the bytes the command echoes in its status lines.
#ifndef KALVENOR_GUI_FILE_LIST_H
#define KALVENOR_GUI_FILE_LIST_H

#include <QAbstractTableModel>
#include <QByteArray>
#include <QHash>
#include <QPixmap>
#include <QString>
#include <QVector>

enum class RowState {
    Pending,      // not converted (yet, or again after a cancelled run)
    Waiting,      // in the running batch, not started
    Converting,   // START seen
    Done,         // OK seen: the DNG is complete
    Failed,       // NG seen, or the command could not convert it
    Interrupted,  // ended by Cancel
};

enum class ThumbState {
    None,     // not asked for yet
    Asked,    // queued or being made by the command
    Shown,    // thumbnail holds it
    Missing,  // the file has none, or it could not be made: a placeholder
};

struct FileRow {
    QString path;          // absolute, as shown and passed
    QByteArray arg;        // the argument's bytes, as the command echoes them
    QString id_text;       // from the ID line; empty until then
    bool identified = false;
    RowState state = RowState::Pending;
    int progress = 0;      // 0..1000
    QString outcome;       // NG message or the window's own reason
    QString dng_path;      // Done: the DNG
    ThumbState thumb = ThumbState::None;
    QPixmap thumbnail;     // Shown: made by the command's thumbnail mode
};

class FileListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { COL_THUMB, COL_FILE, COL_CAMERA, COL_PROGRESS, COL_RESULT, COL_COUNT };
    enum {
        ProgressRole = Qt::UserRole + 1,  // int 0..1000, or -1: no bar
        ThumbStateRole,                   // int: the row's ThumbState
        ThumbnailRole,                    // QPixmap, when Shown
    };

    explicit FileListModel(bool english, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;

    void set_english(bool english);

    // Appends the paths that are not in the list yet; returns those.
    QStringList add(const QStringList &paths);
    // Removes these rows (indices into the list, any order).
    void remove(QVector<int> rows);

    int size() const { return rows_.size(); }
    const FileRow &row(int i) const { return rows_[i]; }
    // The row of the file whose argument bytes these are, or -1.
    int find(const QByteArray &arg) const;

    // Rows whose DNG is done.
    int done_count() const { return done_; }

    // Marks a row's thumbnail as asked for (Asked), or not after all (None),
    // without a repaint: it looks the same either way.
    void set_thumb_state(int i, ThumbState s) { rows_[i].thumb = s; }

    // Changes one row through f and repaints it.
    template <class F> void update(int i, F f) {
        bool was = rows_[i].state == RowState::Done;
        f(rows_[i]);
        done_ += (rows_[i].state == RowState::Done) - was;
        emit dataChanged(index(i, 0), index(i, COL_COUNT - 1));
    }

private:
    QString result_text(const FileRow &r) const;
    void reindex();

    bool english_;
    QVector<FileRow> rows_;
    QHash<QByteArray, int> by_arg_;
    int done_ = 0;
};

#endif
