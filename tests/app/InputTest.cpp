// The input: the Input setting as the dialog applies it, a chosen source that is not there
// waited for with its name on the status line, the opens of the retries that never wait on the
// server, the input line with the seconds buffered, the silence notice, and the Options
// drop-down over a live source list.

#include "tests/app/RecorderDlgFixture.h"

#include "app/StatusTexts.h"
#include "platform/Dialog.h"
#include "platform/SourceList.h"
#include "res/Resource.h"
#include "settings/Settings.h"

#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QTest>
#include <QTimer>

namespace {

std::string InputLine(CRecorderDlg& dlg) {
    return dlg.GetDlgItemAs<QLabel>(IDC_INPUT_LINE)->text().toStdString();
}

// The line's text fits it whole.
void ExpectWhole(const QLabel* pLabel) {
    const QFontMetrics metrics(pLabel->font());
    const QStringList rows = pLabel->text().split(u'\n');
    for (const QString& strRow : rows) {
        EXPECT_LE(metrics.horizontalAdvance(strRow), pLabel->contentsRect().width())
            << '"' << strRow.toStdString() << "\" is cut off";
    }
    EXPECT_LE(metrics.lineSpacing() * (int(rows.size()) - 1) + metrics.height(),
              pLabel->contentsRect().height())
        << '"' << pLabel->text().toStdString() << "\" is cut off below";
}

class CFakeSourceList : public ISourceList {
public:
    const CSourceSnapshot& Snapshot() const override { return m_snapshot; }
    void Set(CSourceSnapshot snapshot) {
        m_snapshot = std::move(snapshot);
        NotifyChanged();
    }

private:
    CSourceSnapshot m_snapshot;
};

CSourceSnapshot DesktopSources() {
    CSourceSnapshot snapshot;
    snapshot.bServer = true;
    snapshot.sources = {{"mic", "Built-in Microphone", false},
                        {"speakers.monitor", "Monitor of Speakers", true},
                        {"usb_mic", "USB Microphone", false}};
    snapshot.strDefaultSource = "mic";
    snapshot.strDefaultSinkMonitor = "speakers.monitor";
    return snapshot;
}

// The desktop's sources with a dock's output added, of this description, as the default output.
CSourceSnapshot DesktopWithTheDockPlaying(const std::string& strDescription) {
    CSourceSnapshot snapshot = DesktopSources();
    snapshot.sources.push_back({"dock.monitor", strDescription, true});
    snapshot.strDefaultSinkMonitor = "dock.monitor";
    return snapshot;
}

} // namespace

TEST(InputSetting, ItsValueNamesTheKindOfInput) {
    struct CCase {
        const char* pszValue;
        EInputKind eKind;
    };
    for (const CCase& c :
         {CCase{"", EInputKind::Default}, CCase{"@DEFAULT_MONITOR@", EInputKind::Monitor},
          CCase{"@default_monitor@", EInputKind::Named},
          CCase{"alsa_input.usb-mic.analog-stereo", EInputKind::Named}}) {
        EXPECT_EQ(InputKindOf(c.pszValue), c.eKind) << c.pszValue;
    }
}

// A settings file from before has no Input: the default input, as before.
TEST_F(CRecorderDlgTest, WithoutAStoredInputTheDefaultInputIsRecorded) {
    Run([&] {
        EXPECT_EQ(m_wave.Input(), "");
        Arrive(8);
        EXPECT_EQ(InputLine(Dlg()), "Default input \u00b7 2 s buffered");
    });
}

// A chosen source that is not there (unknown, absurdly long, with control characters) is waited
// for: no box, the status line names it whole, and the capture starts once it is there.
TEST_F(CRecorderDlgTest, AChosenInputThatIsNotThereIsWaitedForByName) {
    struct CCase {
        std::string strValue;
        const char* pszShownStart;
    };
    for (const CCase& c : {CCase{"usb_mic", "Waiting for \u201cusb_mic\u201d to come back."},
                           CCase{std::string(5000, 'W'), "Waiting for \u201cWW"},
                           CCase{"mic\x01\t\x7f"
                                 "one",
                                 "Waiting for \u201cmic???one\u201d to come back."}}) {
        SCOPED_TRACE(c.pszShownStart);
        RegWriteString(kRegInput, c.strValue.c_str());
        m_wave.SetOpenResult(MMSYSERR_BADDEVICEID);
        m_pDlg.reset();
        Run([&] {
            EXPECT_EQ(m_wave.Input(), c.strValue);
            EXPECT_TRUE(Status().startsWith(QString::fromUtf8(c.pszShownStart)))
                << Status().toStdString();
            ExpectWhole(Dlg().GetDlgItemAs<QLabel>(IDC_STATUS));
            ExpectWhole(Dlg().GetDlgItemAs<QLabel>(IDC_INPUT_LINE));
            m_wave.SetOpenResult(MMSYSERR_NOERROR);
            EXPECT_TRUE(QTest::qWaitFor([&] { return m_wave.IsStarted(); }, 5000));
            EXPECT_EQ(Status(), kIdleStatusText);
        });
    }
}

