// The command lines the window starts: identification and conversion runs
// of the kalvenor command, and the cutting of a long list of files into
// runs whose arguments the system accepts.
#ifndef KALVENOR_GUI_COMMAND_ARGS_H
#define KALVENOR_GUI_COMMAND_ARGS_H

#include <QList>
#include <QStringList>

#include "gui/gui_settings.h"

// "-l en|ja -i --": the files follow.
QStringList identify_arguments(bool english);

// "-l en|ja -P -p SHARE -j N [-o FOLDER] [-n] [-c] [-e] [-v] -s SIZE --":
// the files follow.
QStringList convert_arguments(const ConvertSettings &s, bool english);

// "-l en|ja -i -r [-o FOLDER] --": the files and folders follow; the
// command walks the folders as a conversion would and identifies each
// file it takes, in walk order (an empty output_folder: none).
QStringList walk_arguments(bool english, const QString &output_folder);

// "-l en|ja -p normal -j THUMB_JOBS -t FOLDER --": the files follow, each
// one's thumbnail is written into folder.
QStringList thumbnail_arguments(bool english, const QString &folder);

// The files in order, cut into consecutive runs of at most max_files files
// and, as far as one file allows, max_bytes bytes of arguments (each file's
// encoded name and its terminator); never an empty run.
QList<QStringList> chunk_files(const QStringList &files, int max_files, qsizetype max_bytes);

// How many files from index `from` on make the next such run (0 only when
// none is left).
int chunk_length(const QStringList &files, int from, int max_files, qsizetype max_bytes);

// Linux takes 2 MiB of arguments and environment at the least; a run stays
// well below, whatever the environment holds.
enum { RUN_MAX_ARG_BYTES = 512 * 1024, RUN_MAX_FILES = 5000, IDENTIFY_MAX_FILES = 200 };

// Thumbnails come a screenful at a time, two files at once: quick to show,
// light beside a conversion.
enum { THUMB_RUN_FILES = 24, THUMB_JOBS = 2 };

#endif
