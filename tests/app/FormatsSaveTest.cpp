// Saving a take as FLAC, Opus, Ogg Vorbis or MP3 through the save dialog and the save job: the
// type a typed extension names against the chosen filter, the type remembered, the types the
// trial rejected not offered, a check that fails, a target that fills or cannot be written, an
// existing target replaced only by a good file, Cancel at half, a recording left by a crash.
// The files are read back by the reference tools (flac, ffprobe).

#include "tests/app/RecorderDlgFixture.h"

#include "platform/SaveJob.h"
#include "recording/SaveConversion.h"
#include "recording/SaveFormats.h"
#include "settings/Settings.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FileTestUtil.h"
#include "tests/support/ScratchMount.h"

#include <QApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

using filetest::CScratchMount;

namespace {

constexpr char kCheckFailedText[] =
    "'%1' was written, but reading it back found a fault: %2  The recording was kept; the faulty "
    "file was removed.";
constexpr char kNotWritableText[] =
    "%1 files cannot be written on this system.  Please choose another file type.";
constexpr char kNoSpaceText[] = "There is not enough free space on the disk for '%1'.  The "
                                "recording was kept; please choose another place for it.";
constexpr char kReadOnlyText[] = "'%1' is on a disk that can only be read.  The recording was "
                                 "kept; please choose another place for it.";

// ffprobe's codec name of the file's stream, "" when it reads none.
std::string Codec(const std::string& strPath) {
    return filetest::ShellLine("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" +
                               strPath + "'");
}

// The samples flac itself decodes from a FLAC file.
std::vector<uint8_t> FlacSamples(const std::string& strFlac, const std::string& strRaw) {
    filetest::Shell("flac -d -s -f --force-raw-format --endian=little --sign=signed -o '" + strRaw +
                    "' '" + strFlac + "'");
    return filetest::ReadAll(strRaw);
}

std::vector<uint8_t> CounterBlocks(uint32_t nFirst, uint32_t nBlocks) {
    std::vector<uint8_t> bytes;
    for (uint32_t k = nFirst; k < nFirst + nBlocks; ++k) {
        const auto block = CounterBlock(k);
        bytes.insert(bytes.end(), block.begin(), block.end());
    }
    return bytes;
}

bool HasPartFile(const std::string& strDir) {
    for (const std::string& strName : filetest::Entries(strDir))
        if (IsSavePartFileName(strName))
            return true;
    return false;
}

QProgressDialog* VisibleSaveProgress() {
    auto* p = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
    return p && p->objectName() == "saveProgress" && p->isVisible() ? p : nullptr;
}

// The user types `strPath` with the filter `nFilterIndex` selected.
CScriptedModalUi::Answer SaveWithFilter(const std::string& strPath, int nFilterIndex) {
    return [strPath, nFilterIndex](CModalCall& call) {
        call.ofn.nFilterIndex = nFilterIndex;
        call.strChosen = QString::fromStdString(strPath);
        return 1;
    };
}

class CFormatsSaveTest : public CRecorderDlgTest {
protected:
    void TearDown() override {
        SetOfferedSaveFormatsForTest({});
        SetEncoderForTest({});
        CRecorderDlgTest::TearDown();
    }
    void ExpectNoFailures() {
        EXPECT_TRUE(m_pUi->Failures().isEmpty()) << m_pUi->Failures().join("\n").toStdString();
    }
};

// "Song One.flac" typed under "Wave Files" is a FLAC file (the fault that started it all), of
// exactly the recorded samples; the next save dialog offers FLAC first, and a name without an
// extension is saved as the filter chosen then.
TEST_F(CFormatsSaveTest, TypedExtensionWinsAndTheTypeSavedLastIsOfferedNext) {
    const std::string strFlac = ScratchDir() + "/Song One.flac";
    const std::string strOgg = ScratchDir() + "/Second song";
    Run([&] {
        PressRecord();
        Arrive(12);
        m_pUi->Expect(EModalKind::SaveFile, SaveWithFilter(strFlac, 1));
        PressRecord();

        PressRecord();
        Arrive(12);
        m_pUi->Expect(EModalKind::SaveFile, SaveWithFilter(strOgg, 4)); // "Ogg Vorbis Files"
        PressRecord();
    });
    ExpectNoFailures();
    ASSERT_EQ(m_pUi->Calls().size(), 2u);
    const OPENFILENAME& first = m_pUi->Calls()[0].ofn;
    EXPECT_EQ(first.nFilterIndex, 1);
    EXPECT_TRUE(first.strFile.endsWith(".wav")) << first.strFile.toStdString();
    const OPENFILENAME& second = m_pUi->Calls()[1].ofn;
    EXPECT_EQ(second.nFilterIndex, 2);
    EXPECT_EQ(second.strDefExt, "flac");
    EXPECT_TRUE(second.strFile.endsWith(".flac")) << second.strFile.toStdString();

    EXPECT_EQ(Codec(strFlac), "flac");
    EXPECT_TRUE(FlacSamples(strFlac, ScratchDir() + "/decoded.raw") == CounterBlocks(0, 12))
        << "the FLAC file does not hold the recorded samples";
    EXPECT_EQ(Codec(strOgg), "vorbis");
    std::string strRemembered;
    EXPECT_TRUE(RegReadString(kRegSaveFormat, strRemembered));
    EXPECT_EQ(strRemembered, "ogg");
    EXPECT_EQ(RecordingDirFiles(),
              (std::vector<std::string>{"decoded.raw", "Second song", "Song One.flac"}))
        << "the take's file stayed";
}

// A type the start-up trial found unwritable is not in the list, and typed, it is refused with
// the reason; the take is then saved as a type that is offered.
TEST_F(CFormatsSaveTest, TypesTheTrialRejectedAreNotOffered) {
    SetOfferedSaveFormatsForTest({EAudioFormat::Wav, EAudioFormat::Flac});
    const std::string strMp3 = ScratchDir() + "/song.mp3";
    const std::string strFlac = ScratchDir() + "/song.flac";
    Run([&] {
        PressRecord();
        Arrive(6);
        m_pUi->ExpectSave(QString::fromStdString(strMp3));
        m_pUi->ExpectMessage();
        m_pUi->ExpectSave(QString::fromStdString(strFlac));
        PressRecord();
    });
    ExpectNoFailures();
    ASSERT_EQ(m_pUi->Calls().size(), 3u);
    const auto& filters = m_pUi->Calls()[0].ofn.filters;
    ASSERT_EQ(filters.size(), 3);
    EXPECT_EQ(filters[0].second, "*.wav");
    EXPECT_EQ(filters[1].second, "*.flac");
    EXPECT_EQ(filters[2].second, "*.*");
    EXPECT_EQ(m_pUi->Calls()[1].strText, QString(kNotWritableText).arg("MP3"));
    EXPECT_FALSE(filetest::Exists(strMp3));
    EXPECT_EQ(Codec(strFlac), "flac");
}

// A library that writes a broken file: the check refuses it and says why, the file is removed,
// an existing file of that name stays as it was, the recording is kept and the save dialog
// comes back; saved again with a sound library, the file replaces the old one.
TEST_F(CFormatsSaveTest, AFailedCheckKeepsTheRecordingAndTheOldFileAndAsksAgain) {
    const std::string strMp3 = ScratchDir() + "/song.mp3";
    ASSERT_TRUE(filetest::WriteAll(strMp3, "older song"));
    SetEncoderForTest([](const CAudioSource& source, EAudioFormat, int fdOut, const CAudioTags&,
                         const CCodecControl&, CCodecError& error) {
        return audioencode_detail::EncodeMp3ThroughShortWrites(source, fdOut, error);
    });
    std::string strTemp;
    Run([&] {
        PressRecord();
        Arrive(41); // ten seconds
        strTemp = Dlg().m_file.m_strTempFile;
        m_pUi->ExpectSave(QString::fromStdString(strMp3));
        m_pUi->Expect(EModalKind::MessageBox, [&](CModalCall&) {
            EXPECT_TRUE(filetest::Exists(strTemp)) << "the recording went with the bad file";
            EXPECT_EQ(filetest::ReadText(strMp3), "older song");
            EXPECT_FALSE(HasPartFile(ScratchDir()));
            SetEncoderForTest({});
            return IDOK;
        });
        m_pUi->ExpectSave(QString::fromStdString(strMp3));
        PressRecord();
    });
    ExpectNoFailures();
    ASSERT_EQ(m_pUi->Calls().size(), 3u);
    EXPECT_EQ(m_pUi->Calls()[1].strText,
              QString(kCheckFailedText)
                  .arg(QString::fromStdString(strMp3), "it does not sound like the recording."));
    EXPECT_EQ(Codec(strMp3), "mp3");
    EXPECT_FALSE(filetest::Exists(strTemp));
    EXPECT_FALSE(HasPartFile(ScratchDir()));
}

// A target disk that fills in the middle of the encode, and one that can only be read: each
// says why, leaves nothing behind, keeps the recording and asks again.
TEST_F(CFormatsSaveTest, AFullOrReadOnlyTargetSaysWhyAndAsksAgain) {
    struct Case {
        const char* pszName;
        CScratchMount::EKind eKind;
        const char* pszText;
    };
    for (const Case& c : {Case{"full", CScratchMount::EKind::Tmpfs, kNoSpaceText},
                          Case{"read-only", CScratchMount::EKind::ReadOnlyTmpfs, kReadOnlyText}}) {
        SCOPED_TRACE(c.pszName);
        CScratchMount disk;
        // 64 KB: ten seconds of Opus at 128 kbit/s take 160 KB.
        MOUNT_OR_SKIP(disk, c.eKind, ScratchDir() + "/" + c.pszName, 64u << 10);
        if (c.eKind == CScratchMount::EKind::ReadOnlyTmpfs) {
            ASSERT_TRUE(disk.RemountReadOnly());
        }
        const std::string strTarget = disk.Dir() + "/song.opus";
        const std::string strGood = ScratchDir() + "/" + c.pszName + ".opus";
        StartTheNextCase();
        Run([&] {
            PressRecord();
            Arrive(41);
            m_pUi->ExpectSave(QString::fromStdString(strTarget));
            m_pUi->ExpectMessage();
            m_pUi->ExpectSave(QString::fromStdString(strGood));
            PressRecord();
        });
        ExpectNoFailures();
        ASSERT_EQ(m_pUi->Calls().size(), 3u);
        EXPECT_EQ(m_pUi->Calls()[1].strText, QString(c.pszText).arg(strTarget.c_str()));
        EXPECT_TRUE(filetest::Entries(disk.Dir()).empty()) << "something was left on the disk";
        EXPECT_EQ(Codec(strGood), "opus");
    }
}

// Cancel in the progress dialog at half the encode: the save dialog again, nothing at the
// target, and the recording is saved afterwards whole.
TEST_F(CFormatsSaveTest, CancelAtHalfLeavesNothingAndAsksAgain) {
    const std::string strOpus = ScratchDir() + "/long.opus";
    const std::string strWav = ScratchDir() + "/long.wav";
    int nCancelledAt = -1;
    Run([&] {
        PressRecord();
        Arrive(721); // three minutes: some seconds of encoding
        m_pUi->ExpectSave(QString::fromStdString(strOpus));
        m_pUi->Expect(EModalKind::SaveFile, [&](CModalCall& call) {
            // The job removes its part file as it ends, maybe only after the dialog is back.
            EXPECT_FALSE(filetest::Exists(strOpus));
            call.strChosen = QString::fromStdString(strWav);
            return 1;
        });
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QProgressDialog* pProgress = VisibleSaveProgress();
            if (pProgress && nCancelledAt < 0 && pProgress->value() >= pProgress->maximum() / 2) {
                nCancelledAt = pProgress->value() * 100 / pProgress->maximum();
                pProgress->findChild<QPushButton*>()->click();
            }
        });
        poll.start(10);
        PressRecord();
        poll.stop();
    });
    ExpectNoFailures();
    EXPECT_GE(nCancelledAt, 50) << "no progress dialog to cancel";
    EXPECT_LT(nCancelledAt, 80);
    EXPECT_TRUE(WaitFor([&] { return !HasPartFile(ScratchDir()); }, 5000));
    ExpectWavOfBlocks(strWav, 0, 721);
}

