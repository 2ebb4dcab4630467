#include <QApplication>
#include <gtest/gtest.h>

// One main for every test executable: Qt runs offscreen unless the caller chose a platform
// (the end-to-end tests run under Xvfb and set QT_QPA_PLATFORM themselves).
int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName("Vantorel");
    QApplication::setOrganizationName("Quenbrook");
    return RUN_ALL_TESTS();
}
