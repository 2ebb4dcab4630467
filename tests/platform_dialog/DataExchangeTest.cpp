// Data exchange with the Options dialog's fields, in the order and with the checks that dialog
// uses: the directory (at most 250 characters), then the shut-off minutes (an unsigned number
// from 1 to 1440). Failed checks speak through the modal-UI seam.

#include "platform/DataExchange.h"
#include "platform/ModalUiScripted.h"
#include "res/Resource.h"
#include "res/Templates.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Each UpdateData call runs DoDataExchange once. Text goes from the fields to the members when the
// argument is true, and from the members to the fields when it is false. Reading stops at the
// first failed check, after one message and with focus on the failing field, so a failure leaves
// earlier members updated and later ones untouched. The tests set field texts or members, call
// UpdateData, then compare members, focus, selection and the calls recorded by the scripted UI.
class COptionsExchangeDlg : public CDialog {
public:
    COptionsExchangeDlg() : CDialog(g_dlgOptions) {}

    // Both control pointers stay null until the first exchange binds them.
    QLineEdit* m_editBufferSecs = nullptr;
    QLabel* m_staticRamNeeded = nullptr;
    QString m_strDirectory;
    uint32_t m_nAutoShutoffMin = 10;
    // Counts exchanges that ran to the end, in either direction.
    int m_nExchangesCompleted = 0;

    QLineEdit* Edit(int nId) const { return GetDlgItemAs<QLineEdit>(nId); }

protected:
    void DoDataExchange(CDataExchange* pDX) override {
        DDX_Control(pDX, IDC_BUFFER_SECS, m_editBufferSecs);
        DDX_Control(pDX, IDC_RAM_NEEDED, m_staticRamNeeded);
        // Order matters: the DDV calls name no control, so each directly follows the DDX_Text of
        // the field it checks. They test the member just filled, which is why a rejected 1441
        // still ends up in the member.
        DDX_Text(pDX, IDC_DIRECTORY, m_strDirectory);
        DDV_MaxChars(pDX, m_strDirectory, 250);
        DDX_Text(pDX, IDC_AUTO_SHUTOFF, m_nAutoShutoffMin);
        DDV_MinMaxUInt(pDX, m_nAutoShutoffMin, 1, 1440);
        // Reached only when no check failed; a failed one leaves the function earlier and the
        // count stays put.
        ++m_nExchangesCompleted;
    }
};

// Compared word for word with the message shown. The numbers in the texts below must agree with
// the limits passed in DoDataExchange.
const QString kPositive = QStringLiteral("Please enter a positive integer.");
const QString kRange = QStringLiteral("Please enter an integer between 1 and 1440.");
const QString kTooLong = QStringLiteral("Please enter no more than 250 characters.");

// Gives each test a fresh dialog with its controls created and a scripted UI that records
// messages.
class DataExchange : public ::testing::Test {
protected:
    void SetUp() override {
        m_dlg.CreateControls();
        // The directory is checked before the minutes, so it needs an acceptable text for the
        // minutes to be reached at all.
        m_dlg.SetDlgItemText(IDC_DIRECTORY, QStringLiteral("/home/user/Music"));
    }

    // The failure messages shown, each checked for the framework's caption, icon and owner.
    QStringList Messages() const {
        QStringList texts;
        for (const CModalCall& call : m_ui.Calls()) {
            EXPECT_EQ(call.eKind, EModalKind::MessageBox);
            EXPECT_EQ(call.strCaption, QStringLiteral("Vantorel"));
            EXPECT_EQ(call.nType, MB_OK | MB_ICONWARNING);
            EXPECT_EQ(call.pOwner, &m_dlg);
            texts.append(call.strText);
        }
        return texts;
    }

    // Declared before the dialog, so it is destroyed after it.
    CScriptedModalUi m_ui;
    COptionsExchangeDlg m_dlg;
};

