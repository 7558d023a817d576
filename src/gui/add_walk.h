// What the user adds, turned into rows by the command itself: one
// `kalvenor -i -r` run at a time walks the folders exactly as a conversion
// with -r would (and takes the files named, whatever their names), and each
// ID line it prints becomes a row, in walk order, with its identification.
// The window keeps no folder walk of its own, so it can never list a file
// the command would not take, or miss one it would.
#ifndef KALVENOR_GUI_ADD_WALK_H
#define KALVENOR_GUI_ADD_WALK_H

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <vector>

#include "gui/command_run.h"

class FileListModel;

struct WalkSummary {
    int found = 0;        // files the command took
    int added = 0;        // of those, not in the list before
    int unreadable = 0;   // folders that could not be read
    QString problem;      // the command did not walk to the end; empty when it did
};

class AddWalk : public QObject {
    Q_OBJECT
public:
    AddWalk(FileListModel *model, const QString &program, QObject *parent = nullptr);
    ~AddWalk() override;

    // Walks these paths (absolute) with the output folder left out of the
    // walk (empty: none), after any walk asked for before; rows appear as
    // the command reports them.
    void enqueue(const QStringList &paths, const QString &output_folder, bool english);

    // Stops the walk under way (as the interrupt key would) and forgets the
    // ones asked for after it; the rows found so far stay.
    void cancel();

    bool busy() const { return run_ != nullptr || next_path_ > 0 || !requests_.isEmpty(); }
    // The first path of the request being walked.
    QString current() const { return current_first_; }

signals:
    // New rows, identified in this language.
    void rows_added(const QStringList &paths, bool english);
    // One request has been walked (or the command failed at it).
    void finished(const WalkSummary &summary);

private:
    struct Request {
        QStringList paths;
        QString output_folder;
        bool english = true;
    };
    void next();
    void line(const StatusLine &l);
    void flush();
    void ended(const RunEnd &e);

    FileListModel *model_;
    QString program_;
    QList<Request> requests_;
    Request current_;
    int next_path_ = 0;          // how far the current request's paths have run
    QString current_first_;
    WalkSummary summary_;
    // ID and NG lines not yet taken: added a read at a time, not a row at a time.
    std::vector<StatusLine> pending_;
    QTimer flush_timer_;
    bool cancelled_ = false;
    std::unique_ptr<CommandRun> run_;
};

#endif
