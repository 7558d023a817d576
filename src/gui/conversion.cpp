/*
 * Converts a batch of list rows through one or more consecutive CommandRuns. start() marks the
 * rows Waiting and cuts their paths into runs_, next_run() launches the first of these, line()
 * moves rows as status lines come in, and ended() has settle_run() decide about rows without a
 * verdict before next_run() goes on or finishes. Rows are looked up by encoded path at each step,
 * so their positions may shift during a batch. Once the batch runs, row changes go through
 * touch(), which keeps progress_sum_ in step.
 */
#include "gui/conversion.h"

#include <signal.h>

#include <QFile>

#include "gui/command_args.h"
#include "gui/file_list.h"
#include "gui/gui_text.h"

Conversion::Conversion(FileListModel *model, QObject *parent) : QObject(parent), model_(model) {
    kill_timer_.setSingleShot(true);
    connect(&kill_timer_, &QTimer::timeout, this, [this] {
        if (!run_ || !run_->running()) return;
        // Set before the kill because settle_run() reads it when the end arrives. If the process
        // has already stopped, the flag stays clear and the run is judged by its own exit.
        killed_ = true;
        run_->kill();
    });
}

Conversion::~Conversion() = default;

static int weight(const FileRow &r);

// Adjusts the sum by the change in this row's weight, which spares a pass over the list: a row at
// 400 that becomes Done adds 600.
template <class F> void Conversion::touch(int i, F f) {
    int before = weight(model_->row(i));
    model_->update(i, f);
    progress_sum_ += weight(model_->row(i)) - before;
}

bool Conversion::start(const QString &program, const QStringList &arguments,
                       const QVector<int> &rows, bool english) {
    if (active_ || rows.isEmpty()) return false;
    program_ = program;
    arguments_ = arguments;
    english_ = english;
    cancel_requested_ = killed_ = false;
    summary_ = BatchSummary();
    QStringList paths;
    for (int i : rows) {
        if (i < 0 || i >= model_->size()) continue;
        paths << model_->row(i).path;
        // No touch() here: Waiting weighs 0 and progress_sum_ is set to 0 below, so weights left
        // from an earlier batch must not be subtracted.
        model_->update(i, [](FileRow &r) {
            r.state = RowState::Waiting;
            r.progress = 0;
            r.outcome.clear();
            r.dng_path.clear();
        });
    }
    if (paths.isEmpty()) return false;
    summary_.total = paths.size();
    progress_sum_ = 0;
    runs_ = chunk_files(paths, RUN_MAX_FILES, RUN_MAX_ARG_BYTES);
    active_ = true;
    report();
    next_run();
    return true;
}

void Conversion::cancel() {
    if (!active_ || cancel_requested_) return;
    cancel_requested_ = true;
    summary_.cancelled = true;
    for (const QStringList &r : runs_) unstarted_back(r);
    runs_.clear();
    // Between two runs there is nothing to interrupt; the next_run() already queued by ended()
    // sees cancel_requested_ and finishes.
    if (run_ && run_->running()) {
        run_->interrupt();
        kill_timer_.start(CANCEL_GRACE_MS);
    }
    report();
}

void Conversion::next_run() {
    if (runs_.isEmpty() || cancel_requested_) {
        finish();
        return;
    }
    in_run_ = runs_.takeFirst();
    in_run_args_.clear();
    // Status lines name files by their encoded bytes, so line() needs the set in that form.
    for (const QString &p : in_run_) in_run_args_.insert(QFile::encodeName(p));
    run_ = std::make_unique<CommandRun>(
        program_, arguments_ + in_run_, [this](const StatusLine &l) { line(l); },
        [this](const RunEnd &e) { ended(e); });
    run_->start();
}

void Conversion::line(const StatusLine &l) {
    QByteArray arg(l.path.data(), (qsizetype)l.path.size());
    // A path that is in the list but not in this run must not move its row.
    if (!in_run_args_.contains(arg)) return;
    int i = model_->find(arg);
    if (i < 0) return;
    RowState s = model_->row(i).state;
    if (s != RowState::Waiting && s != RowState::Converting) return;  // already settled
    switch (l.kind) {
    case STATUS_START:
        touch(i, [](FileRow &r) {
            r.state = RowState::Converting;
            r.progress = 0;
        });
        break;
    case STATUS_PROG:
        touch(i, [&](FileRow &r) {
            r.state = RowState::Converting;
            // Progress does not go back while a file converts: 550 after 600 leaves 600.
            r.progress = qMax(r.progress, l.progress);
        });
        break;
    case STATUS_OK: {
        QString dng = QFile::decodeName(QByteArray(l.text.data(), (qsizetype)l.text.size()));
        touch(i, [&](FileRow &r) {
            r.state = RowState::Done;
            r.progress = 1000;
            r.dng_path = dng;
        });
        summary_.done++;
        break;
    }
    case STATUS_NG: {
        QString message = QString::fromUtf8(l.text.data(), (qsizetype)l.text.size());
        // An NG after cancel() counts as interrupted whatever its cause, and keeps the command's
        // message.
        bool stopped = cancel_requested_;
        touch(i, [&](FileRow &r) {
            r.state = stopped ? RowState::Interrupted : RowState::Failed;
            r.outcome = message;
        });
        (stopped ? summary_.interrupted : summary_.failed)++;
        break;
    }
    case STATUS_ID:
        return;
    }
    report();
}

