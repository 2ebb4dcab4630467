// The three templates build every control as the program's dialogs describe them, laid out in
// dialog units of the dialog's font, with the resources compiled in.

#include "res/Images.h"
#include "res/Resource.h"
#include "res/Templates.h"
#include "tests/platform_dialog/DialogTestSupport.h"
#include "tests/support/DialogTexts.h"

#include <QApplication>
#include <QFile>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <vector>

namespace {

// The classic base units of 8-point MS Sans Serif at 96 dpi, for the arithmetic.
constexpr CDialogBaseUnits kClassicUnits{6, 13};

TEST(DialogUnits, ConvertWithRoundingToNearest) {
    struct CCase {
        int nDlu;
        int nX;
        int nY;
    };
    // x: n * 6 / 4, y: n * 13 / 8, halves away from zero.
    const CCase cases[] = {{0, 0, 0},    {1, 2, 2},       {4, 6, 7},       {14, 21, 23},
                           {50, 75, 81}, {132, 198, 215}, {182, 273, 296}, {196, 294, 319}};
    for (const CCase& test : cases) {
        EXPECT_EQ(kClassicUnits.XToPixels(test.nDlu), test.nX) << test.nDlu;
        EXPECT_EQ(kClassicUnits.YToPixels(test.nDlu), test.nY) << test.nDlu;
    }
    // Position and size are converted separately: 132 to 198, 82 to 133 (from 133.25), 50 to 75
    // and 14 to 23 (from 22.75).
    EXPECT_EQ(kClassicUnits.MapDialogRect(132, 82, 50, 14), QRect(198, 133, 75, 23));
}

// Sets the application's font for one test and puts the old one back.
class CAppFont {
public:
    // The old font is copied before the body replaces it. Create this object before the dialog,
    // which takes its font while its controls are built.
    explicit CAppFont(const QFont& font) : m_old(QApplication::font()) {
        QApplication::setFont(font);
    }
    // Runs on every way out of the scope, also when an ASSERT returns early, so later tests don't
    // inherit the font.
    ~CAppFont() { QApplication::setFont(m_old); }

private:
    QFont m_old;
};

// The expected units are worked out here apart from the dialog's own code, so that a mistake there
// isn't repeated in the check.
CDialogBaseUnits ExpectedUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const int nLetters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The string has 52 letters, so dividing by 26 gives twice the average width, and adding 1
    // before halving rounds it. A total of 390 gives 15, then 16 / 2 = 8, for a true average of
    // 7.5.
    return CDialogBaseUnits{(nLetters / 26 + 1) / 2, metrics.height()};
}

// The template's face and 8 points give way to whatever font the application has. Everything
// measured in dialog units must grow with it, so the same template is built at two sizes.
TEST(DialogUnits, TheClassicDialogFontBecomesTheApplicationFontAndTheLayoutFollowsIt) {
    std::vector<QSize> sizes;
    for (const int nPoints : {9, 18}) {
        const QFont font(QStringLiteral("DejaVu Sans"), nPoints);
        CAppFont appFont(font);
        CProbeDialog dlg(g_dlgRecorder); // "MS Sans Serif", 8 points
        dlg.CreateControls();
        EXPECT_EQ(dlg.font().pointSize(), nPoints);
        const CDialogBaseUnits platform = ExpectedUnits(font);
        // A zero width would make the bounds below meaningless, for instance when the font yields
        // no metrics.
        ASSERT_GT(platform.m_nAvgWidth, 0);
        const CDialogBaseUnits units = dlg.GetBaseUnits();
        // Only the width may be widened for long labels; the height has to match the font exactly.
        EXPECT_EQ(units.m_nHeight, platform.m_nHeight);
        // Widened at most as far as the widest label needs, here well under a third.
        EXPECT_GE(units.m_nAvgWidth, platform.m_nAvgWidth);
        // With an average width of 7 the limit is 7 * 4 / 3 + 1 = 10 in whole numbers.
        EXPECT_LE(units.m_nAvgWidth, platform.m_nAvgWidth * 4 / 3 + 1);
        // From here on the dialog's own units are used, widening included, because the window and
        // its controls have to share one scale.
        EXPECT_EQ(dlg.size(), QSize(units.XToPixels(196), units.YToPixels(203)));
        EXPECT_EQ(dlg.GetDlgItem(IDC_RECORD)->geometry(), units.MapDialogRect(132, 82, 50, 14));
        EXPECT_EQ(dlg.GetDlgItem(IDC_METER)->geometry(), units.MapDialogRect(17, 18, 17, 116));
        sizes.push_back(dlg.size());
    }
    // Twice the points should give about twice the size. Asking for more than one and a half
    // leaves room for rounding and for different widening.
    EXPECT_GT(sizes[1].width(), sizes[0].width() * 3 / 2);
    EXPECT_GT(sizes[1].height(), sizes[0].height() * 3 / 2);
}

