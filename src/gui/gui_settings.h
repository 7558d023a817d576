// What the window remembers between runs (QSettings), as a plain record:
// where DNG files go, how the command converts, the language.
#ifndef KALVENOR_GUI_SETTINGS_H
#define KALVENOR_GUI_SETTINGS_H

#include <QString>

#include "protocol/limits.h"

class QSettings;

// The options of a conversion run; each one is a field here, in
// settings_load/settings_save and in convert_arguments, and a control in
// the settings panel (gui/settings_panel.h).
struct ConvertSettings {
    bool to_folder = false;     // false: next to each original
    QString folder;             // the output folder when to_folder
    QString share = "normal";   // -p: "gentle", "normal" or "fast"
    bool plain = false;         // -n
    bool compress = false;      // -c
    bool embed = false;         // -e
    bool mosaic = false;        // -m cfa (true) or -m linear
    // -v: on unless turned off, since photographers delete originals on
    // the strength of a finished row.
    bool verify = true;
    QString preview = "small";  // -s: "small", "medium" or "full"
    int jobs = 1;               // -j: 1..JOBS_MAX at once, 0 one per processor
};

struct GuiSettings {
    ConvertSettings convert;
    QString language = "auto";  // "auto", "en" or "ja"
    QString last_folder;        // where the add dialogs open
};

// Reads the settings; a missing or unknown value gives its default.
GuiSettings settings_load(QSettings &store);

// Writes every setting and syncs the store.
void settings_save(QSettings &store, const GuiSettings &s);

#endif
