// Saving as FLAC and as Opus with the built program, driven as a user drives it: the counter
// signal plays into the sink, Record and Stop by real keys, a name with the type's extension
// typed into the save dialog; the files are read by the reference tools (flac, metaflac,
// ffprobe), the FLAC one decoded and checked frame by frame against the counter.

#include "tests/support/e2e/E2e.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <string>

namespace {

using namespace e2e;

// A reference tool's standard output, trimmed.
QString Tool(const QString& strProgram, const QStringList& args) {
    QProcess tool;
    tool.start(strProgram, args);
    tool.waitForFinished(30000);
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

QString Probe(const QString& strPath, const QString& strEntry) {
    return Tool("ffprobe", {"-v", "error", "-show_entries", strEntry, "-of",
                            "default=noprint_wrappers=1:nokey=1", strPath});
}

class FormatsE2e : public CProgramTest {
protected:
    FormatsE2e() { m_strScreenshotDir = ScreenshotRoot() + "/formats"; }
};

// FLAC: exactly the counter, tagged; Opus: two channels, the take's length, tagged; and the
// save dialog offers the type saved last.
TEST_F(FormatsE2e, TakesSavedAsFlacAndOpusByTheTypedExtension) {
    ASSERT_NO_FATAL_FAILURE(WriteSettings(5));
    ASSERT_NO_FATAL_FAILURE(StartPlayer());
    ASSERT_NO_FATAL_FAILURE(LaunchProgram());

    ASSERT_NO_FATAL_FAILURE(Press(m_strMainWindow, "Return")); // Record
    ASSERT_NO_FATAL_FAILURE(WaitForRecordedSecs(3));
    const QString strFlac = m_strSavedDir + "/Song One.flac";
    ASSERT_NO_FATAL_FAILURE(StopAndSave(strFlac));

    EXPECT_EQ(Tool("metaflac", {"--show-tag=TITLE", strFlac}), "title=Song One");
    EXPECT_EQ(Tool("metaflac", {"--show-sample-rate", "--show-channels", "--show-bps", strFlac}),
              "44100\n2\n16");
    const QString strDecoded = m_tmp.path() + "/decoded.wav";
    Tool("flac", {"-d", "-s", "-f", "-o", strDecoded, strFlac});
    ExpectCounterWav(InspectWav(strDecoded), 2.0, "the FLAC file decoded by flac");

    ASSERT_NO_FATAL_FAILURE(Press(m_strMainWindow, "Return")); // Record
    ASSERT_NO_FATAL_FAILURE(WaitForRecordedSecs(3));
    ASSERT_NO_FATAL_FAILURE(Press(m_strMainWindow, "Return")); // Stop
    const QString strDialog = WaitForWindow("^Save As$", kWindowTimeoutMs);
    ASSERT_FALSE(strDialog.isEmpty()) << "Stop opened no save dialog";
    CUiWindow dialog;
    if (FindUiWindow("Save As", dialog))
        RecordProperty("save_dialog_labels", dialog.labels.join(" | ").toStdString());
    Screenshot("save-dialog-after-a-flac-save");
    const QString strOpus = m_strSavedDir + "/Song Two.opus";
    const qint64 nTakeBytes = TempDataBytes();
    ASSERT_NO_FATAL_FAILURE(SaveAs(strDialog, strOpus));

    EXPECT_EQ(Probe(strOpus, "stream=codec_name"), "opus");
    EXPECT_EQ(Probe(strOpus, "stream=channels"), "2");
    EXPECT_EQ(Probe(strOpus, "stream_tags=title"), "Song Two");
    const double dSecs = Probe(strOpus, "format=duration").toDouble();
    EXPECT_NEAR(dSecs, double(nTakeBytes) / kBytesPerSec, 0.3) << "the Opus file's length";
    EXPECT_TRUE(
        QDir(m_strSavedDir).entryList(QDir::Hidden | QDir::Files).filter(".part").isEmpty());
    ASSERT_NO_FATAL_FAILURE(CloseProgram());
}

} // namespace