// A sound server that does not answer (frozen) never makes the window wait: each retry opens
// without waiting, no second open starts while one is unanswered, and an answer that comes
// after a newer open began is closed, not taken.
TEST_F(CRecorderDlgTest, RetriesNeverWaitForAServerThatDoesNotAnswer) {
    Run([&] {
        Arrive(4);
        m_wave.HoldOpens(true);
        m_wave.PostStopped();
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_wave.HeldOpens() == 1; }, 5000));
        QTest::qWait(2500); // a retry's time passes
        EXPECT_EQ(m_wave.HeldOpens(), 1u) << "a second open while the first is unanswered";
        EXPECT_EQ(Status(), "Device stopped.  Capture resumes when back.");

        // The user chooses another input meanwhile: the unanswered open is superseded.
        Dlg().ChangeInput("usb_mic");
        ASSERT_EQ(m_wave.HeldOpens(), 2u);
        ASSERT_TRUE(m_wave.AnswerHeldOpen());
        EXPECT_EQ(Dlg().m_hWaveIn, nullptr);
        EXPECT_EQ(m_wave.Handle(), nullptr) << "the stale open's device was not closed";
        ASSERT_TRUE(m_wave.AnswerHeldOpen());
        EXPECT_TRUE(m_wave.IsStarted());
        EXPECT_EQ(m_wave.Input(), "usb_mic");
        // The old input's past is not the new one's: the ring starts anew.
        EXPECT_EQ(Dlg().m_ring.BufferedCount(), 0u);
        EXPECT_EQ(Arrive(2), 2u);
        EXPECT_EQ(Dlg().m_ring.BufferedCount(), 2u);
    });
}

// A block is digital silence only if every byte is zero, wherever the one that is not lies:
// in the first word, the last whole word or the bytes after it.
TEST(DigitalSilence, OneByteOtherThanZeroAnywhereIsSound) {
    struct CCase {
        uint32_t nBytes;
        int nNonZeroAt; // -1: none
        bool bSilent;
    };
    for (const CCase& c : {CCase{kBlockBytes, -1, true}, CCase{kBlockBytes, 0, false},
                           CCase{kBlockBytes, int(kBlockBytes) - 1, false},
                           CCase{kBlockBytes, int(kBlockBytes) / 2 + 3, false}, CCase{21, -1, true},
                           CCase{21, 15, false}, CCase{21, 16, false}, CCase{21, 20, false},
                           CCase{3, 2, false}, CCase{0, -1, true}}) {
        SCOPED_TRACE(testing::Message() << c.nBytes << " bytes, sound at " << c.nNonZeroAt);
        std::vector<uint8_t> block(c.nBytes, 0);
        if (c.nNonZeroAt >= 0)
            block[size_t(c.nNonZeroAt)] = 0x80;
        EXPECT_EQ(IsDigitalSilence(block.data(), c.nBytes), c.bSilent);
    }
}

// Ten seconds of digital zero name the input and where to change it, until sound arrives.
TEST_F(CRecorderDlgTest, ASilentInputIsNamedUntilSoundArrives) {
    Run([&] {
        const std::vector<uint8_t> silence(kBlockBytes, 0);
        for (int i = 0; i < 39; ++i) {
            m_wave.Record(silence);
            QCoreApplication::sendPostedEvents();
        }
        EXPECT_EQ(InputLine(Dlg()), "Default input \u00b7 9 s buffered");
        m_wave.Record(silence);
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(InputLine(Dlg()), "Default input is silent.\nChange it in Options.");
        ExpectWhole(Dlg().GetDlgItemAs<QLabel>(IDC_INPUT_LINE));
        Arrive(1);
        EXPECT_EQ(InputLine(Dlg()), "Default input \u00b7 10 s buffered");
    });
}

