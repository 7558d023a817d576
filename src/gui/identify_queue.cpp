/*
 * Works through queued paths in chunks, one command run per chunk, and writes the answers into the
 * model's rows. enqueue leads to next(), which launches a run; line() fills a row from its ID
 * line; ended() gives the chunk's unanswered files a reason and schedules next() again, until the
 * queue is empty and idle is emitted. Rows are looked up by argument bytes each time, not by a
 * kept index, since the list can change during a run.
 */
#include "gui/identify_queue.h"

#include <QFile>
#include <QTimer>

#include "gui/command_args.h"
#include "gui/file_list.h"
#include "gui/gui_text.h"

IdentifyQueue::IdentifyQueue(FileListModel *model, const QString &program, bool english,
                             QObject *parent)
    : QObject(parent), model_(model), program_(program), english_(english) {}

IdentifyQueue::~IdentifyQueue() = default;

void IdentifyQueue::set_english(bool english) { english_ = english; }

void IdentifyQueue::enqueue(const QStringList &paths) {
    queue_ += paths;
    if (!run_) next();
}

void IdentifyQueue::next() {
    // Rows may have left the list while they waited.
    while (!queue_.isEmpty() && model_->find(QFile::encodeName(queue_.first())) < 0)
        queue_.removeFirst();
    if (queue_.isEmpty()) {
        emit idle();
        return;
    }
    int n = chunk_length(queue_, 0, IDENTIFY_MAX_FILES, RUN_MAX_ARG_BYTES);
    in_run_ = queue_.mid(0, n);
    queue_.remove(0, n);
    answered_.clear();
    run_ = std::make_unique<CommandRun>(
        program_, identify_arguments(english_) + in_run_,
        [this](const StatusLine &l) { line(l); }, [this](const RunEnd &e) { ended(e); });
    run_->start();
}

void IdentifyQueue::line(const StatusLine &l) {
    if (l.kind != STATUS_ID) return;
    QByteArray arg(l.path.data(), (qsizetype)l.path.size());
    int i = model_->find(arg);
    // The row may have been removed meanwhile; of two ID lines for one file, the first counts.
    if (i < 0 || answered_.contains(arg)) return;
    answered_.insert(arg);
    QString text = QString::fromUtf8(l.text.data(), (qsizetype)l.text.size());
    model_->update(i, [&](FileRow &r) {
        r.id_text = text;
        r.identified = true;
    });
}

// Also sets identified, which therefore means that the row has its final text, not that the file
// was recognised. Rows already answered keep theirs.
void IdentifyQueue::fill_missing(const QString &text) {
    for (const QString &p : in_run_) {
        QByteArray arg = QFile::encodeName(p);
        int i = model_->find(arg);
        if (i < 0 || answered_.contains(arg)) continue;
        model_->update(i, [&](FileRow &r) {
            r.id_text = text;
            r.identified = true;
        });
    }
}

void IdentifyQueue::ended(const RunEnd &e) {
    bool en = english_;
    if (e.how == RunEnd::NOT_STARTED) {
        QString msg = QString::fromUtf8(gui_text(T_CANNOT_START, en)).arg(program_, e.error);
        // The rest of the queue would need the same command, so it gets the message at once and
        // next() finds nothing left to start.
        in_run_ += queue_;
        queue_.clear();
        fill_missing(msg);
        emit problem(msg);
    } else if (e.how == RunEnd::CRASHED) {
        // Lines come in argument order: the first file without one is the
        // file it died on; the files after it are tried again.
        int at = 0;
        while (at < in_run_.size() && answered_.contains(QFile::encodeName(in_run_[at]))) at++;
        if (at < in_run_.size()) {
            // With files A to E and answers for A and B, at is 2: D and E return to the front of
            // the queue and C alone gets the crash message. Each crash thus uses up at least one
            // file, so the retries come to an end.
            queue_ = in_run_.mid(at + 1) + queue_;
            in_run_ = in_run_.mid(at, 1);
        }
        fill_missing(QString::fromUtf8(gui_text(T_ID_CRASHED, en)).arg(e.code));
    } else if (e.code == 1) {
        QString first = QString::fromUtf8(e.stderr_tail).section('\n', 0, 0);
        fill_missing(QString::fromUtf8(gui_text(T_REFUSED_ARGUMENTS, en)).arg(first));
    } else if (e.code == 0 || e.code == 2) {
        fill_missing(QString::fromUtf8(gui_text(T_NO_RESULT, en)));
    } else {
        fill_missing(QString::fromUtf8(gui_text(T_EXITED, en)).arg(e.code));
    }
    in_run_.clear();
    // The run is deleted once its callback has returned.
    CommandRun *done = run_.release();
    done->deleteLater();
    QTimer::singleShot(0, this, [this] { next(); });
}
