// kalvenor-gui: the window, started with the files and folders to add
// (a desktop's "Open with" passes them).
#include <QApplication>
#include <QCommandLineParser>
#include <QDesktopServices>
#include <QDir>
#include <QIcon>
#include <QSettings>
#include <QStandardPaths>

#include "core/version.h"
#include "gui/main_window.h"
#include "gui/quit_signals.h"

int main(int argc, char **argv) {
    QCoreApplication::setOrganizationName("kalvenor");
    QCoreApplication::setApplicationName("kalvenor-gui");
    QCoreApplication::setApplicationVersion(KALVENOR_VERSION);

    // Read before any display is opened, so that --help and --version
    // work where there is none.
    QStringList files;
    {
        QCoreApplication plain(argc, argv);
        QCommandLineParser parser;
        parser.setApplicationDescription(
            "Converts camera RAW files to DNG without developing them.");
        parser.addHelpOption();
        parser.addVersionOption();
        parser.addPositionalArgument("files", "RAW files and folders to add.", "[file|folder...]");
        parser.process(plain);
        files = parser.positionalArguments();
    }

    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName("kalvenor-gui");
    QApplication::setWindowIcon(QIcon(":/kalvenor.svg"));

    GuiConfig config;
    // The command installed beside the window, as in the package and the build.
    config.command = QDir(QApplication::applicationDirPath()).filePath("kalvenor");
    QSettings store;
    config.store = &store;
    // Thumbnails in the desktop's cache folder (~/.cache/kalvenor/kalvenor-gui);
    // without a home, in the temporary folder, where the queue's own folder
    // is made private and unique all the same.
    bool homeless = qEnvironmentVariableIsEmpty("HOME") && qEnvironmentVariableIsEmpty("XDG_CACHE_HOME");
    config.cache = homeless ? QString()
                            : QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (config.cache.isEmpty()) config.cache = QDir::tempPath();
    config.open_url = [](const QUrl &u) { return QDesktopServices::openUrl(u); };

    MainWindow window(config);
    quit_signals_install(&window, [&window] { window.request_quit(); });
    window.show();
    window.add_paths(files);
    return app.exec();
}