// The silence notice names an input of a long description whole, and of one longer than the
// line cuts only the name, never the advice.
TEST_F(CRecorderDlgTest, TheSilenceNoticeNamesALongInputAndKeepsItsAdviceWhole) {
    struct CCase {
        const char* pszDescription;
        bool bWhole;
    };
    for (const CCase& c :
         {CCase{"Monitor of Built-in Audio Analog Stereo", true},
          CCase{"Monitor of Family 17h/19h HD Audio Controller Analog Stereo", false}}) {
        SCOPED_TRACE(c.pszDescription);
        CFakeSourceList sources;
        sources.Set(DesktopWithTheDockPlaying(c.pszDescription));
        RegWriteString(kRegInput, kInputDefaultMonitor);
        m_pDlg = std::make_unique<CRecorderDlg>(m_wave);
        m_pDlg->SetSourceList(&sources);
        Run([&] {
            const std::vector<uint8_t> silence(kBlockBytes, 0);
            for (int i = 0; i < 40; ++i) {
                m_wave.Record(silence);
                QCoreApplication::sendPostedEvents();
            }
            const auto* pLine = Dlg().GetDlgItemAs<QLabel>(IDC_INPUT_LINE);
            ExpectWhole(pLine);
            const QStringList rows = pLine->text().split(u'\n');
            ASSERT_EQ(rows.size(), 2) << pLine->text().toStdString();
            EXPECT_EQ(rows[1].toStdString(), "Change it in Options.");
            EXPECT_TRUE(rows[0].endsWith(" is silent.")) << rows[0].toStdString();
            const QString strWhole = QString(c.pszDescription) + " is silent.";
            if (c.bWhole)
                EXPECT_EQ(rows[0].toStdString(), strWhole.toStdString());
            else
                EXPECT_TRUE(rows[0].contains(QChar(0x2026))) << rows[0].toStdString();
            EXPECT_EQ(pLine->accessibleName().toStdString(),
                      (strWhole + "\nChange it in Options.").toStdString());
        });
        m_pDlg.reset();
    }
}

// The Options drop-down: the default input with its description, the sound playing on this
// computer, every source by its description (inputs, then monitors), live while it is open; the
// entry chosen is stored as Input and the capture moves to it at once.
TEST_F(CRecorderDlgTest, TheOptionsDropDownOffersTheSourcesLiveAndStoresTheChoice) {
    CFakeSourceList sources;
    sources.Set(DesktopSources());
    m_pDlg = std::make_unique<CRecorderDlg>(m_wave);
    m_pDlg->SetSourceList(&sources);
    Run([&] {
        Arrive(4);
        EXPECT_EQ(InputLine(Dlg()), "Built-in Microphone \u00b7 1 s buffered");
        QStringList entries;
        QTimer::singleShot(0, [&] {
            auto* pDlg = qobject_cast<CDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(pDlg, nullptr);
            auto* pCombo = pDlg->GetDlgItemAs<QComboBox>(IDC_INPUT);
            ASSERT_NE(pCombo, nullptr);
            EXPECT_EQ(pCombo->currentIndex(), 0);
            // A device plugged in while the dialog is open.
            CSourceSnapshot plugged = DesktopSources();
            plugged.sources.push_back({"hdmi.monitor", "Monitor of HDMI", true});
            sources.Set(plugged);
            for (int i = 0; i < pCombo->count(); ++i)
                entries << pCombo->itemText(i);
            pCombo->setCurrentIndex(pCombo->findData(QStringLiteral("usb_mic")));
            pDlg->accept();
        });
        Dlg().OnOptions();
        EXPECT_EQ(entries,
                  QStringList({"Default input (Built-in Microphone)",
                               "Sound playing on this computer", "", "Built-in Microphone",
                               "USB Microphone", "", "Monitor of Speakers", "Monitor of HDMI"}));
        std::string strStored;
        EXPECT_TRUE(RegReadString(kRegInput, strStored));
        EXPECT_EQ(strStored, "usb_mic");
        EXPECT_TRUE(QTest::qWaitFor([&] { return m_wave.IsStarted(); }, 5000));
        EXPECT_EQ(m_wave.Input(), "usb_mic");
        Arrive(1);
        EXPECT_EQ(InputLine(Dlg()), "USB Microphone \u00b7 0 s buffered");
    });
    // The dialog leaves the list at its end: it goes before the list does.
    m_pDlg.reset();
}

// A description longer than the line is cut in the middle on screen, the rest of the line kept;
// a screen reader and the tooltip get it whole.
TEST_F(CRecorderDlgTest, ALongInputNameIsCutOnTheLineAndWholeForAScreenReader) {
    const std::string strLong = "Monitor of Family 17h/19h HD Audio Controller Analog Stereo";
    CFakeSourceList sources;
    sources.Set(DesktopWithTheDockPlaying(strLong));
    RegWriteString(kRegInput, kInputDefaultMonitor);
    m_pDlg = std::make_unique<CRecorderDlg>(m_wave);
    m_pDlg->SetSourceList(&sources);
    Run([&] {
        Arrive(4);
        const auto* pLine = Dlg().GetDlgItemAs<QLabel>(IDC_INPUT_LINE);
        ExpectWhole(pLine);
        EXPECT_TRUE(pLine->text().endsWith(QStringLiteral(" \u00b7 1 s buffered")))
            << pLine->text().toStdString();
        EXPECT_NE(pLine->text().toStdString().find("\u2026"), std::string::npos);
        const std::string strWhole = strLong + " \u00b7 1 s buffered";
        EXPECT_EQ(pLine->accessibleName().toStdString(), strWhole);
        EXPECT_EQ(pLine->toolTip().toStdString(), strWhole);
    });
    m_pDlg.reset();
}
