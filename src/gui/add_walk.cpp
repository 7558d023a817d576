/*
 * Turns added paths into list rows by running the command on them, one process at a time. Requests
 * wait in a queue; each is cut into parts that fit one command line, and `next_path_` marks how
 * far it has got, with 0 meaning that none is under way. Status lines collect in `pending_` and
 * reach the model in batches from `flush()`. When a run ends, `ended()` takes the last lines, then
 * reports the request or lets the event loop start its next part.
 */
#include "gui/add_walk.h"

#include <signal.h>

#include <QFile>

#include "gui/command_args.h"
#include "gui/file_list.h"
#include "gui/gui_text.h"

AddWalk::AddWalk(FileListModel *model, const QString &program, QObject *parent)
    : QObject(parent), model_(model), program_(program) {
    // With a zero timeout the flush runs when control is back in the event loop, so lines
    // delivered in one go are added together.
    flush_timer_.setSingleShot(true);
    connect(&flush_timer_, &QTimer::timeout, this, &AddWalk::flush);
}

AddWalk::~AddWalk() = default;

// An empty list is dropped here because `next()` takes the first path without checking; no
// `finished` follows for it.
void AddWalk::enqueue(const QStringList &paths, const QString &output_folder, bool english) {
    if (paths.isEmpty()) return;
    requests_.append({paths, output_folder, english});
    if (!run_ && next_path_ == 0) next();
}

// With a run alive, `finished` comes later from `ended()`; without one it is emitted here.
void AddWalk::cancel() {
    requests_.clear();
    cancelled_ = true;
    if (run_) {
        run_->interrupt();
    } else if (next_path_ > 0) {
        // Between two runs of one request: its rest is never started.
        next_path_ = 0;
        summary_.problem = QString::fromUtf8(gui_text(T_WALK_STOPPED, current_.english));
        WalkSummary done = summary_;
        emit finished(done);
    }
}

void AddWalk::next() {
    if (next_path_ == 0) {
        if (requests_.isEmpty()) return;
        current_ = requests_.takeFirst();
        current_first_ = current_.paths.first();
        summary_ = WalkSummary();
        cancelled_ = false;
    }
    // For example, 12000 paths of 40 bytes run as 5000, 5000 and 2000; `summary_` adds up over all
    // three.
    int n = chunk_length(current_.paths, next_path_, RUN_MAX_FILES, RUN_MAX_ARG_BYTES);
    QStringList part = current_.paths.mid(next_path_, n);
    next_path_ += n;
    run_ = std::make_unique<CommandRun>(
        program_, walk_arguments(current_.english, current_.output_folder) + part,
        [this](const StatusLine &l) { line(l); }, [this](const RunEnd &e) { ended(e); });
    run_->start();
}

void AddWalk::line(const StatusLine &l) {
    if (l.kind != STATUS_ID && l.kind != STATUS_NG) return;
    pending_.push_back(l);
    if (!flush_timer_.isActive()) flush_timer_.start(0);
}

// `files` points into `pending_`, so that vector must stay unchanged until the second loop is
// over.
void AddWalk::flush() {
    QStringList paths;
    std::vector<const StatusLine *> files;
    for (const StatusLine &l : pending_) {
        // Under -i only a folder that could not be read gets an NG line.
        if (l.kind == STATUS_NG) {
            summary_.unreadable++;
            continue;
        }
        paths << QFile::decodeName(QByteArray(l.path.data(), (qsizetype)l.path.size()));
        files.push_back(&l);
    }
    // Files already listed count as found but not as added: ten ID lines with three known files
    // give 10 and 7.
    summary_.found += paths.size();
    QStringList added = model_->add(paths);
    summary_.added += added.size();
    // The new rows carry the command's identification at once.
    for (const StatusLine *l : files) {
        int i = model_->find(QByteArray(l->path.data(), (qsizetype)l->path.size()));
        if (i < 0 || model_->row(i).identified) continue;
        QString text = QString::fromUtf8(l->text.data(), (qsizetype)l->text.size());
        model_->update(i, [&](FileRow &r) {
            r.id_text = text;
            r.identified = true;
        });
    }
    pending_.clear();
    if (!added.isEmpty()) emit rows_added(added, current_.english);
}

// The flush comes first so that the summary includes the last lines, and while `current_` still
// holds their request's language. Exit codes 0 and 2 both leave `problem` empty, unless the walk
// was cancelled.
void AddWalk::ended(const RunEnd &e) {
    flush_timer_.stop();
    flush();
    bool en = current_.english;
    auto text = [en](GuiText t) { return QString::fromUtf8(gui_text(t, en)); };
    QString problem;
    // Interrupted as asked: 130, or SIGINT itself before its handler was set.
    if (cancelled_ && (e.how == RunEnd::EXITED || e.code == SIGINT))
        problem = text(T_WALK_STOPPED);
    else if (e.how == RunEnd::NOT_STARTED)
        problem = text(T_CANNOT_START).arg(program_, e.error);
    else if (e.how == RunEnd::CRASHED)
        problem = text(T_WALK_CRASHED).arg(e.code);
    else if (e.code == 1)
        problem = text(T_REFUSED_ARGUMENTS).arg(QString::fromUtf8(e.stderr_tail).section('\n', 0, 0));
    else if (e.code == 130)
        problem = text(T_WALK_STOPPED);
    else if (e.code != 0 && e.code != 2)
        problem = text(T_EXITED).arg(e.code);
    // The run is deleted once its callback has returned.
    run_.release()->deleteLater();
    if (!problem.isEmpty()) {
        // What failed one part would fail the rest of the request too.
        summary_.problem = problem;
        next_path_ = current_.paths.size();
    }
    if (next_path_ >= current_.paths.size()) {
        next_path_ = 0;
        // A copy is emitted because a slot may call `enqueue()`, which can start the next request
        // and reset `summary_`.
        WalkSummary done = summary_;
        emit finished(done);
    }
    // Such a slot may already have started a run by the time this fires, hence the check of
    // `run_`.
    QTimer::singleShot(0, this, [this] {
        if (!run_) next();
    });
}
