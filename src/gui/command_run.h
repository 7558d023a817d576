// One run of the kalvenor command: started with its arguments, its standard
// output read as it comes and turned into status lines, its end reported
// once, whatever it was: a normal exit with its code, a death by a signal,
// or a start that failed. Never waits on the process in the event loop.
#ifndef KALVENOR_GUI_COMMAND_RUN_H
#define KALVENOR_GUI_COMMAND_RUN_H

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>

#include "protocol/status_reader.h"

struct RunEnd {
    enum How { EXITED, CRASHED, NOT_STARTED } how = EXITED;
    int code = 0;          // EXITED: exit code; CRASHED: the signal, when known (else 0)
    QString error;         // NOT_STARTED: the system's reason
    QByteArray stderr_tail;  // the last STDERR_KEPT bytes of its error output
    long dropped_lines = 0;  // status lines that could not be trusted
};

class CommandRun : public QObject {
    Q_OBJECT
public:
    enum { STDERR_KEPT = 16 * 1024 };

    // on_line gets every status line in order; on_end is called once, after
    // the last line, from the event loop (never from inside start()).
    CommandRun(const QString &program, const QStringList &arguments,
               std::function<void(const StatusLine &)> on_line,
               std::function<void(const RunEnd &)> on_end, QObject *parent = nullptr);
    // A run still going is interrupted and given a few seconds to clean up
    // (its temporary files), then killed.
    ~CommandRun() override;

    void start();
    bool running() const;

    // SIGINT, as a terminal's interrupt key: the command ends its files in
    // flight as interrupted, removes its temporary files and exits. Asked
    // while the command is still starting, it goes out once it runs.
    void interrupt();

    // SIGKILL: for a command that does not react to interrupt().
    void kill();

private:
    void read_output();
    void read_errors();
    void finished(int code, QProcess::ExitStatus status);
    void failed(QProcess::ProcessError error);
    void end(const RunEnd &e);

    QProcess process_;
    StatusReader reader_;
    std::function<void(const StatusLine &)> on_line_;
    std::function<void(const RunEnd &)> on_end_;
    QByteArray stderr_;
    bool ended_ = false;
    bool interrupt_when_started_ = false;
};

#endif
