// The RAW files the add dialog offers by default. Folders are walked by the
// command itself; the dialog still needs the command's raw extensions
// before it has anything to ask the command about.
#ifndef KALVENOR_GUI_RAW_FILTER_H
#define KALVENOR_GUI_RAW_FILTER_H

#include <QString>

// The command's raw extensions, lower case, without their dot; a null
// pointer ends the list.
extern const char *const dialog_raw_extensions[];

// "*.3fr *.3FR *.ari *.ARI ...": every extension in lower and upper case,
// for a file dialog's name filter.
QString raw_filter_patterns();

#endif
