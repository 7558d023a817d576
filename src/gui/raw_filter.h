// The RAW files the add dialog offers by default: the extensions the
// command's folder walk takes (protocol/raw_extensions.h).
#ifndef KALVENOR_GUI_RAW_FILTER_H
#define KALVENOR_GUI_RAW_FILTER_H

#include <QString>

// "*.3fr *.3FR *.ari *.ARI ...": every extension in lower and upper case,
// for a file dialog's name filter.
QString raw_filter_patterns();

#endif
