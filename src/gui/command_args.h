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

// "-l en|ja -P -p SHARE [-o FOLDER] [-n] --": the files follow.
QStringList convert_arguments(const ConvertSettings &s, bool english);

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

#endif
