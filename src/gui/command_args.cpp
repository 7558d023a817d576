/*
 * Builds the option lists for the command's runs, each ending in "--" so that a file name with a
 * leading dash is not read as an option, and cuts file lists to lengths one command line can hold.
 */
#include "gui/command_args.h"

#include <QFile>

QStringList identify_arguments(bool english) {
    return {"-l", english ? "en" : "ja", "-i", "--"};
}

// Default settings in English give "-l en -P -p normal -j 1 -v -s small --".
QStringList convert_arguments(const ConvertSettings &s, bool english) {
    QStringList a = {"-l", english ? "en" : "ja", "-P", "-p", s.share,
                     "-j", QString::number(s.jobs)};
    if (s.to_folder) a << "-o" << s.folder;
    if (s.plain) a << "-n";
    if (s.compress) a << "-c";
    if (s.embed) a << "-e";
    if (s.verify) a << "-v";
    if (s.mosaic) a << "-m" << "cfa";
    a << "-s" << s.preview << "--";
    return a;
}

QStringList walk_arguments(bool english, const QString &output_folder) {
    QStringList a = {"-l", english ? "en" : "ja", "-i", "-r"};
    if (!output_folder.isEmpty()) a << "-o" << output_folder;
    a << "--";
    return a;
}

QStringList thumbnail_arguments(bool english, const QString &folder) {
    return {"-l", english ? "en" : "ja", "-p", "normal", "-j", QString::number(THUMB_JOBS),
            "-t", folder, "--"};
}

// The first file is taken whatever its size, so callers that advance by the result get to the end.
// With `max_bytes` 100 and names of 59, 29 and 19 bytes, the costs are 60, 30 and 20: two files
// fit, as the third would make 110.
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
