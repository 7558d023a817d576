// A picture of the window after a small batch, in English and in Japanese,
// for a person to look at: FOLDER/kalvenor-gui-en.png, -ja.png, and the icon
// as FOLDER/kalvenor-icon.png. Run on a real display (Xvfb in ctest). It
// checks only that each picture was made and is not blank.
//   gui_screenshot FOLDER
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QScreen>
#include <QSet>
#include <QTableView>
#include <QTest>
#include <cstdio>

#include "gui/file_list.h"
#include "gui/main_window.h"
#include "gui/thumbnail_queue.h"
#include "gui_support.h"
#include "test_env.h"

namespace {

// Blank: one colour, or next to none (a window that drew nothing).
bool looks_blank(const QImage &img) {
    if (img.isNull() || img.width() < 200 || img.height() < 150) return true;
    QSet<QRgb> colours;
    for (int y = 0; y < img.height(); y += 3)
        for (int x = 0; x < img.width(); x += 3) colours.insert(img.pixel(x, y));
    return colours.size() < 16;
}

int shoot(const QString &folder, const char *lang) {
    TempDir dir;
    std::vector<std::string> files;
    for (const char *name : {"hb_RAW_NIKON_D1.NEF", "tinydng_colorchart.dng",
                             "exiftool_FujiFilm.raf", "mdx_Issue 247-1.nef"}) {
        std::string f = copy_sample(dir.path(), name);
        if (!f.empty()) files.push_back(f);
    }
    if (files.empty()) {
        fprintf(stderr, "no samples\n");
        return 1;
    }
    auto store = settings_in(dir.path());
    store->setValue("ui/language", lang);
    store->setValue("convert/share", "fast");
    // The settings beyond their defaults, so that the picture shows them set.
    store->setValue("convert/compress", true);
    store->setValue("convert/preview", "medium");
    store->setValue("convert/jobs", 2);
    GuiConfig c;
    c.command = QString::fromStdString(kalvenor_bin());
    c.store = store.get();
    c.cache = QString::fromStdString(dir.file("cache"));
    MainWindow w(c);
    w.resize(1100, 520);
    w.show();
    if (!QTest::qWaitForWindowExposed(&w, 10000)) {
        fprintf(stderr, "%s: the window was never shown\n", lang);
        return 1;
    }
    QStringList paths;
    for (const std::string &f : files) paths << QString::fromStdString(f);
    w.add_paths(paths);
    auto identified = [&] {
        for (int i = 0; i < w.model()->size(); i++)
            if (!w.model()->row(i).identified) return false;
        return w.model()->size() == (int)files.size();
    };
    if (!wait_until(identified)) {
        fprintf(stderr, "%s: rows were not identified\n", lang);
        return 1;
    }
    bool ended = false;
    QObject::connect(&w, &MainWindow::batch_finished, [&](const BatchSummary &) { ended = true; });
    if (!w.convert() || !wait_until([&] { return ended; })) {
        fprintf(stderr, "%s: the batch did not run\n", lang);
        return 1;
    }
    // Every row with its thumbnail, or the placeholder of a file without one.
    auto thumbs_settled = [&] {
        for (int i = 0; i < w.model()->size(); i++) {
            ThumbState t = w.model()->row(i).thumb;
            if (t != ThumbState::Shown && t != ThumbState::Missing) return false;
        }
        return true;
    };
    if (!wait_until(thumbs_settled)) {
        fprintf(stderr, "%s: thumbnails did not come\n", lang);
        return 1;
    }
    w.findChild<QTableView *>("fileList")->selectRow(0);
    QTest::qWait(300);
    QImage shot = w.screen()->grabWindow(w.winId()).toImage();
    QString path = folder + QString("/kalvenor-gui-%1.png").arg(lang);
    if (!shot.save(path) || looks_blank(shot)) {
        fprintf(stderr, "%s: no picture, or a blank one\n", qPrintable(path));
        return 1;
    }
    printf("%s (%dx%d)\n", qPrintable(path), shot.width(), shot.height());
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    if (argc < 2) {
        fprintf(stderr, "usage: gui_screenshot FOLDER\n");
        return 2;
    }
    QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    int failures = shoot(folder, "en") + shoot(folder, "ja");
    QImage icon = QIcon(QString::fromStdString(std::string(KALVENOR_SOURCE_DIR) +
                                               "/src/gui/kalvenor.svg"))
                      .pixmap(256, 256)
                      .toImage();
    QString icon_path = folder + "/kalvenor-icon.png";
    if (!icon.save(icon_path) || looks_blank(icon)) {
        fprintf(stderr, "%s: the icon did not render\n", qPrintable(icon_path));
        failures++;
    }
    return failures ? 1 : 0;
}
