/*
 * Chooses the language of the program's texts from the environment and installs the matching
 * catalogues. PreferredLanguages turns the locale variables into an ordered list,
 * FindTranslationsDir locates the program's catalogues, and Install takes the first language that
 * has one, adding Qt's own catalogue for it. An empty result means that no catalogue was
 * installed.
 */
#include "platform/Translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>

namespace {

constexpr char kProgramCatalog[] = "vantorel_";
constexpr char kQtCatalog[] = "qtbase_";

// "de_DE.UTF-8@euro" -> "de_DE"; "C", "POSIX" and empty -> empty.
QString LanguageOfLocale(const QString& strLocale) {
    QString strLanguage = strLocale.section(u'@', 0, 0).section(u'.', 0, 0).trimmed();
    if (strLanguage == u"C" || strLanguage == u"POSIX")
        return QString();
    return strLanguage;
}

// Keeps the order and skips duplicates: "de_AT" adds "de_AT" and then "de", so the plain language
// is tried right after its regional form.
void AddWithBaseLanguage(QStringList& languages, const QString& strLanguage) {
    if (strLanguage.isEmpty())
        return;
    if (!languages.contains(strLanguage))
        languages.push_back(strLanguage);
    const QString strBase = strLanguage.section(u'_', 0, 0);
    if (!strBase.isEmpty() && !languages.contains(strBase))
        languages.push_back(strBase);
}

bool IsEnglish(const QString& strLanguage) {
    return strLanguage == u"en" || strLanguage.startsWith(u"en_");
}

} // namespace

QStringList PreferredLanguages(const std::function<QString(const char*)>& pfnGetEnv) {
    // The locale of messages: LC_ALL overrides LC_MESSAGES, which overrides LANG.
    QString strLocale;
    for (const char* pszName : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        // A variable that is set but empty counts as unset. The first one with a value decides
        // alone: LC_ALL=C gives an empty list even when LANG names a language.
        strLocale = pfnGetEnv(pszName);
        if (!strLocale.isEmpty())
            break;
    }
    const QString strLocaleLanguage = LanguageOfLocale(strLocale);
    QStringList languages;
    // As in gettext, the list of preferences counts only when a locale other than "C" is set.
    if (strLocaleLanguage.isEmpty())
        return languages;
    // LANGUAGE comes ahead of the locale: "fr:de" with LANG=de_AT.UTF-8 gives fr, de, de_AT.
    for (const QString& strEntry : pfnGetEnv("LANGUAGE").split(u':', Qt::SkipEmptyParts))
        AddWithBaseLanguage(languages, LanguageOfLocale(strEntry));
    AddWithBaseLanguage(languages, strLocaleLanguage);
    return languages;
}

QStringList PreferredLanguages() {
    return PreferredLanguages([](const char* pszName) { return qEnvironmentVariable(pszName); });
}

// The directory beside the program wins over the shared one; empty when neither exists.
QString FindTranslationsDir(const QString& strProgramDir) {
    const QDir programDir(strProgramDir);
    for (const QString& strCandidate :
         {programDir.filePath(QStringLiteral("translations")),
          programDir.filePath(QStringLiteral("../share/vantorel/translations"))}) {
        const QFileInfo info(strCandidate);
        if (info.isDir())
            return info.canonicalFilePath();
    }
    return QString();
}

CTranslations::CTranslations() = default;

CTranslations::~CTranslations() {
    // Both are taken out of the application before the members delete them, the last installed
    // first.
    if (m_pQt)
        QCoreApplication::removeTranslator(m_pQt.get());
    if (m_pProgram)
        QCoreApplication::removeTranslator(m_pProgram.get());
}

QString CTranslations::Install(const QStringList& languages, const QString& strTranslationsDir) {
    if (strTranslationsDir.isEmpty())
        return QString();
    for (const QString& strLanguage : languages) {
        // English ends the search without a catalogue, even if a later language has one: for "en"
        // before "de", nothing is loaded.
        if (IsEnglish(strLanguage))
            return QString();
        auto pProgram = std::make_unique<QTranslator>();
        if (!pProgram->load(QString::fromLatin1(kProgramCatalog) + strLanguage, strTranslationsDir))
            continue;
        // QTranslator falls back from "vantorel_de_AT" to "vantorel_de": the file's own
        // language says which one it found.
        QString strFound = pProgram->language().isEmpty() ? strLanguage : pProgram->language();
        m_pProgram = std::move(pProgram);
        QCoreApplication::installTranslator(m_pProgram.get());
        // Qt's catalogue of the language (likewise falling back to the language alone).
        auto pQt = std::make_unique<QTranslator>();
        // A missing Qt catalogue is no failure; the program's own stays installed and its language
        // is still returned.
        if (pQt->load(QString::fromLatin1(kQtCatalog) + strLanguage,
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            m_pQt = std::move(pQt);
            QCoreApplication::installTranslator(m_pQt.get());
        }
        return strFound;
    }
    return QString();
}

// Needs the QCoreApplication to exist, since the program's directory is asked of it.
QString CTranslations::Install() {
    return Install(PreferredLanguages(),
                   FindTranslationsDir(QCoreApplication::applicationDirPath()));
}