// A recording that a crash left is offered at the next start and saved the same way.
TEST_F(CFormatsSaveTest, ARecordingLeftByACrashSavesAsFlac) {
    const std::string strLeft = ScratchDir() + "/kvt1234.tmp";
    WriteCrashedRecording(strLeft, 8, 6);
    const std::string strChosen = ScratchDir() + "/rescued.flac";
    m_pUi->ExpectMessage(IDYES);
    m_pUi->ExpectSave(QString::fromStdString(strChosen));
    Run([&] { QCoreApplication::processEvents(); });
    ExpectNoFailures();
    EXPECT_TRUE(FlacSamples(strChosen, ScratchDir() + "/decoded.raw") == CounterBlocks(0, 8));
    EXPECT_FALSE(filetest::Exists(strLeft));
}

// The next start removes a part file that a killed save left (in the recording directory and
// in the last save's folder), and nothing else there.
TEST_F(CFormatsSaveTest, TheNextStartRemovesPartFilesOfASaveThatWasKilled) {
    const std::string strOther = ScratchDir() + "/other";
    ASSERT_EQ(::mkdir(strOther.c_str(), 0755), 0);
    RegWriteString(kRegLastSaveFolder, strOther.c_str());
    const std::string strLeftPart = strOther + "/.kvt0123ABCD.part";
    const std::string strLeftHere = ScratchDir() + "/.kvtDEADBEEF.part";
    const std::string strNotOurs = strOther + "/.kvt0123ABCD.part.bak";
    const std::string strSong = strOther + "/song.part";
    for (const std::string& strPath : {strLeftPart, strLeftHere, strNotOurs, strSong})
        ASSERT_TRUE(filetest::WriteAll(strPath, "half an encode"));
    ASSERT_TRUE(IsSavePartFileName(".kvt0123ABCD.part"));
    Run([] {});
    // Off the window's thread, soon after it shows.
    EXPECT_TRUE(WaitFor(
        [&] { return !filetest::Exists(strLeftPart) && !filetest::Exists(strLeftHere); }, 5000));
    EXPECT_TRUE(filetest::Exists(strNotOurs));
    EXPECT_TRUE(filetest::Exists(strSong));
}

} // namespace
