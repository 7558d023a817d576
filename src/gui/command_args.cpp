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

int chunk_length(const QStringList &files, int from, int max_files, qsizetype max_bytes) {
    max_files = qMax(1, max_files);
    int n = 0;
    qsizetype bytes = 0;
    for (int i = from; i < files.size() && n < max_files; i++, n++) {
        qsizetype size = QFile::encodeName(files[i]).size() + 1;
        if (n > 0 && bytes + size > max_bytes) break;
        bytes += size;
    }
    return n;
}

QList<QStringList> chunk_files(const QStringList &files, int max_files, qsizetype max_bytes) {
    QList<QStringList> runs;
    for (int at = 0; at < files.size();) {
        int n = chunk_length(files, at, max_files, max_bytes);
        runs.append(files.mid(at, n));
        at += n;
    }
    return runs;
}