// Here the face isn't the classic one, so both it and its 14 points are kept and the application's
// font plays no part.
TEST(DialogUnits, AnotherFaceIsTakenAsTheTemplateNamesIt) {
    constexpr DLGITEMTEMPLATE kItems[] = {
        {EDlgItemKind::PushButton, IDOK, "OK", 10, 20, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP}};
    const DLGTEMPLATE tmpl{"Mono", 100, 60, WS_POPUP | WS_CAPTION, 0, 14, "DejaVu Sans Mono",
                           kItems};
    CProbeDialog dlg(tmpl);
    dlg.CreateControls();
    EXPECT_EQ(dlg.font().family(), QStringLiteral("DejaVu Sans Mono"));
    EXPECT_EQ(dlg.font().pointSize(), 14);
    const CDialogBaseUnits units = ExpectedUnits(dlg.font());
    EXPECT_EQ(dlg.GetBaseUnits().m_nAvgWidth, units.m_nAvgWidth); // no label to widen for
    // The expected rectangle comes from the font's plain units, which are the dialog's as well
    // because nothing was widened.
    EXPECT_EQ(dlg.GetDlgItem(IDOK)->geometry(), units.MapDialogRect(10, 20, 50, 14));
}

// Three faces, three sizes and three templates make 27 dialogs. Fonts differ in the ratio of
// letter width to height, so a label that fits in one can be cut off in another.
TEST(DialogUnits, EveryLabelTextFitsItsControlWhateverTheFont) {
    for (const char* pszFace : {"DejaVu Sans", "DejaVu Sans Mono", "DejaVu Serif"}) {
        for (const int nPoints : {8, 11, 16}) {
            // Set before the dialogs are created and put back at the end of the pass, so each size
            // starts from the original font.
            CAppFont appFont(QFont(QString::fromLatin1(pszFace), nPoints));
            for (const DLGTEMPLATE* pTemplate : {&g_dlgRecorder, &g_dlgOptions, &g_dlgAbout}) {
                CProbeDialog dlg(*pTemplate);
                dlg.CreateControls();
                // Labels, blocks of text, push buttons and group titles alike.
                EXPECT_EQ(TextsNotWhole(dlg), QStringList())
                    << pszFace << ' ' << nPoints << ": " << pTemplate->pszCaption;
            }
        }
    }
}

// The controls every part of the program finds by id, of the class it takes them as.
struct CNamedControl {
    const DLGTEMPLATE* pTemplate;
    int nId;
    const char* pszClass;
};

