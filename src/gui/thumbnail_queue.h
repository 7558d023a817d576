// The list's thumbnails, made outside the window's process: the rows the
// view shows (and no others) are asked for, a screenful at a time, from `kalvenor -t` runs
// into a folder of the window's own cache; each JPEG is read and scaled
// away from the window's thread, kept in its row, and its file removed.
// A file the command gives no thumbnail for (an NG line, no line at all, a
// command that died or could not start, a JPEG that does not load) gets
// the placeholder; nothing of it ever stops the list.
#ifndef KALVENOR_GUI_THUMBNAIL_QUEUE_H
#define KALVENOR_GUI_THUMBNAIL_QUEUE_H

#include <QByteArray>
#include <QFutureWatcher>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>
#include <memory>

#include "gui/command_run.h"

class FileListModel;

struct LoadedThumb {
    QByteArray arg;  // the row's argument bytes
    QImage image;    // null: it could not be read
};

// Reads each JPEG scaled to fit within size (device pixels, aspect kept),
// then removes the file; runs on any thread.
QList<LoadedThumb> thumbs_load(const QList<QPair<QByteArray, QString>> &files, QSize size);

class ThumbnailQueue : public QObject {
    Q_OBJECT
public:
    // cache_root: where the window keeps its cache (made when missing); the
    // thumbnails go into a folder of their own inside, made on first use
    // and removed, once empty, with the queue. size: the cell's picture, in
    // device-independent pixels.
    ThumbnailQueue(FileListModel *model, const QString &program, const QString &cache_root,
                   QSize size, QObject *parent = nullptr);
    ~ThumbnailQueue() override;

    // Rows first..last are on the screen: those not asked for yet are.
    void want(int first, int last);
    void set_english(bool english) { english_ = english; }

    bool busy() const;
    // The folder the command writes into; empty until the first run.
    QString folder() const { return folder_; }

signals:
    void idle();

private:
    void schedule();
    void next();
    void line(const StatusLine &l);
    void ended(const RunEnd &e);
    void loaded();
    void missing(const QByteArray &arg);
    bool make_folder();

    FileListModel *model_;
    QString program_;
    QString cache_root_;
    QString folder_;
    bool folder_failed_ = false;
    QSize size_;
    qreal ratio_ = 1.0;
    bool english_ = true;
    bool scheduled_ = false;
    int shown_first_ = -1, shown_last_ = -1;  // the rows of the last want()
    QStringList queue_;
    QList<QByteArray> in_run_;
    QList<QPair<QByteArray, QString>> made_;
    std::unique_ptr<CommandRun> run_;
    QFutureWatcher<QList<LoadedThumb>> loader_;
};

#endif
