/*
 * Copies the window's settings between a plain record and a `QSettings` store. Loading checks the
 * word settings and the job count, so a damaged store cannot put an unknown word or an
 * out-of-range count on the command line. Both functions spell out the same keys, which must stay
 * equal for a setting to survive a restart.
 */
#include "gui/gui_settings.h"

#include <QSettings>

// The match is exact, case included: "Fast" gives the fallback, as does the empty string of a
// missing key.
static QString one_of(const QString &value, std::initializer_list<const char *> words,
                      const char *fallback) {
    for (const char *w : words)
        if (value == QLatin1String(w)) return value;
    return QString::fromLatin1(fallback);
}

GuiSettings settings_load(QSettings &store) {
    GuiSettings s;
    s.convert.to_folder = store.value("output/toFolder", false).toBool();
    s.convert.folder = store.value("output/folder").toString();
    s.convert.share =
        one_of(store.value("convert/share").toString(), {"gentle", "normal", "fast"}, "normal");
    s.convert.plain = store.value("convert/plain", false).toBool();
    s.convert.compress = store.value("convert/compress", false).toBool();
    s.convert.embed = store.value("convert/embed", false).toBool();
    s.convert.mosaic = store.value("convert/mosaic", false).toBool();
    s.convert.verify = store.value("convert/verify", true).toBool();
    s.convert.preview =
        one_of(store.value("convert/preview").toString(), {"small", "medium", "full"}, "small");
    // `toInt` returns 0 for text that is no number, and 0 is a valid choice here, so `number`
    // tells the two apart: "0" stays 0, while "abc" and "-1" become 1.
    bool number = false;
    int jobs = store.value("convert/jobs", 1).toInt(&number);
    s.convert.jobs = number && jobs >= 0 && jobs <= JOBS_MAX ? jobs : 1;
    s.language = one_of(store.value("ui/language").toString(), {"auto", "en", "ja"}, "auto");
    s.last_folder = store.value("ui/lastFolder").toString();
    return s;
}

void settings_save(QSettings &store, const GuiSettings &s) {
    store.setValue("output/toFolder", s.convert.to_folder);
    store.setValue("output/folder", s.convert.folder);
    store.setValue("convert/share", s.convert.share);
    store.setValue("convert/plain", s.convert.plain);
    store.setValue("convert/compress", s.convert.compress);
    store.setValue("convert/embed", s.convert.embed);
    store.setValue("convert/mosaic", s.convert.mosaic);
    store.setValue("convert/verify", s.convert.verify);
    store.setValue("convert/preview", s.convert.preview);
    store.setValue("convert/jobs", s.convert.jobs);
    store.setValue("ui/language", s.language);
    store.setValue("ui/lastFolder", s.last_folder);
    // Writes the values out now instead of leaving it to a later moment.
    store.sync();
}
