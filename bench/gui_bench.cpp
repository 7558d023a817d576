// How the window keeps up with a large batch: N files added as a folder,
// identified and converted by a stand-in command that only prints status
// lines (fake_kalvenor), against the floor of the same runs read by the
// status reader alone, with no window. Also the longest the event loop
// went without running a 10 ms timer, while the window worked.
//   QT_QPA_PLATFORM=offscreen gui_bench N FAKE_COMMAND
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <vector>

#include "gui/command_args.h"
#include "gui/file_list.h"
#include "gui/main_window.h"
#include "protocol/status_reader.h"

// Every run of the batch, one after the other, read to its end by the
// status reader: what any front end must at least spend.
static double floor_seconds(const QString &fake, const QStringList &prefix,
                            const QStringList &files, int max_files, long *lines) {
    QElapsedTimer t;
    t.start();
    *lines = 0;
    for (const QStringList &run : chunk_files(files, max_files, RUN_MAX_ARG_BYTES)) {
        QProcess p;
        p.start(fake, prefix + run, QIODevice::ReadOnly);
        StatusReader r;
        std::vector<StatusLine> out;
        while (p.waitForReadyRead(-1) || p.bytesAvailable()) {
            QByteArray b = p.readAllStandardOutput();
            status_reader_feed(&r, b.constData(), (size_t)b.size(), &out);
            *lines += (long)out.size();
            out.clear();
            if (p.state() == QProcess::NotRunning && !p.bytesAvailable()) break;
        }
        p.waitForFinished(-1);
    }
    return t.nsecsElapsed() / 1e9;
}

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 3) {
        fprintf(stderr, "usage: gui_bench N FAKE_COMMAND\n");
        return 2;
    }
    int n = atoi(argv[1]);
    QString fake = QString::fromLocal8Bit(argv[2]);
    QTemporaryDir dir;
    QStringList files;
    for (int i = 0; i < n; i++) {
        QString f = dir.filePath(QString("IMG_%1.NEF").arg(i, 6, 10, QChar('0')));
        QFile(f).open(QIODevice::WriteOnly);
        files << f;
    }

    long id_lines = 0, conv_lines = 0;
    // The window hands the folder to the command, which walks and identifies it.
    double floor_id = floor_seconds(fake, walk_arguments(true, QString()), {dir.path()},
                                    RUN_MAX_FILES, &id_lines);
    double floor_conv = floor_seconds(fake, convert_arguments(ConvertSettings(), true), files,
                                      RUN_MAX_FILES, &conv_lines);

    QSettings store(dir.filePath("settings.ini"), QSettings::IniFormat);
    GuiConfig c;
    c.command = fake;
    c.store = &store;
    MainWindow w(c);
    w.show();
    QElapsedTimer tick;
    qint64 worst_gap = 0;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        worst_gap = qMax(worst_gap, tick.restart());
    });

    QElapsedTimer t;
    t.start();
    tick.start();
    probe.start(10);
    w.add_paths({dir.path()});
    auto identified = [&] {
        for (int i = w.model()->size() - 1; i >= 0; i--)
            if (!w.model()->row(i).identified) return false;
        return w.model()->size() == n;
    };
    if (!QTest::qWaitFor(identified, 3600000)) return 1;
    double window_id = t.nsecsElapsed() / 1e9;
    qint64 gap_id = worst_gap;

    bool ended = false;
    QObject::connect(&w, &MainWindow::batch_finished, [&](const BatchSummary &) { ended = true; });
    worst_gap = 0;
    t.restart();
    tick.restart();
    w.convert();
    if (!QTest::qWaitFor([&] { return ended; }, 3600000)) return 1;
    double window_conv = t.nsecsElapsed() / 1e9;
    int done = w.model()->done_count();

    printf("files: %d (done %d); status lines: %ld ID, %ld conversion\n", n, done, id_lines,
           conv_lines);
    printf("| phase | floor s | window s | window / floor | longest event-loop stall ms |\n");
    printf("|---|---|---|---|---|\n");
    printf("| add folder + identify | %.3f | %.3f | %.2f | %lld |\n", floor_id, window_id,
           window_id / floor_id, (long long)gap_id);
    printf("| convert | %.3f | %.3f | %.2f | %lld |\n", floor_conv, window_conv,
           window_conv / floor_conv, (long long)worst_gap);
    return done == n ? 0 : 1;
}
