// A conversion batch: the chosen rows converted by `kalvenor -P` runs (one
// for the batch, more only when its arguments would exceed what the system
// takes), one after the other. START, PROG, OK and NG lines move the rows;
// an OK line is the only way a row becomes Done. Cancel interrupts the run
// as the interrupt key would; a run that ends in any other way than by
// reporting every file leaves its rows failed with the reason, never done.
#ifndef KALVENOR_GUI_CONVERSION_H
#define KALVENOR_GUI_CONVERSION_H

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <memory>

#include "gui/command_run.h"

class FileListModel;

struct BatchSummary {
    int total = 0, done = 0, failed = 0, interrupted = 0;
    bool cancelled = false;
    QString problem;  // how the command failed as a whole; empty when it did not
};

class Conversion : public QObject {
    Q_OBJECT
public:
    // How long a cancelled command may take to stop before it is killed.
    enum { CANCEL_GRACE_MS = 20000 };

    explicit Conversion(FileListModel *model, QObject *parent = nullptr);
    ~Conversion() override;

    // Converts these rows (indices into the list) with the command and the
    // arguments that precede the files; false when none was given.
    bool start(const QString &program, const QStringList &arguments, const QVector<int> &rows,
               bool english);

    // Interrupts the batch: files in flight end as interrupted, files not
    // started go back to the list unconverted. finished() follows.
    void cancel();

    bool running() const { return active_; }
    bool cancelling() const { return cancel_requested_; }

signals:
    // Overall progress of the batch on 0..1000, and the counts so far.
    void progress(int permille, int done, int failed, int total);
    void finished(const BatchSummary &summary);

private:
    void next_run();
    void line(const StatusLine &l);
    void ended(const RunEnd &e);
    void settle_run(RunEnd e);
    void unstarted_back(const QStringList &paths);
    void fail_open(const QStringList &paths, const QString &message);
    void report();
    // Changes row i through f, keeping the batch's progress sum.
    template <class F> void touch(int i, F f);
    void finish();

    FileListModel *model_;
    QString program_;
    QStringList arguments_;
    bool english_ = true;
    QList<QStringList> runs_;     // runs not started yet
    QStringList in_run_;
    QSet<QByteArray> in_run_args_;
    qint64 progress_sum_ = 0;     // the batch's rows' progress, settled ones at 1000
    std::unique_ptr<CommandRun> run_;
    QTimer kill_timer_;
    bool active_ = false;
    bool cancel_requested_ = false;
    bool killed_ = false;
    BatchSummary summary_;
};

#endif
