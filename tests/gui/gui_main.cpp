// gtest with a QApplication around it: the window's tests need the event
// loop, run by QTest's waits.
#include <gtest/gtest.h>

#include <QApplication>

static QtMessageHandler default_handler = nullptr;

// The offscreen platform's remark on every window shown is left out.
static void quieter(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    if (message.contains("does not support propagateSizeHints")) return;
    default_handler(type, context, message);
}

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
    default_handler = qInstallMessageHandler(quieter);
    QApplication app(argc, argv);
    // Windows come and go in the tests; none of them ends the run.
    app.setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
