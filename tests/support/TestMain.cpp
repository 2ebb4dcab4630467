#include "platform/Translations.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>

namespace {
// Test output stays readable: the platform plugins' notes ("does not support
// propagateSizeHints()") say nothing about the code under test. VANTOREL_DEBUG=1 shows them.
void QuietMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& strMessage) {
    if (type == QtCriticalMsg || type == QtFatalMsg)
        fprintf(stderr, "%s\n", qPrintable(strMessage));
}
} // namespace

// One main for every test executable: Qt runs offscreen unless the caller chose a platform
// (the end-to-end tests run under Xvfb and set QT_QPA_PLATFORM themselves).
int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A private runtime directory where the session provides none (CI, a root shell).
    QTemporaryDir runtimeDir;
    if (!qEnvironmentVariableIsSet("XDG_RUNTIME_DIR") && runtimeDir.isValid()) {
        QFile::setPermissions(runtimeDir.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir.path()));
    }
    if (!qEnvironmentVariableIsSet("VANTOREL_DEBUG"))
        qInstallMessageHandler(QuietMessageHandler);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName("Vantorel");
    QApplication::setOrganizationName("Quenbrook");
    // VANTOREL_TEST_LANGUAGE=de (fr, pseudo) runs the tests in that language, from this build's
    // translations; English otherwise.
    CTranslations translations;
    const QString strLanguage = qEnvironmentVariable("VANTOREL_TEST_LANGUAGE");
    if (!strLanguage.isEmpty() && translations.Install({strLanguage}, VANTOREL_QM_DIR).isEmpty()) {
        fprintf(stderr, "no translation %s in %s\n", qPrintable(strLanguage), VANTOREL_QM_DIR);
        return 1;
    }
    return RUN_ALL_TESTS();
}
