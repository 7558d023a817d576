/*
 * Moves each row from None to Asked and then to Shown or Missing, one batch at a time. Showing
 * rows puts their paths in a queue; a deferred step takes a batch from it and starts a command
 * run, whose lines collect the JPEGs made. When the run ends, a worker thread loads them, and the
 * results go into the model back in the object's own thread. Each stage schedules the next step,
 * so the queue drains by itself. Rows can change meanwhile, so they are found again by their
 * argument bytes, never by a kept index.
 */
#include "gui/thumbnail_queue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include "gui/command_args.h"
#include "gui/file_list.h"

QList<LoadedThumb> thumbs_load(const QList<QPair<QByteArray, QString>> &files, QSize size) {
    QList<LoadedThumb> out;
    for (const auto &f : files) {
        LoadedThumb t;
        t.arg = f.first;
        QImageReader reader(f.second, "jpeg");
        QSize full = reader.size();
        // A very flat picture can scale to a height of zero: 6000 by 10 into 96 by 64 gives 96 by
        // 0, raised here to 96 by 1.
        if (full.isValid() && !full.isEmpty())
            reader.setScaledSize(full.scaled(size, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
        t.image = reader.read();
        // Removed whether or not it could be read; a null image tells the caller of the failure.
        QFile::remove(f.second);
        out.append(t);
    }
    return out;
}

ThumbnailQueue::ThumbnailQueue(FileListModel *model, const QString &program,
                               const QString &cache_root, QSize size, QObject *parent)
    : QObject(parent), model_(model), program_(program), cache_root_(cache_root), size_(size) {
    if (qGuiApp) ratio_ = qGuiApp->devicePixelRatio();
    connect(&loader_, &QFutureWatcher<QList<LoadedThumb>>::finished, this,
            &ThumbnailQueue::loaded);
}

ThumbnailQueue::~ThumbnailQueue() {
    run_.reset();  // interrupted, and waited for, so that it writes no more
    // The worker may still be reading and removing files in the folder, so the cleanup below waits
    // for it.
    loader_.waitForFinished();
    if (folder_.isEmpty()) return;
    // Thumbnails the command made that were never read, then the folder
    // itself, but only if nothing else is in it.
    for (const auto &f : made_) QFile::remove(f.second);
    QDir().rmdir(folder_);
}

bool ThumbnailQueue::busy() const {
    return run_ != nullptr || loader_.isRunning() || !queue_.isEmpty();
}

void ThumbnailQueue::want(int first, int last) {
    if (first < 0) return;
    // An empty list gives last = -1: the shown range is then empty and nothing is asked for.
    last = qMin(last, model_->size() - 1);
    shown_first_ = first;
    shown_last_ = last;
    // The screen shown last comes first, top down.
    QStringList fresh;
    for (int i = first; i <= last; i++) {
        if (model_->row(i).thumb != ThumbState::None) continue;
        model_->set_thumb_state(i, ThumbState::Asked);
        fresh << model_->row(i).path;
    }
    if (fresh.isEmpty()) return;
    // With rows 0 to 9 waiting and 20 to 29 now shown, the queue runs 20 to 29, then 0 to 9.
    queue_ = fresh + queue_;
    schedule();
}

void ThumbnailQueue::schedule() {
    // Several calls before the event loop turns lead to a single next(), which never runs inside
    // its caller.
    if (scheduled_) return;
    scheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        scheduled_ = false;
        next();
    });
}

bool ThumbnailQueue::make_folder() {
    if (!folder_.isEmpty()) return true;
    // A failure is remembered and not tried again, so later batches go straight to the
    // placeholder.
    if (folder_failed_ || cache_root_.isEmpty() || !QDir().mkpath(cache_root_)) {
        folder_failed_ = true;
        return false;
    }
    QTemporaryDir dir(QDir(cache_root_).filePath("kalvenor-thumbnails-XXXXXX"));
    if (!dir.isValid()) {
        folder_failed_ = true;
        return false;
    }
    // Otherwise the local object would delete the folder on return.
    dir.setAutoRemove(false);
    // Absolute, because line() compares it with the absolute path of each JPEG's folder.
    folder_ = QFileInfo(dir.path()).absoluteFilePath();
    return true;
}