// Rows never started: back to the list as they were before the batch.
void Conversion::unstarted_back(const QStringList &paths) {
    for (const QString &p : paths) {
        int i = model_->find(QFile::encodeName(p));
        if (i < 0 || model_->row(i).state != RowState::Waiting) continue;
        touch(i, [](FileRow &r) {
            r.state = RowState::Pending;
            r.progress = 0;
        });
    }
}

// Rows of a run that gave no verdict for them: failed, with the reason.
void Conversion::fail_open(const QStringList &paths, const QString &message) {
    for (const QString &p : paths) {
        int i = model_->find(QFile::encodeName(p));
        if (i < 0) continue;
        RowState s = model_->row(i).state;
        if (s != RowState::Waiting && s != RowState::Converting) continue;
        touch(i, [&](FileRow &r) {
            r.state = RowState::Failed;
            r.outcome = message;
        });
        summary_.failed++;
    }
}

void Conversion::settle_run(RunEnd e) {
    bool en = english_;
    auto text = [en](GuiText t) { return QString::fromUtf8(gui_text(t, en)); };
    // Tested first, since a killed process also ends as CRASHED, with a code other than SIGINT,
    // and would otherwise be taken for a failure of the command.
    if (killed_) {
        // Killed after Cancel: files in flight never got their line.
        for (const QString &p : in_run_) {
            int i = model_->find(QFile::encodeName(p));
            if (i < 0 || model_->row(i).state != RowState::Converting) continue;
            touch(i, [&](FileRow &r) {
                r.state = RowState::Interrupted;
                r.outcome = text(T_KILLED);
            });
            summary_.interrupted++;
        }
        unstarted_back(in_run_);
        summary_.problem = text(T_KILLED);
        return;
    }
    if (e.how == RunEnd::NOT_STARTED) {
        QString msg = text(T_CANNOT_START).arg(program_, e.error);
        // A command that cannot start fails the rows of the queued runs as well, unlike the
        // failures at the end of this method, which return those rows to Pending.
        QStringList all = in_run_;
        for (const QStringList &r : runs_) all += r;
        runs_.clear();
        fail_open(all, msg);
        summary_.problem = msg;
        return;
    }
    // Interrupted as asked: 130, or SIGINT itself when it came before the
    // command had its handler (then it had started nothing either).
    bool interrupted = e.how == RunEnd::EXITED ? e.code == 130 || cancel_requested_
                       : e.how == RunEnd::CRASHED ? cancel_requested_ && e.code == SIGINT
                                                  : false;
    // After cancel() a normal exit counts as interrupted even with code 0, so rows still Waiting
    // go back to Pending instead of failing through fail_open().
    if (interrupted) {
        for (const QString &p : in_run_) {
            int i = model_->find(QFile::encodeName(p));
            if (i < 0 || model_->row(i).state != RowState::Converting) continue;
            touch(i, [&](FileRow &r) {
                r.state = RowState::Interrupted;
                r.outcome.clear();
            });
            summary_.interrupted++;
        }
        unstarted_back(in_run_);
        if (!cancel_requested_) {
            // Stopped by someone else's signal: no further run.
            summary_.cancelled = true;
            for (const QStringList &r : runs_) unstarted_back(r);
            runs_.clear();
        }
        return;
    }
    // Both codes let the batch go on: just the rows left without OK or NG fail, and runs_ is kept
    // for next_run().
    if (e.how == RunEnd::EXITED && (e.code == 0 || e.code == 2)) {
        fail_open(in_run_, text(T_NO_RESULT));
        return;
    }
    QString msg;
    if (e.how == RunEnd::CRASHED)
        msg = text(T_CRASHED).arg(e.code);
    else if (e.code == 1)
        msg = text(T_REFUSED_ARGUMENTS).arg(QString::fromUtf8(e.stderr_tail).section('\n', 0, 0));
    else
        msg = text(T_EXITED).arg(e.code);
    // Whatever broke the command would break the next run too.
    fail_open(in_run_, msg);
    for (const QStringList &r : runs_) unstarted_back(r);
    runs_.clear();
    summary_.problem = msg;
}

void Conversion::ended(const RunEnd &e) {
    kill_timer_.stop();
    settle_run(e);
    in_run_.clear();
    in_run_args_.clear();
    // This call comes from inside the run's own end(), so the object must outlive it; deletion is
    // left to the event loop, and so is the next start.
    run_.release()->deleteLater();
    report();
    QTimer::singleShot(0, this, [this] { next_run(); });
}

// Settled rows weigh 1000 whatever their result, so a batch with failures can still reach full
// progress.
static int weight(const FileRow &r) {
    switch (r.state) {
    case RowState::Done:
    case RowState::Failed:
    case RowState::Interrupted: return 1000;
    case RowState::Converting: return r.progress;
    default: return 0;
    }
}

void Conversion::report() {
    int total = summary_.total;
    // With 4 files, two settled and one at 500, the sum is 2500 and the progress 625.
    emit progress(total ? (int)(progress_sum_ / total) : 0, summary_.done, summary_.failed, total);
}

void Conversion::finish() {
    // Cleared before the signal so that a handler may call start() at once.
    active_ = false;
    emit finished(summary_);
}
