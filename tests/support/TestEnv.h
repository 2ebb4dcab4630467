#pragma once

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <string>

// Base fixture for tests that touch the settings store or the file system: every test gets a
// private configuration directory (XDG_CONFIG_HOME and QSettings' user path both point into it)
// and a private scratch directory, both removed afterwards.
class CPrivateEnvTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The directory that holds Quenbrook/Vantorel.conf for this test.
    std::string ConfigDir() const;
    // A scratch directory for recordings and other files of this test.
    std::string ScratchDir() const;
    // Full path of the settings file as the store writes it.
    std::string SettingsFile() const;

private:
    QTemporaryDir m_tmp;
    QByteArray m_oldXdgConfigHome;
    bool m_bHadXdgConfigHome = false;
};
