// The language follows the desktop's as gettext reads it, and English is what is left when
// the program has no translation for any preferred language.

#include "platform/Translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The map stands in for the process environment, so the cases don't depend on the desktop the test
// runs on. A variable missing from the map reads as an empty string, which makes unset and empty
// the same here.
QStringList LanguagesOf(const QMap<QString, QString>& env) {
    return PreferredLanguages([&](const char* pszName) { return env.value(pszName); });
}

TEST(PreferredLanguages, FollowGettextsOrderOfVariables) {
    struct CCase {
        QMap<QString, QString> env;
        QStringList languages;
    };
    // LC_ALL outranks LC_MESSAGES, which outranks LANG. LANGUAGE goes in front of that locale's
    // own entries, and a name with a region is followed by the bare language: en_US.UTF-8 with
    // fr_CA:de gives fr_CA, fr, de, en_US, en. Charset and modifier are cut off; empty parts and
    // repeats are dropped, so ::de_DE: over de_DE.UTF-8 still gives two entries.
    const CCase cases[] = {
        {{}, {}},
        {{{"LANG", "C"}}, {}},
        {{{"LANG", "POSIX"}, {"LANGUAGE", "de"}}, {}}, // gettext ignores LANGUAGE under C
        {{{"LANG", "C.UTF-8"}, {"LANGUAGE", "fr"}}, {}},
        {{{"LANG", "de_DE.UTF-8"}}, {"de_DE", "de"}},
        {{{"LANG", "de_DE.UTF-8@euro"}}, {"de_DE", "de"}},
        {{{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "fr_FR.UTF-8"}}, {"fr_FR", "fr"}},
        {{{"LC_MESSAGES", "fr_FR.UTF-8"}, {"LC_ALL", "de_AT.UTF-8"}}, {"de_AT", "de"}},
        {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "fr_CA:de"}}, {"fr_CA", "fr", "de", "en_US", "en"}},
        {{{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "::de_DE:"}}, {"de_DE", "de"}},
    };
    for (const CCase& c : cases)
        EXPECT_EQ(LanguagesOf(c.env), c.languages)
            << c.env.value("LANG").toStdString() << " / " << c.env.value("LANGUAGE").toStdString();
}

TEST(Translations, TheFolderLiesBesideTheProgramOrInItsShareFolder) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QDir dir(root.path());
    ASSERT_TRUE(dir.mkpath("bin/translations") && dir.mkpath("usr/bin") &&
                dir.mkpath("usr/share/vantorel/translations"));
    EXPECT_EQ(FindTranslationsDir(dir.filePath("bin")), dir.filePath("bin/translations"));
    EXPECT_EQ(FindTranslationsDir(dir.filePath("usr/bin")),
              dir.filePath("usr/share/vantorel/translations"));
    // The root has neither folder layout, and the answer is then an empty path.
    EXPECT_EQ(FindTranslationsDir(dir.path()), QString());
}

TEST(Translations, TheFirstPreferredLanguageWithATranslationWinsAndEnglishEndsTheSearch) {
    struct CCase {
        QStringList languages;
        const char* pszInstalled;
    };
    // An empty result means English. In the en_GB case the search ends at English although de,
    // which is installed, comes later in the list.
    const CCase cases[] = {
        {{"de_DE", "de"}, "de"},
        {{"fr_CA", "fr", "de"}, "fr"},
        {{"it_IT", "it", "fr_FR", "fr"}, "fr"},
        {{"en_GB", "en", "de"}, ""},
        {{"it", "ja"}, ""},
        {{}, ""},
    };
    for (const CCase& c : cases) {
        CTranslations translations;
        EXPECT_EQ(translations.Install(c.languages, VANTOREL_QM_DIR), c.pszInstalled)
            << c.languages.join(u':').toStdString();
    }
    {
        // Qt's own texts (the standard buttons) come with the program's language.
        CTranslations translations;
        // The inner block destroys this instance before the last Cancel check, which needs the
        // source text back.
        ASSERT_EQ(translations.Install({"de_DE", "de"}, VANTOREL_QM_DIR), "de");
        EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Abbrechen");
    }
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Cancel")
        << "the translators go with their owner";
    // German is installed by the cases above, so only the empty folder can make this one fail.
    CTranslations none;
    EXPECT_EQ(none.Install({"de"}, QString()), QString()) << "no folder, no translation";
}

} // namespace
