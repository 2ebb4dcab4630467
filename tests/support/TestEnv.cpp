/*
 * Gives a test its own configuration and scratch directories under one temporary directory, and
 * redirects both the environment and QSettings to the first. SetUp saves the environment value it
 * replaces, and TearDown puts it back.
 */
#include "tests/support/TestEnv.h"

#include <QDir>
#include <QSettings>

void CPrivateEnvTest::SetUp() {
    ASSERT_TRUE(m_tmp.isValid());
    QDir(m_tmp.path()).mkpath("config");
    QDir(m_tmp.path()).mkpath("scratch");
    // Kept apart from the value because qgetenv returns an empty array both for an unset variable
    // and for one set to nothing; TearDown needs to tell them apart.
    m_bHadXdgConfigHome = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    m_oldXdgConfigHome = qgetenv("XDG_CONFIG_HOME");
    const QString config = m_tmp.path() + "/config";
    qputenv("XDG_CONFIG_HOME", config.toLocal8Bit());
    // QSettings caches its search paths at first use; point it at this test's directory.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config);
}

void CPrivateEnvTest::TearDown() {
    if (m_bHadXdgConfigHome)
        qputenv("XDG_CONFIG_HOME", m_oldXdgConfigHome);
    else
        qunsetenv("XDG_CONFIG_HOME");
}

std::string CPrivateEnvTest::ConfigDir() const {
    return (m_tmp.path() + "/config").toStdString();
}

std::string CPrivateEnvTest::ScratchDir() const {
    return (m_tmp.path() + "/scratch").toStdString();
}

std::string CPrivateEnvTest::SettingsFile() const {
    return ConfigDir() + "/Quenbrook/Vantorel.conf";
}
