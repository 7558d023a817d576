/*
 * Builds one space-separated pattern string from a null-terminated table, going through it in
 * order.
 */
#include "gui/raw_filter.h"

#include <QStringList>

const char *const dialog_raw_extensions[] = {
    "3fr", "ari", "arw", "bay", "cap", "cr2", "cr3", "crw", "cs1", "dc2", "dcr", "dcs",
    "dng", "drf", "eip", "erf", "fff", "gpr", "iiq", "k25", "kc2", "kdc", "mdc", "mef",
    "mfw", "mos", "mrw", "nef", "nrw", "orf", "ori", "pef", "ptx", "pxn", "qtk", "raf",
    "raw", "rdc", "rw2", "rwl", "rwz", "sr2", "srf", "srw", "sti", "x3f", nullptr,
};

QString raw_filter_patterns() {
    QStringList patterns;
    for (const char *const *e = dialog_raw_extensions; *e; e++) {
        QString ext = QString::fromLatin1(*e);
        // toUpper leaves digits alone, so "cr2" gives "*.cr2 *.CR2"; a table entry in upper case
        // would give the same pattern twice.
        patterns << "*." + ext << "*." + ext.toUpper();
    }
    return patterns.join(' ');
}
