// Vantorel: records the sound card's input, the start of the song included.

#include "app/CommandLine.h"
#include "app/RecorderApp.h"
#include "platform/FileOps.h"
#include "platform/SingleInstance.h"
#include "platform/Translations.h"

#include <QApplication>
#include <QCoreApplication>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace {
// The terminal stays quiet: the program has nothing to say there, and neither have the
// libraries beneath it, as long as it runs. When a library cannot go on (Qt finds no display
// it can use, say), its last words are kept: the few messages before the fatal one say why,
// so they are printed ahead of it. VANTOREL_DEBUG=1 lets every message through for a
// developer.
class CRecentMessages {
public:
    void Add(const QMessageLogContext& context, const QString& strMessage) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        QString& strLine = m_lines[m_nAdded % m_lines.size()];
        strLine = Line(context, strMessage);
        ++m_nAdded;
    }
    void Print(FILE* pOut) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const size_t nKept = std::min(m_nAdded, m_lines.size());
        for (size_t i = m_nAdded - nKept; i < m_nAdded; ++i)
            fprintf(pOut, "%s\n", qPrintable(m_lines[i % m_lines.size()]));
    }
    static QString Line(const QMessageLogContext& context, const QString& strMessage) {
        const bool bNamed = context.category && strcmp(context.category, "default") != 0;
        return bNamed ? QString::fromUtf8(context.category) + QStringLiteral(": ") + strMessage
                      : strMessage;
    }

private:
    std::mutex m_mutex;
    std::array<QString, 8> m_lines;
    size_t m_nAdded = 0;
};

CRecentMessages& RecentMessages() {
    static CRecentMessages recent;
    return recent;
}

void QuietMessageHandler(QtMsgType type, const QMessageLogContext& context,
                         const QString& strMessage) {
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    if (type != QtFatalMsg) {
        RecentMessages().Add(context, strMessage);
        return;
    }
    RecentMessages().Print(stderr);
    fprintf(stderr, "%s\n", qPrintable(CRecentMessages::Line(context, strMessage)));
    std::abort();
}

// On X11 the meter's four repaints a second are the program's steady drawing. Through the
// shared-memory image extension each of them costs a round trip to the X server (Qt waits
// until the server has read the image before painting into it again) and a completion event;
// sending the few kilobytes over the connection costs less CPU (measured: about a tenth of
// the idle program). Qt reads the switch when it connects to the display; it is taken back
// afterwards, so that programs started from here (a web link from the help) keep their default.
// A switch that the user set stays as it is.
constexpr char kNoSharedImages[] = "QT_XCB_NO_MITSHM";

// Where this start goes: the recorder of this user and display is either this process, which
// then holds the lock and listens for the commands of later starts, or one that runs already,
// which gets the command, and this process ends.
struct CRole {
    bool bEnd = false; // the command went to the running recorder, or there is nothing to do
    int nStatus = 0;   // the exit status when bEnd
    std::unique_ptr<CInstanceLock> pLock;
    CInstancePaths paths;
};

// Runs while a QCoreApplication exists (the command's texts are translated).
CRole FindRole(const CCommandLine& line) {
    CRole role;
    if (line.bNewInstance)
        return role;
    std::string strError;
    const bool bCommand = line.eCommand != EInstanceCommand::Activate;
    if (!FindInstancePaths(role.paths, strError)) {
        // Without a private place for the socket a plain start runs alone; a command has
        // nobody to reach.
        if (bCommand) {
            fprintf(stderr, "vantorel: %s\n",
                    qPrintable(QCoreApplication::translate("CommandLine",
                                                           "cannot reach the running recorder: %1")
                                   .arg(QString::fromStdString(strError))));
            role.bEnd = true;
            role.nStatus = 1;
        }
        return role;
    }
    role.pLock = CInstanceLock::TryAcquire(role.paths.strLock);
    if (!role.pLock) {
        // Another recorder runs: it gets the command. Only the socket is needed for that, not
        // the display.
        CForwardResult result = ForwardToRecorder(role.paths, line.eCommand);
        switch (result.eOutcome) {
        case CForwardResult::EOutcome::Sent:
            role.bEnd = true;
            return role;
        case CForwardResult::EOutcome::NoRecorder:
            role.pLock = std::move(result.pLock); // it ended meanwhile
            break;
        case CForwardResult::EOutcome::Failed:
            fprintf(stderr, "vantorel: %s\n",
                    qPrintable(QCoreApplication::translate(
                                   "CommandLine", "a recorder runs but does not answer on %1")
                                   .arg(role.paths.strSocket)));
            role.bEnd = true;
            role.nStatus = 1;
            return role;
        }
    }
    // No recorder runs: there is nothing to stop.
    if (line.eCommand == EInstanceCommand::Stop)
        role.bEnd = true;
    return role;
}
} // namespace

int main(int argc, char** argv) {
    // A write past the file-size limit must come back short, so that the recording keeps what
    // reached the disk, rather than end the program; libraries (the sound server's client sizes
    // its shared memory) write files too, before the first recording would set this.
    IgnoreFileSizeSignal();
    if (!qEnvironmentVariableIsSet("VANTOREL_DEBUG"))
        qInstallMessageHandler(QuietMessageHandler);

    // Qt reads none of the command line (its own options included): it sees the program's
    // name alone.
    int nArgs = argc > 0 ? 1 : 0;
    CCommandLine line;
    CRole role;
    {
        // What is said on the terminal (the command line's answers, a command that found no
        // recorder) is said in the user's language too; this needs no display.
        QCoreApplication core(nArgs, argv);
        CTranslations terminalTranslations;
        terminalTranslations.Install();
        line = ParseCommandLine(argc, argv);
        switch (line.eResult) {
        case CCommandLine::EResult::Run:
            break;
        case CCommandLine::EResult::Help:
            fputs(Usage().c_str(), stdout);
            return 0;
        case CCommandLine::EResult::Version:
            fputs(VersionText().c_str(), stdout);
            return 0;
        case CCommandLine::EResult::Error:
            fprintf(stderr, "vantorel: %s\n%s", line.strError.c_str(), ShortUsage().c_str());
            return 2;
        }
        role = FindRole(line);
        if (role.bEnd)
            return role.nStatus;
    }

    const bool bSetNoSharedImages = !qEnvironmentVariableIsSet(kNoSharedImages);
    if (bSetNoSharedImages)
        qputenv(kNoSharedImages, "1");
    QApplication app(nArgs, argv);
    if (bSetNoSharedImages)
        qunsetenv(kNoSharedImages);
    QApplication::setApplicationName("Vantorel");
    QApplication::setOrganizationName("Quenbrook");
    QGuiApplication::setDesktopFileName("vantorel");
    // The desktop's language, for the program's texts and Qt's own.
    CTranslations translations;
    translations.Install();

    // The socket is made as soon as the lock is held, before the dialog: a start at the same
    // moment waits for it rather than for the capture.
    std::unique_ptr<CInstanceServer> pServer;
    if (role.pLock) {
        pServer = std::make_unique<CInstanceServer>();
        if (!pServer->Listen(role.paths.strSocket))
            pServer.reset();
    }

    CRecorderApp theApp;
    CRecorderApp::CStart start;
    start.pServer = pServer.get();
    start.bRecordAtStart =
        line.eCommand == EInstanceCommand::Record || line.eCommand == EInstanceCommand::Toggle;
    return theApp.InitInstance(start);
}
