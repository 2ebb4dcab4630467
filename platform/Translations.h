#pragma once

// The program in the user's language: the desktop's choice of language is read from the
// environment as gettext reads it (LANGUAGE, a colon-separated list of preferences, unless the
// locale is "C"; then the first of LC_ALL, LC_MESSAGES and LANG that is set), and the first
// preferred language that has a translation of the program wins. Its texts come from
// vantorel_<lang>.qm, Qt's own (standard buttons, the file dialog) from Qt's qtbase_<lang>.qm.
// English is the program's source language: a preference for English, no translation for any
// preferred language, and every text a translation lacks all show the English text.
//
// The .qm files lie in translations/ beside the program in the build tree, and in
// ../share/vantorel/translations/ from the program's folder when installed. The build also
// makes vantorel_pseudo.qm (not installed): every text padded by about 40 % and written in
// accented letters, so that a text that does not go through the translation or does not fit
// stands out. LANGUAGE=pseudo (with LANG set) shows it.

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QTranslator;

// The languages the user prefers, most preferred first, each followed by its language alone
// ("de_AT", "de"), codeset and modifier dropped; empty for the "C" locale or none set.
// pfnGetEnv returns the variable's value, empty when it is not set.
QStringList PreferredLanguages(const std::function<QString(const char*)>& pfnGetEnv);
// The same from this process's environment.
QStringList PreferredLanguages();

// The folder of the program's .qm files for a program in strProgramDir; empty when there is
// none.
QString FindTranslationsDir(const QString& strProgramDir);

// The translators of one application object, installed into it for as long as this lives.
// Install into each application object the process makes (the command line's and the
// window's), after it exists.
class CTranslations {
public:
    CTranslations();
    ~CTranslations();
    CTranslations(const CTranslations&) = delete;
    CTranslations& operator=(const CTranslations&) = delete;

    // Installs the translation of the first of `languages` that the program has in
    // strTranslationsDir, and Qt's own for that language where Qt has it. A language "en" (or
    // "en_*") ends the search: English needs no translation. Returns the language installed,
    // empty for English.
    QString Install(const QStringList& languages, const QString& strTranslationsDir);
    // The same for the user's languages and the program's own folder.
    QString Install();

private:
    std::unique_ptr<QTranslator> m_pProgram;
    std::unique_ptr<QTranslator> m_pQt;
};
