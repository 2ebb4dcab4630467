// The program in German, as a user of a German desktop meets it (LANG=de_DE.UTF-8,
// LANGUAGE=de): the main window's texts, read through the accessibility interface, are the
// German ones (buttons, labels, the status line idle and while recording), Record and Stop work
// by their keys, Qt's own save dialog is found by its German title, and the take is saved
// whole. The other scenarios run in English.

#include "tests/support/e2e/E2e.h"

#include <gtest/gtest.h>

namespace {

class LanguageE2e : public e2e::CProgramTest {
protected:
    LanguageE2e() {
        m_strLocale = QStringLiteral("de_DE.UTF-8");
        m_strSaveTitle = QStringLiteral("Speichern unter");
    }
};

TEST_F(LanguageE2e, InGermanRecordStopAndSaveShowTheGermanTexts) {
    const QString kIdle = QStringLiteral("Zum Starten „Aufnehmen“ drücken");
    ASSERT_NO_FATAL_FAILURE(WriteSettings(30));
    ASSERT_NO_FATAL_FAILURE(StartPlayer());
    ASSERT_NO_FATAL_FAILURE(LaunchProgram());

    ASSERT_TRUE(WaitForLabel(e2e::kMainTitle, kIdle, e2e::kWindowTimeoutMs)) << MainLabels();
    e2e::CUiWindow main;
    ASSERT_TRUE(FindUiWindow(e2e::kMainTitle, main));
    for (const char* pszButton : {"Aufnehmen", "Optionen", "Peak löschen"})
        EXPECT_TRUE(main.buttons.contains(QString::fromUtf8(pszButton)))
            << pszButton << " in " << MainButtons();
    for (const char* pszLabel : {"Empfehlung:", "[keine]"})
        EXPECT_TRUE(main.labels.contains(QString::fromUtf8(pszLabel)))
            << pszLabel << " in " << MainLabels();
    ASSERT_NO_FATAL_FAILURE(Screenshot("idle"));

    // Return presses the default button, Aufnehmen, which then says Stopp; the status line
    // counts the take in German.
    ASSERT_NO_FATAL_FAILURE(e2e::Press(m_strMainWindow, "Return"));
    ASSERT_TRUE(WaitForRecordButton(QStringLiteral("Stopp"))) << MainButtons();
    EXPECT_TRUE(e2e::WaitFor(
        [&] {
            e2e::CUiWindow window;
            return FindUiWindow(e2e::kMainTitle, window) &&
                   !window.labels.filter(QStringLiteral(" Musik aufgenommen...")).isEmpty();
        },
        e2e::kWindowTimeoutMs, 100))
        << MainLabels();
    ASSERT_NO_FATAL_FAILURE(WaitForRecordedSecs(2));
    ASSERT_NO_FATAL_FAILURE(StopAndSave(m_strSavedDir + "/aufnahme.wav"));

    e2e::ExpectCounterWav(e2e::InspectWav(m_strSavedDir + "/aufnahme.wav"), 2.0, "the take");
    EXPECT_TRUE(WaitForRecordButton(QStringLiteral("Aufnehmen"))) << MainButtons();
    ASSERT_NO_FATAL_FAILURE(CloseProgram());
}

} // namespace
