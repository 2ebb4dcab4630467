// Vantorel: records the sound card's input, the start of the song included.

#include "app/RecorderApp.h"
#include "platform/FileOps.h"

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

// On X11 the meter's four repaints a second are the program's steady drawing. Through the
// shared-memory image extension each of them costs a round trip to the X server (Qt waits
// until the server has read the image before painting into it again) and a completion event;
// sending the few kilobytes over the connection costs less CPU (measured: about a tenth of
// the idle program). Qt reads the switch when it connects to the display; it is taken back
// afterwards, so that programs started from here (the browser for help) keep their default.
// A switch that the user set stays as it is.
constexpr char kNoSharedImages[] = "QT_XCB_NO_MITSHM";
}  // namespace

int main(int argc, char** argv) {
    // A write past the file-size limit must come back short, so that the recording keeps what
    // reached the disk, rather than end the program; libraries (the sound server's client sizes
    // its shared memory) write files too, before the first recording would set this.
    IgnoreFileSizeSignal();
    if (!qEnvironmentVariableIsSet("VANTOREL_DEBUG"))
        qInstallMessageHandler(QuietMessageHandler);

    // The program reads no command line: Qt sees the program's name alone.
    int nArgs = argc > 0 ? 1 : 0;
    const bool bSetNoSharedImages = !qEnvironmentVariableIsSet(kNoSharedImages);
    if (bSetNoSharedImages)
        qputenv(kNoSharedImages, "1");
    QApplication app(nArgs, argv);
    if (bSetNoSharedImages)
        qunsetenv(kNoSharedImages);
    QApplication::setApplicationName("Vantorel");
    QApplication::setOrganizationName("Quenbrook");
    QGuiApplication::setDesktopFileName("vantorel");

    CRecorderApp theApp;
    return theApp.InitInstance();
}
