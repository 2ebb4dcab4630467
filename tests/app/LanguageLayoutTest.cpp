// The program's dialogs in the language the tests run in (tests/support/TestMain.cpp; English,
// then each translation and the pseudo-translation): every text whole, the mnemonics of each
// dialog distinct and where the English texts have them, and, in the pseudo-translation, every
// text translated.

#include "tests/app/RecorderDlgFixture.h"

#include "app/AboutDlg.h"
#include "app/CommandLine.h"
#include "app/StatusTexts.h"
#include "res/Resource.h"
#include "res/Templates.h"
#include "res/Version.h"
#include "settings/OptionsDlg.h"
#include "tests/support/DialogTexts.h"

#include <QMap>

#include <gtest/gtest.h>

namespace {

bool InPseudoTranslation() {
    return qEnvironmentVariable("VANTOREL_TEST_LANGUAGE") == u"pseudo";
}

// The pseudo-translation writes every letter of a-z accented.
bool LooksPseudoTranslated(const QString& strText) {
    for (const QChar ch : strText) {
        if (ch.isLetter() && ch.unicode() > 0x7F)
            return true;
    }
    return false;
}

// The names among the texts, which no translation changes.
bool IsName(const QString& strText) {
    return strText == u"Quenbrook Vantorel" || strText == QString::fromUtf8(kszAboutVersionLine);
}

// The mnemonics of one dialog: distinct, and on the same controls as in English.
void ExpectMnemonicsDistinct(CDialog& dlg, const DLGTEMPLATE& tmpl) {
    QMap<QChar, QString> owners;
    for (const QString& strText : DialogTexts(dlg)) {
        const QChar chMnemonic = MnemonicOf(strText);
        if (chMnemonic.isNull())
            continue;
        EXPECT_FALSE(owners.contains(chMnemonic))
            << "\"" << strText.toStdString() << "\" and \""
            << owners.value(chMnemonic).toStdString() << "\" share Alt+"
            << QString(chMnemonic).toStdString() << " in " << tmpl.pszCaption;
        owners.insert(chMnemonic, strText);
    }
    for (size_t i = 0; i < tmpl.items.size(); ++i) {
        const bool bEnglish = !MnemonicOf(QString::fromUtf8(tmpl.items[i].pszText)).isNull();
        const QString strShown = ControlText(dlg.GetDlgItemAt(i));
        EXPECT_EQ(!MnemonicOf(strShown).isNull(), bEnglish)
            << "\"" << strShown.toStdString() << "\" for \"" << tmpl.items[i].pszText << '"';
    }
}

void ExpectAllTranslated(CDialog& dlg) {
    if (!InPseudoTranslation())
        return;
    QStringList texts = DialogTexts(dlg);
    texts.push_back(dlg.windowTitle());
    for (const QString& strText : texts) {
        if (!IsName(strText)) {
            EXPECT_TRUE(LooksPseudoTranslated(strText))
                << "not translated: \"" << strText.toStdString() << '"';
        }
    }
}

} // namespace

TEST_F(CRecorderDlgTest, TheMainDialogShowsEveryTextWholeWithDistinctMnemonics) {
    Run([&] {
        EXPECT_EQ(TextsNotWhole(Dlg()), QStringList());
        ExpectMnemonicsDistinct(Dlg(), g_dlgRecorder);
        ExpectAllTranslated(Dlg());
    });
}

TEST(LanguageLayout, TheOptionsDialogAndTheAboutBoxShowEveryTextWholeWithDistinctMnemonics) {
    COptionsDlg options;
    options.CreateControls();
    EXPECT_EQ(TextsNotWhole(options), QStringList());
    ExpectMnemonicsDistinct(options, g_dlgOptions);
    ExpectAllTranslated(options);

    CAboutDlg about;
    about.CreateControls();
    EXPECT_EQ(TextsNotWhole(about), QStringList());
    ExpectMnemonicsDistinct(about, g_dlgAbout);
    ExpectAllTranslated(about);
}

TEST(LanguageLayout, TheStatusLinesFirstTextIsTheSameInTheTemplateAndAmongTheStatusTexts) {
    EXPECT_EQ(QCoreApplication::translate("CRecorderDlg", kIdleStatusText),
              StatusText(kIdleStatusText));
}

TEST(LanguageLayout, TheTextsOutsideTheDialogsAreTranslatedToo) {
    if (!InPseudoTranslation())
        GTEST_SKIP() << "checked in the pseudo-translation";
    for (const QString& strText :
         {LoadResourceString(IDS_ABOUTBOX), QString::fromStdString(Usage()),
          QString::fromStdString(ShortUsage())})
        EXPECT_TRUE(LooksPseudoTranslated(strText)) << strText.toStdString();
}
