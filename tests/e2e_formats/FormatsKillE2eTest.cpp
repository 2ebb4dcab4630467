// A save killed (SIGKILL) in the middle of its encode: the recording stays and is offered at the
// next start, and that start removes the part file the encode left beside the target, and no
// other file there. The built program, real keys, the recording checked frame by frame.

#include "tests/support/e2e/E2e.h"

#include "recording/WavHeader.h"
#include "tests/support/WavBytes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace e2e;

// A recording as a crash leaves it: the recorder's header and nFrames of the counter.
bool WriteLeftRecording(const QString& strPath, uint32_t nFrames) {
    const std::vector<uint8_t> header = wavbytes::WavHeader(nFrames * kBytesPerFrame);
    QFile file(strPath);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    bool bOk = file.write(reinterpret_cast<const char*>(header.data()), qint64(header.size())) ==
               qint64(header.size());
    std::vector<int16_t> chunk(size_t(kSampleRate) * 2);
    for (uint32_t nDone = 0; bOk && nDone < nFrames; nDone += kSampleRate) {
        for (uint32_t i = 0; i < kSampleRate; ++i) {
            const auto frame = CodeFrame(nDone + i);
            chunk[size_t(i) * 2] = frame[0];
            chunk[size_t(i) * 2 + 1] = frame[1];
        }
        const qint64 nBytes = qint64(std::min(kSampleRate, nFrames - nDone)) * kBytesPerFrame;
        bOk = file.write(reinterpret_cast<const char*>(chunk.data()), nBytes) == nBytes;
    }
    return bOk;
}

// The save job's part files: ".kvt", eight hex digits, ".part".
QStringList PartFiles(const QString& strDir) {
    return QDir(strDir)
        .entryList(QDir::Files | QDir::Hidden)
        .filter(QRegularExpression(QStringLiteral("^\\.kvt[0-9A-F]{8}\\.part$")));
}

class FormatsKillE2e : public CProgramTest {
protected:
    FormatsKillE2e() { m_strScreenshotDir = ScreenshotRoot() + "/formats"; }

    // Waits for the question about a recording found at start, and answers it with `pszKeys`.
    void AnswerTheQuestionAtStart(const char* pszKeys) {
        const QString strBox = WaitForWindow("^Vantorel$", kWindowTimeoutMs);
        ASSERT_FALSE(strBox.isEmpty())
            << "no question at start; windows: " << WindowTitles().join(", ").toStdString();
        ASSERT_NO_FATAL_FAILURE(Press(strBox, pszKeys));
    }
};

TEST_F(FormatsKillE2e, KilledMidEncodeTheRecordingIsOfferedAgainAndThePartFileGoes) {
    ASSERT_NO_FATAL_FAILURE(WriteSettings(5));
    // Four minutes: some seconds of Opus encoding, time to kill it in the middle.
    const QString strLeft = m_strRecView + "/kvt0A1B.tmp";
    ASSERT_TRUE(WriteLeftRecording(strLeft, kSampleRate * 240));
    const QString strOthers = m_strSavedDir + "/.kvt-notes.part"; // not of our pattern
    ASSERT_TRUE(QFile(strOthers).open(QIODevice::WriteOnly));
    ASSERT_NO_FATAL_FAILURE(StartPlayer());
    ASSERT_NO_FATAL_FAILURE(LaunchProgram({}, false));

    ASSERT_NO_FATAL_FAILURE(AnswerTheQuestionAtStart("Return")); // Yes
    const QString strDialog = WaitForWindow("^Save As$", kWindowTimeoutMs);
    ASSERT_FALSE(strDialog.isEmpty()) << "Yes opened no save dialog";
    ASSERT_NO_FATAL_FAILURE(Type(strDialog, m_strSavedDir + "/long.opus"));
    ASSERT_NO_FATAL_FAILURE(Press(strDialog, "Return"));
    // The encode runs: its part file grows beside the target.
    const auto partGrows = [&] {
        const QStringList parts = PartFiles(m_strSavedDir);
        return parts.size() == 1 && QFileInfo(m_strSavedDir + "/" + parts[0]).size() > 100000;
    };
    ASSERT_TRUE(WaitFor(partGrows, kSaveTimeoutMs))
        << "no encode; windows: " << WindowTitles().join(", ").toStdString() << "; saved: "
        << QDir(m_strSavedDir).entryList(QDir::Files | QDir::Hidden).join(", ").toStdString();
    Screenshot("encoding");
    ASSERT_NO_FATAL_FAILURE(KillProgram());
    ASSERT_EQ(PartFiles(m_strSavedDir).size(), 1) << "the kill left no part file to clear";
    EXPECT_FALSE(QFileInfo::exists(m_strSavedDir + "/long.opus"));
    ASSERT_TRUE(QFileInfo::exists(strLeft)) << "the recording went with the killed save";

    // The next start: the part file goes, the recording is offered again and saved whole.
    ASSERT_NO_FATAL_FAILURE(LaunchProgram({}, false));
    EXPECT_TRUE(WaitFor([&] { return PartFiles(m_strSavedDir).isEmpty(); }, kWindowTimeoutMs))
        << PartFiles(m_strSavedDir).join(", ").toStdString();
    EXPECT_TRUE(QFileInfo::exists(strOthers)) << "a file not of ours was removed";
    ASSERT_NO_FATAL_FAILURE(AnswerTheQuestionAtStart("Return"));
    const QString strAgain = WaitForWindow("^Save As$", kWindowTimeoutMs);
    ASSERT_FALSE(strAgain.isEmpty()) << "Yes opened no save dialog";
    const QString strWav = m_strSavedDir + "/long.wav";
    ASSERT_NO_FATAL_FAILURE(SaveAs(strAgain, strWav));
    const CWavReport saved = InspectWav(strWav);
    ExpectCounterWav(saved, 239.0, "the recording saved after the killed encode");
    EXPECT_EQ(saved.nFrames, uint64_t(kSampleRate) * 240);
    ASSERT_NO_FATAL_FAILURE(CloseProgram());
}

} // namespace
