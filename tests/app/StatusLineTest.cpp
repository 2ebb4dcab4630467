// The status line is one row of a fixed width: every text the program can put there must fit it
// whole, in its longest form, at the font and scale the program runs with (the test runs again
// under QT_SCALE_FACTOR 2).

#include "tests/app/RecorderDlgFixture.h"

#include "app/StatusTexts.h"
#include "res/Resource.h"

#include <QFontMetrics>
#include <QLabel>

TEST_F(CRecorderDlgTest, EveryStatusTextFitsTheStatusLineWhole) {
    // A recording stops at the WAV size limit at the latest, whatever the shut-off says.
    const uint32_t nMaxMinutes = CRecordingFile::kMaxBlocks / kBlocksPerMinute;
    ASSERT_GE(nMaxMinutes, 100u) << "the longest elapsed time has three digits of minutes";
    Run([&] {
        const auto* pStatus = Dlg().GetDlgItemAs<QLabel>(IDC_STATUS);
        ASSERT_NE(pStatus, nullptr);
        ASSERT_FALSE(pStatus->wordWrap()) << "the status line is one row";
        const int nWidth = pStatus->contentsRect().width();
        for (const QString& strText : StatusTextsInLongestForm(nMaxMinutes)) {
            Dlg().SetDlgItemText(IDC_STATUS, strText);
            const int nTextWidth = QFontMetrics(pStatus->font()).horizontalAdvance(pStatus->text());
            EXPECT_LE(nTextWidth, nWidth) << '"' << strText.toStdString() << "\" is cut off at "
                                          << nWidth << " of its " << nTextWidth << " pixels";
        }
    });
}

TEST(StatusTexts, TheElapsedTimeShowsLostInputInMillisecondsThenInBoundedSeconds) {
    struct CCase {
        uint32_t nMinutes, nSeconds;
        uint64_t nLostMs;
        const char* pszText;
    };
    for (const CCase& c : {
             CCase{0, 5, 0, "00:05 of music recorded..."},
             CCase{405, 45, 0, "405:45 of music recorded..."},
             CCase{0, 5, 500, "00:05 of music recorded...  Lost: 500 ms"},
             CCase{1, 0, 9999, "01:00 of music recorded...  Lost: 9999 ms"},
             CCase{1, 0, 10999, "01:00 of music recorded...  Lost: 10 s"},
             CCase{1, 0, UINT64_MAX / 2, "01:00 of music recorded...  Lost: 99999 s"},
         }) {
        EXPECT_EQ(ElapsedStatusText(c.nMinutes, c.nSeconds, c.nLostMs).toStdString(), c.pszText);
    }
}
