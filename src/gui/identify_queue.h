// Identification of the rows of the list, away from the window: one
// `kalvenor -i` run at a time over a few hundred files, each ID line filling
// its row. A command that cannot start, or dies, is written into the rows
// it left without a text; a death while identifying names the file it
// happened on and identification goes on after it.
#ifndef KALVENOR_GUI_IDENTIFY_QUEUE_H
#define KALVENOR_GUI_IDENTIFY_QUEUE_H

#include <QObject>
#include <QSet>
#include <QStringList>
#include <memory>

#include "gui/command_run.h"

class FileListModel;

class IdentifyQueue : public QObject {
    Q_OBJECT
public:
    IdentifyQueue(FileListModel *model, const QString &program, bool english,
                  QObject *parent = nullptr);
    ~IdentifyQueue() override;

    // Later runs speak this language; already identified rows keep their text.
    void set_english(bool english);

    // Queues these files (paths as in the list) for identification.
    void enqueue(const QStringList &paths);

    bool busy() const { return run_ != nullptr; }

signals:
    // The command could not be run at all; message in the current language.
    void problem(const QString &message);
    void idle();

private:
    void next();
    void line(const StatusLine &l);
    void ended(const RunEnd &e);
    void fill_missing(const QString &text);

    FileListModel *model_;
    QString program_;
    bool english_;
    QStringList queue_;
    QStringList in_run_;
    QSet<QByteArray> answered_;
    std::unique_ptr<CommandRun> run_;
};

#endif