void ThumbnailQueue::missing(const QByteArray &arg) {
    int i = model_->find(arg);
    // A row that is gone, reset or already settled is left alone.
    if (i < 0 || model_->row(i).thumb != ThumbState::Asked) return;
    model_->update(i, [](FileRow &r) {
        r.thumb = ThumbState::Missing;
        r.thumbnail = QPixmap();
    });
}

void ThumbnailQueue::next() {
    // One batch at a time: in_run_ and made_ describe the current one only. The end of a run or of
    // a load schedules another call.
    if (run_ || loader_.isRunning()) return;
    QStringList files;
    while (!queue_.isEmpty() && files.size() < THUMB_RUN_FILES) {
        QString p = queue_.takeFirst();
        // Rows may have left the list (or come back as new ones) meanwhile.
        int i = model_->find(QFile::encodeName(p));
        if (i < 0 || model_->row(i).thumb != ThumbState::Asked) continue;
        // Scrolled past before its turn: asked again if it is shown again,
        // so that a long list costs only what is looked at.
        if (i < shown_first_ || i > shown_last_)
            model_->set_thumb_state(i, ThumbState::None);
        else
            files << p;
    }
    if (files.isEmpty()) {
        emit idle();
        return;
    }
    in_run_.clear();
    for (const QString &p : files) in_run_ << QFile::encodeName(p);
    if (!make_folder()) {
        // The batch is given up, but the rest of the queue still gets its turn, and idle() still
        // comes at the end.
        for (const QByteArray &a : in_run_) missing(a);
        in_run_.clear();
        schedule();
        return;
    }
    made_.clear();
    run_ = std::make_unique<CommandRun>(
        program_, thumbnail_arguments(english_, folder_) + files,
        [this](const StatusLine &l) { line(l); }, [this](const RunEnd &e) { ended(e); });
    run_->start();
}

void ThumbnailQueue::line(const StatusLine &l) {
    QByteArray arg(l.path.data(), (qsizetype)l.path.size());
    // Lines about files outside this batch are ignored.
    if (!in_run_.contains(arg)) return;
    if (l.kind == STATUS_NG) {
        missing(arg);
    } else if (l.kind == STATUS_OK) {
        QString jpeg = QFile::decodeName(QByteArray(l.text.data(), (qsizetype)l.text.size()));
        // Only what lies in the window's own folder is read, and removed.
        if (QFileInfo(jpeg).absolutePath() == folder_)
            made_.append({arg, jpeg});
        else
            missing(arg);
    }
}

void ThumbnailQueue::ended(const RunEnd &) {
    // Whatever the end, a file without an OK line has no thumbnail.
    for (const QByteArray &a : in_run_) {
        bool made = false;
        for (const auto &m : made_) made |= m.first == a;
        if (!made) missing(a);
    }
    in_run_.clear();
    // The run is still calling this function, so it must not be destroyed here. Releasing it
    // empties run_, which lets the next batch start.
    run_.release()->deleteLater();
    if (made_.isEmpty()) {
        schedule();
        return;
    }
    // The load works in device pixels: a 96 by 64 cell at ratio 2 asks for 192 by 128.
    QSize device = size_ * ratio_;
    loader_.setFuture(QtConcurrent::run(thumbs_load, made_, device));
}

void ThumbnailQueue::loaded() {
    // The worker has removed these files, so the destructor has nothing left to do for them.
    made_.clear();
    for (const LoadedThumb &t : loader_.result()) {
        int i = model_->find(t.arg);
        if (i < 0 || model_->row(i).thumb != ThumbState::Asked) continue;
        if (t.image.isNull()) {
            missing(t.arg);
            continue;
        }
        QPixmap pixmap = QPixmap::fromImage(t.image);
        // Makes the pixmap count as its device-independent size again, undoing the multiplication
        // made for loading.
        pixmap.setDevicePixelRatio(ratio_);
        model_->update(i, [&](FileRow &r) {
            r.thumb = ThumbState::Shown;
            r.thumbnail = pixmap;
        });
    }
    schedule();
}