TEST(DialogTemplates, EveryNamedControlIsThereOfItsClass) {
    // Other code casts these ids to a given widget class, so changing a control's kind in a
    // template has to be matched here and where it is used.
    const CNamedControl kControls[] = {{&g_dlgRecorder, IDC_RECORD, "QPushButton"},
                                       {&g_dlgRecorder, IDC_OPTIONS, "QPushButton"},
                                       {&g_dlgRecorder, IDC_RESET_PEAK, "QPushButton"},
                                       {&g_dlgRecorder, IDC_METER, "QLabel"},
                                       {&g_dlgRecorder, IDC_ADVICE, "QLabel"},
                                       {&g_dlgRecorder, IDC_STATUS, "QLabel"},
                                       {&g_dlgRecorder, IDC_INPUT_LINE, "QLabel"},
                                       {&g_dlgOptions, IDC_BUFFER_SECS, "QLineEdit"},
                                       {&g_dlgOptions, IDC_RAM_NEEDED, "QLabel"},
                                       {&g_dlgOptions, IDC_DIRECTORY, "QLineEdit"},
                                       {&g_dlgOptions, IDC_BROWSE, "QPushButton"},
                                       {&g_dlgOptions, IDC_AUTO_SHUTOFF, "QLineEdit"},
                                       {&g_dlgOptions, IDC_INPUT, "QComboBox"},
                                       {&g_dlgOptions, IDOK, "QPushButton"},
                                       {&g_dlgOptions, IDCANCEL, "QPushButton"},
                                       {&g_dlgAbout, IDOK, "QPushButton"}};
    for (const CNamedControl& control : kControls) {
        CProbeDialog dlg(*control.pTemplate);
        dlg.CreateControls();
        QWidget* pWidget = dlg.GetDlgItem(control.nId);
        // The pointer is used right below, so a missing control ends the test; the caption and id
        // tell which one.
        ASSERT_NE(pWidget, nullptr) << control.pTemplate->pszCaption << " " << control.nId;
        // The name is that of the object's actual class, so a subclass with a meta-object of its
        // own would not match.
        EXPECT_STREQ(pWidget->metaObject()->className(), control.pszClass)
            << control.pTemplate->pszCaption << " " << control.nId;
        // Controls inside a group box are children of the dialog too, not of the box. Their
        // geometry is thus in dialog coordinates and can be compared directly.
        EXPECT_EQ(pWidget->parentWidget(), &dlg);
    }
}

// The layout of each dialog, at the program's font and at twice its size (the pixels a screen
// of scale 2 gives it): every control lies inside the dialog; no two controls overlap, except a
// control inside a group box, which lies wholly within its frame; every button's and group
// box's text fits it whole (the labels: EveryLabelTextFitsItsControlWhateverTheFont).
TEST(DialogTemplates, ControlsLieInsideTheirDialogApartAndShowTheirTextsWhole) {
    for (const int nPoints : {9, 18}) {
        CAppFont appFont(QFont(QStringLiteral("DejaVu Sans"), nPoints));
        for (const DLGTEMPLATE* pTemplate : {&g_dlgRecorder, &g_dlgOptions, &g_dlgAbout}) {
            CProbeDialog dlg(*pTemplate);
            dlg.CreateControls();
            SCOPED_TRACE(std::string(pTemplate->pszCaption) + " at " + std::to_string(nPoints) +
                         " points");
            std::vector<QWidget*> controls;
            // Walking by index also takes in controls that no code looks up by id.
            for (size_t i = 0; i < dlg.GetDlgItemCount(); ++i)
                controls.push_back(dlg.GetDlgItemAt(i));
            const auto name = [](const QWidget* pWidget) {
                return std::string(pWidget->metaObject()->className()) + " " +
                       std::to_string(GetDlgCtrlID(pWidget));
            };
            for (size_t i = 0; i < controls.size(); ++i) {
                const QRect rc = controls[i]->geometry();
                EXPECT_TRUE(dlg.rect().contains(rc)) << name(controls[i]);
                // Starting at i + 1 visits each pair once, so the group box may be either of the
                // two and both orders are tested below.
                for (size_t j = i + 1; j < controls.size(); ++j) {
                    const QRect other = controls[j]->geometry();
                    // Rectangles overlap only if they share pixels; controls that merely touch,
                    // such as one ending at x = 9 and the next starting at 10, pass.
                    if (!rc.intersects(other))
                        continue;
                    const bool bInGroup =
                        (qobject_cast<QGroupBox*>(controls[i]) && rc.contains(other)) ||
                        (qobject_cast<QGroupBox*>(controls[j]) && other.contains(rc));
                    EXPECT_TRUE(bInGroup) << name(controls[i]) << " overlaps " << name(controls[j]);
                }
                if (auto* pButton = qobject_cast<QPushButton*>(controls[i])) {
                    // The mnemonic flag leaves the ampersand out of the width, as on screen. The 4
                    // pixels are room for the edges: a text 60 wide needs a button of at least 64.
                    EXPECT_GE(
                        pButton->width(),
                        pButton->fontMetrics().size(Qt::TextShowMnemonic, pButton->text()).width() +
                            4)
                        << pButton->text().toStdString();
                }
                if (auto* pGroup = qobject_cast<QGroupBox*>(controls[i])) {
                    // The title sits in the frame's top line, so it needs some of the frame left
                    // beside it, 8 pixels in all. An ampersand in the title is counted here, which
                    // makes the check slightly stricter.
                    EXPECT_GE(pGroup->width(),
                              pGroup->fontMetrics().horizontalAdvance(pGroup->title()) + 8)
                        << pGroup->title().toStdString();
                }
            }
        }
    }
}