TEST_F(DataExchange, ShutoffTextsAreReadAndCheckedAsTheFrameworkDoes) {
    struct CCase {
        const char16_t* pszText;
        bool bPasses;
        uint32_t nMember; // after the exchange (10 before it)
        // Null for passing cases, which leave the loop body before it is dereferenced.
        const QString* pMessage;
    };
    // Unreadable text such as "-3" leaves the member at 10 and asks for a positive integer.
    // Readable but out-of-range text is stored first: "99999999999" is capped at 4294967295, then
    // fails the 1 to 1440 check.
    const CCase cases[] = {
        {u"0", false, 0, &kRange},      {u"1441", false, 1441, &kRange},
        {u"-3", false, 10, &kPositive}, {u"12 minutes", false, 10, &kPositive},
        {u"", false, 10, &kPositive},   {u" 12 ", true, 12, nullptr},
        {u"1440", true, 1440, nullptr}, {u"1", true, 1, nullptr},
        {u"+7", true, 7, nullptr},      {u"99999999999", false, 4294967295u, &kRange},
        {u"\t5\t", true, 5, nullptr},
    };
    for (const CCase& test : cases) {
        const QString strText = QString::fromUtf16(test.pszText);
        SCOPED_TRACE(("shut-off text \"" + strText + "\"").toStdString());
        // A fresh recorder per case, so the call count of one case doesn't carry into the next.
        CScriptedModalUi ui;
        if (!test.bPasses)
            ui.ExpectMessage();
        // The dialog is shared by all cases, so the member and the counter are put back each time.
        m_dlg.m_nAutoShutoffMin = 10;
        m_dlg.m_nExchangesCompleted = 0;
        m_dlg.SetDlgItemText(IDC_AUTO_SHUTOFF, strText);
        // Moves focus away from the number field, so finding it there afterwards proves the failed
        // check put it there.
        m_dlg.GetDlgItem(IDC_BROWSE)->setFocus();

        EXPECT_EQ(m_dlg.UpdateData(true), test.bPasses);
        EXPECT_EQ(m_dlg.m_nAutoShutoffMin, test.nMember);
        EXPECT_EQ(m_dlg.m_nExchangesCompleted, test.bPasses ? 1 : 0);
        EXPECT_TRUE(ui.Failures().isEmpty()) << ui.Failures().join('\n').toStdString();
        if (test.bPasses) {
            EXPECT_TRUE(ui.Calls().empty());
            continue;
        }
        ASSERT_EQ(ui.Calls().size(), 1u);
        EXPECT_EQ(ui.Calls()[0].strText, *test.pMessage);
        EXPECT_EQ(ui.Calls()[0].nType, MB_OK | MB_ICONWARNING);
        EXPECT_EQ(ui.Calls()[0].strCaption, QStringLiteral("Vantorel"));
        // The failing field has the focus with its whole text selected.
        QLineEdit* pEdit = m_dlg.Edit(IDC_AUTO_SHUTOFF);
        // focusWidget() gives the child that last received focus inside the dialog, so the window
        // need not be active.
        EXPECT_EQ(m_dlg.focusWidget(), pEdit);
        EXPECT_EQ(pEdit->selectedText(), strText);
        EXPECT_EQ(pEdit->text(), strText); // the field is not rewritten
    }
}

TEST_F(DataExchange, ATooLongDirectoryFailsFirstAndLaterFieldsAreNotExchanged) {
    m_ui.ExpectMessage();
    // One character over the limit of 250.
    const QString strLong(251, u'd');
    m_dlg.SetDlgItemText(IDC_DIRECTORY, strLong);
    // Valid and different from the initial 10, so a member still at 10 shows that this field was
    // never read.
    m_dlg.SetDlgItemText(IDC_AUTO_SHUTOFF, QStringLiteral("20"));

    EXPECT_FALSE(m_dlg.UpdateData(true));
    EXPECT_EQ(Messages(), QStringList{kTooLong});
    EXPECT_EQ(m_dlg.m_strDirectory, strLong); // the member received the whole text
    EXPECT_EQ(m_dlg.m_nAutoShutoffMin, 10u);  // not exchanged
    EXPECT_EQ(m_dlg.m_nExchangesCompleted, 0);
    EXPECT_EQ(m_dlg.focusWidget(), m_dlg.Edit(IDC_DIRECTORY));
    EXPECT_EQ(m_dlg.Edit(IDC_DIRECTORY)->selectedText(), strLong);
    EXPECT_TRUE(m_ui.Failures().isEmpty());
}

