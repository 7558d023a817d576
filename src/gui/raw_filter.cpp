/*
 * Walks the null-terminated extension list and joins two patterns per entry into one
 * space-separated string.
 */
#include "gui/raw_filter.h"

#include <QStringList>

#include "protocol/raw_extensions.h"

QString raw_filter_patterns() {
    QStringList patterns;
    for (const char *const *e = raw_extensions; *e; e++) {
        QString ext = QString::fromLatin1(*e);
        patterns << "*." + ext << "*." + ext.toUpper();
    }
    return patterns.join(' ');
}