TEST(DialogTemplates, WindowsCarryTheirCaptionsAndFrames) {
    struct CCase {
        const DLGTEMPLATE* pTemplate;
        const char* pszCaption;
        bool bMinimizeBox;
    };
    // The rows name CCase because a bare braced list gives the loop no type to deduce.
    for (const CCase& test :
         {CCase{&g_dlgRecorder, "Quenbrook Vantorel", true},
          CCase{&g_dlgAbout, "About Vantorel", false}, CCase{&g_dlgOptions, "Options", false}}) {
        CProbeDialog dlg(*test.pTemplate);
        dlg.CreateControls();
        SCOPED_TRACE(test.pszCaption);
        EXPECT_EQ(dlg.windowTitle(), QString::fromUtf8(test.pszCaption));
        // The minimize box comes from the template: the recorder has one, the other two don't,
        // while the close box is common to all three.
        EXPECT_EQ(dlg.windowFlags().testFlag(Qt::WindowMinimizeButtonHint), test.bMinimizeBox);
        EXPECT_FALSE(dlg.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
        EXPECT_TRUE(dlg.windowFlags().testFlag(Qt::WindowCloseButtonHint));
        EXPECT_EQ(dlg.minimumSize(), dlg.maximumSize()); // a modal frame does not resize
    }
}

TEST(DialogTemplates, ControlsLookAndActAsTheirStylesSay) {
    CProbeDialog recorder(g_dlgRecorder);
    recorder.CreateControls();
    // A dialog has one default button at a time, the one Enter presses from a field, so Options
    // must not claim it as well.
    EXPECT_TRUE(recorder.GetDlgItemAs<QPushButton>(IDC_RECORD)->isDefault());
    EXPECT_FALSE(recorder.GetDlgItemAs<QPushButton>(IDC_OPTIONS)->isDefault());
    EXPECT_EQ(recorder.GetDlgItemAs<QLabel>(IDC_METER)->frameShape(), QFrame::Box);
    EXPECT_EQ(recorder.GetDlgItemAs<QLabel>(IDC_ADVICE)->frameShape(), QFrame::NoFrame);
    EXPECT_EQ(recorder.GetDlgItemAs<QLabel>(IDC_ADVICE)->textFormat(), Qt::PlainText);
    // The group box lies over Reset Peak and the meter; clicks must still reach them.
    QWidget* pReset = recorder.GetDlgItem(IDC_RESET_PEAK);
    // childAt gives the topmost child that takes the mouse at that point, so a group box stacked
    // above and catching clicks would come back instead of the button.
    EXPECT_EQ(recorder.childAt(pReset->geometry().center()), pReset);

    // The logo: bitmap 134 drawn to fit, in a sunken edge.
    auto* pLogo = qobject_cast<QLabel*>(recorder.GetDlgItemAt(9));
    // The logo is reached by its place in the template, so inserting or moving an item before it
    // changes the index; the cast then gives null or finds another label.
    ASSERT_NE(pLogo, nullptr);
    EXPECT_EQ(pLogo->frameShadow(), QFrame::Sunken);
    ASSERT_FALSE(pLogo->pixmap().isNull());
    // Sizes are compared in device-independent units. On a screen of scale 2 a picture 200 pixels
    // wide counts as 100, like the label's own rectangle.
    const QSizeF logoSize = pLogo->pixmap().deviceIndependentSize();
    EXPECT_LE(logoSize.width(), pLogo->contentsRect().width());
    EXPECT_LE(logoSize.height(), pLogo->contentsRect().height());
    // Keeping the picture's proportions fills one side and leaves the other shorter; the 2 units
    // allow for rounding.
    EXPECT_GE(logoSize.width(), pLogo->contentsRect().width() - 2); // fills one side

    // Labels' mnemonics lead to the field after them; the version line shows its text as is.
    CProbeDialog options(g_dlgOptions);
    options.CreateControls();
    // Positions 1 and 10 are labels in template order, and each must point at the edit that comes
    // after it.
    EXPECT_EQ(qobject_cast<QLabel*>(options.GetDlgItemAt(1))->buddy(),
              options.GetDlgItem(IDC_BUFFER_SECS));
    EXPECT_EQ(qobject_cast<QLabel*>(options.GetDlgItemAt(10))->buddy(),
              options.GetDlgItem(IDC_AUTO_SHUTOFF));
    CProbeDialog about(g_dlgAbout);
    about.CreateControls();
    // Without a buddy, Qt draws an ampersand in a label as a plain character instead of an
    // underline.
    EXPECT_EQ(qobject_cast<QLabel*>(about.GetDlgItemAt(1))->buddy(), nullptr);
    EXPECT_FALSE(qobject_cast<QLabel*>(about.GetDlgItemAt(0))->pixmap().isNull()); // the icon
}

TEST(DialogTemplates, TextsSetIntoControlsReadBack) {
    CProbeDialog dlg(g_dlgOptions);
    dlg.CreateControls();
    for (const int nId : {IDC_RAM_NEEDED, IDC_DIRECTORY, IDC_BROWSE}) {
        // The ampersand is the point of this text: labels and buttons treat it as a mnemonic mark,
        // yet reading back must return the string unchanged. The three ids cover a label, an edit
        // and a button.
        dlg.SetDlgItemText(nId, QStringLiteral("5.05 MB & more"));
        EXPECT_EQ(dlg.GetDlgItemText(nId), QStringLiteral("5.05 MB & more"));
    }
    // An unknown id is harmless in all three calls: no widget, an empty text, and a set that does
    // nothing.
    EXPECT_EQ(dlg.GetDlgItem(4711), nullptr);
    EXPECT_EQ(dlg.GetDlgItemText(4711), QString());
    dlg.SetDlgItemText(4711, QStringLiteral("ignored")); // no such control: nothing happens
}

TEST(Resources, ThePicturesAndStringsAreCompiledIn) {
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/vantorel/logo.png")));
    const QList<QSize> sizes = LoadAppIcon().availableSizes();
    // Each size must be in the icon as a picture of its own, so that it isn't scaled from another.
    for (const int nSize : {16, 22, 24, 32, 48, 64, 128, 256})
        EXPECT_TRUE(sizes.contains(QSize(nSize, nSize))) << nSize;
    EXPECT_FALSE(LoadResourceImage(IDB_LOGO).isNull());
    // An unknown id gives a null image, and further down a null string pointer, so callers have to
    // check before using either.
    EXPECT_TRUE(LoadResourceImage(999).isNull());
    // The string comes back raw, with its ampersand still in place for the menu or control that
    // shows it.
    EXPECT_STREQ(FindResourceString(IDS_ABOUTBOX), "&About Vantorel...");
    EXPECT_EQ(FindResourceString(999), nullptr);
}

} // namespace