TEST_F(DataExchange, ExactlyTwoHundredFiftyCharactersPassAndCharactersAreNotBytes) {
    // 250 characters of which each takes two bytes in UTF-8.
    const QString strDirectory = QStringLiteral("/") + QString(249, u'\u00e9');
    // One slash plus 249 accented letters is 250 UTF-16 units but 499 bytes in UTF-8, so a limit
    // counted in bytes would refuse it.
    m_dlg.SetDlgItemText(IDC_DIRECTORY, strDirectory);
    m_dlg.SetDlgItemText(IDC_AUTO_SHUTOFF, QStringLiteral("30"));
    EXPECT_TRUE(m_dlg.UpdateData(true));
    EXPECT_EQ(m_dlg.m_strDirectory, strDirectory);
    EXPECT_EQ(m_dlg.m_nAutoShutoffMin, 30u);
    EXPECT_TRUE(m_ui.Calls().empty());
}

TEST_F(DataExchange, IntoTheControlsFieldsShowTheMembersAndControlsAreBound) {
    m_dlg.m_strDirectory = QStringLiteral("/srv/recordings/");
    m_dlg.m_nAutoShutoffMin = 5000; // out of range: passes without a word on the way in
    EXPECT_TRUE(m_dlg.UpdateData(false));
    EXPECT_EQ(m_dlg.GetDlgItemText(IDC_DIRECTORY), QStringLiteral("/srv/recordings/"));
    EXPECT_EQ(m_dlg.GetDlgItemText(IDC_AUTO_SHUTOFF), QStringLiteral("5000"));
    // Binding happens in this direction too, not just when reading the fields.
    EXPECT_EQ(m_dlg.m_editBufferSecs, m_dlg.GetDlgItem(IDC_BUFFER_SECS));
    EXPECT_EQ(m_dlg.m_staticRamNeeded, m_dlg.GetDlgItem(IDC_RAM_NEEDED));
    // The length check also sets the typing limit while the fields are being filled. The minutes
    // have only a range check, so their limit reads 0.
    EXPECT_EQ(GetEditTypingLimit(m_dlg.Edit(IDC_DIRECTORY)), 250);
    EXPECT_EQ(GetEditTypingLimit(m_dlg.Edit(IDC_AUTO_SHUTOFF)), 0);
    EXPECT_TRUE(m_ui.Calls().empty());
}

TEST_F(DataExchange, TheTypingLimitStopsTypingButNotALongerTextFromTheProgram) {
    QLineEdit* pEdit = m_dlg.Edit(IDC_DIRECTORY);
    m_dlg.m_strDirectory = QString(248, u'a');
    ASSERT_TRUE(m_dlg.UpdateData(false));
    pEdit->setFocus();
    // Puts the cursor at the end with nothing selected, so the keys append instead of replacing
    // text.
    pEdit->end(false);
    QTest::keyClicks(pEdit, QStringLiteral("bcde"));
    // 248 characters leave room for two, so "b" and "c" are taken and "d" and "e" are dropped.
    EXPECT_EQ(pEdit->text(), QString(248, u'a') + QStringLiteral("bc")); // stops at 250

    // A folder picked by the program may be longer: shown whole, shortened but not lengthened.
    const QString strPicked = QString(300, u'p');
    m_dlg.m_strDirectory = strPicked;
    ASSERT_TRUE(m_dlg.UpdateData(false));
    EXPECT_EQ(pEdit->text(), strPicked);
    pEdit->end(false);
    // At 300 characters the key is refused, yet the excess is not cut off.
    QTest::keyClick(pEdit, Qt::Key_X);
    EXPECT_EQ(pEdit->text().size(), 300);
    QTest::keyClick(pEdit, Qt::Key_Backspace);
    EXPECT_EQ(pEdit->text().size(), 299);
    // Deleting brought the text to 299, still above 250, so a deleted character can't be typed
    // back.
    QTest::keyClick(pEdit, Qt::Key_X);
    EXPECT_EQ(pEdit->text().size(), 299);

    // Back under the limit, typing is allowed again up to it.
    pEdit->selectAll();
    // The first key replaces the whole selection, which takes the text from 299 characters to 1,
    // so the limit must judge the length after replacement.
    QTest::keyClicks(pEdit, QStringLiteral("/tmp"));
    EXPECT_EQ(pEdit->text(), QStringLiteral("/tmp"));
}
} // namespace
