// Vantorel: records the sound card's input, the start of the song included.

#include "app/RecorderApp.h"

#include <QApplication>

#include <cstdlib>

namespace {
// The terminal stays quiet: the program has nothing to say there, and neither have the
// libraries beneath it. VANTOREL_DEBUG=1 lets their messages through for a developer.
void QuietMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& strMessage) {
    if (type == QtFatalMsg) {
        fprintf(stderr, "%s\n", qPrintable(strMessage));
        std::abort();
    }
}
}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("VANTOREL_DEBUG"))
        qInstallMessageHandler(QuietMessageHandler);

    // The program reads no command line: Qt sees the program's name alone.
    int nArgs = argc > 0 ? 1 : 0;
    QApplication app(nArgs, argv);
    QApplication::setApplicationName("Vantorel");
    QApplication::setOrganizationName("Quenbrook");
    QGuiApplication::setDesktopFileName("vantorel");

    CRecorderApp theApp;
    return theApp.InitInstance();
}
