#include "gui/command_args.h"

#include <QFile>

QStringList identify_arguments(bool english) {
    return {"-l", english ? "en" : "ja", "-i", "--"};
}

QStringList convert_arguments(const ConvertSettings &s, bool english) {
    QStringList a = {"-l", english ? "en" : "ja", "-P", "-p", s.share};
    if (s.to_folder) a << "-o" << s.folder;
    if (s.plain) a << "-n";
    a << "--";
    return a;
}

QList<QStringList> chunk_files(const QStringList &files, int max_files, qsizetype max_bytes) {
    QList<QStringList> runs;
    QStringList run;
    qsizetype bytes = 0;
    for (const QString &f : files) {
        qsizetype size = QFile::encodeName(f).size() + 1;
        if (!run.isEmpty() && (run.size() >= max_files || bytes + size > max_bytes)) {
            runs.append(run);
            run.clear();
            bytes = 0;
        }
        run.append(f);
        bytes += size;
    }
    if (!run.isEmpty()) runs.append(run);
    return runs;
}
