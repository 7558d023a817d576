/*
 * Runs one process and turns its output into callbacks. Standard output goes through the status
 * reader to on_line_, error output is kept as a tail, and the different ways of ending meet in
 * end(), which calls on_end_ once with that tail and the dropped count. Normal and crashed ends
 * arrive through finished(), a failed start through failed(). ended_ shuts off further callbacks,
 * also while the destructor waits for the process.
 */
#include "gui/command_run.h"

#include <signal.h>
#include <sys/types.h>

#include <QTimer>
#include <vector>

CommandRun::CommandRun(const QString &program, const QStringList &arguments,
                       std::function<void(const StatusLine &)> on_line,
                       std::function<void(const RunEnd &)> on_end, QObject *parent)
    : QObject(parent), on_line_(std::move(on_line)), on_end_(std::move(on_end)) {
    process_.setProgram(program);
    process_.setArguments(arguments);
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.setStandardInputFile(QProcess::nullDevice());
    connect(&process_, &QProcess::readyReadStandardOutput, this, &CommandRun::read_output);
    connect(&process_, &QProcess::readyReadStandardError, this, &CommandRun::read_errors);
    connect(&process_, &QProcess::finished, this, &CommandRun::finished);
    connect(&process_, &QProcess::errorOccurred, this, &CommandRun::failed);
    connect(&process_, &QProcess::started, this, [this] {
        if (interrupt_when_started_) interrupt();
    });
}

CommandRun::~CommandRun() {
    ended_ = true;  // no callbacks into an owner that is going away
    if (process_.state() == QProcess::NotRunning) return;
    interrupt();
    if (!process_.waitForFinished(10000)) {
        process_.kill();
        process_.waitForFinished(2000);
    }
}

void CommandRun::start() { process_.start(QIODevice::ReadOnly); }

bool CommandRun::running() const { return process_.state() != QProcess::NotRunning; }

void CommandRun::interrupt() {
    qint64 pid = process_.processId();
    // A pid of 0 passed to ::kill would signal the window's own process group, so a running
    // process is required; during Starting, the flag makes the started handler call this again.
    if (pid > 0 && process_.state() == QProcess::Running)
        ::kill((pid_t)pid, SIGINT);
    else if (process_.state() == QProcess::Starting)
        interrupt_when_started_ = true;
}

void CommandRun::kill() {
    if (process_.state() == QProcess::Running) process_.kill();
}

void CommandRun::read_output() {
    QByteArray bytes = process_.readAllStandardOutput();
    std::vector<StatusLine> lines;
    status_reader_feed(&reader_, bytes.constData(), (size_t)bytes.size(), &lines);
    for (const StatusLine &l : lines) {
        if (ended_) return;
        on_line_(l);
    }
}

void CommandRun::read_errors() {
    stderr_ += process_.readAllStandardError();
    // With 16000 bytes kept and 1000 more read, the oldest 616 go and 16384 stay.
    if (stderr_.size() > STDERR_KEPT) stderr_ = stderr_.right(STDERR_KEPT);
}

void CommandRun::finished(int code, QProcess::ExitStatus status) {
    // Output may still sit unread when the process ends; draining it first keeps the last lines
    // ahead of on_end_.
    read_output();
    read_errors();
    status_reader_finish(&reader_);
    RunEnd e;
    if (status == QProcess::CrashExit) {
        e.how = RunEnd::CRASHED;
        // QProcess keeps the signal to itself; the exit code it reports then
        // is the signal number on Unix.
        e.code = code;
    } else {
        e.how = RunEnd::EXITED;
        e.code = code;
    }
    end(e);
}

void CommandRun::failed(QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart) return;  // the end comes through finished()
    RunEnd e;
    e.how = RunEnd::NOT_STARTED;
    e.error = process_.errorString();
    // Reported from the event loop, as every other end.
    QTimer::singleShot(0, this, [this, e] { end(e); });
}

void CommandRun::end(const RunEnd &e) {
    if (ended_) return;
    // Set before the callback runs, so that a second end reported meanwhile is dropped.
    ended_ = true;
    RunEnd full = e;
    full.stderr_tail = stderr_;
    full.dropped_lines = reader_.dropped;
    on_end_(full);
}
