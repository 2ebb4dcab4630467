/*
 * Drives a real dialog through capture and recording with numbered blocks of sound, then checks
 * the saved bytes against the same numbering. CounterBlock is the shared reference: Arrive feeds
 * its blocks to the scripted device, and ExpectWavOfBlocks regenerates them to detect a lost,
 * repeated or reordered block. Settings and scripted answers have to be in place before the step
 * that uses them, since Run builds the dialog and then blocks in its modal loop until the body has
 * finished. Teardown destroys the dialog before it checks the script.
 */
#include "tests/app/RecorderDlgFixture.h"

#include "platform/AudioEncode.h"
#include "recording/WavHeader.h"
#include "res/Resource.h"
#include "settings/Settings.h"
#include "tests/support/WavBytes.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

// Samples are a running 16-bit counter, stored low byte first, that goes on across block borders.
// With 22050 samples a block, block 1 starts at 22050 and block 2 at 44100; block 2 wraps past
// 65535, so block 3 starts at 66150 - 65536 = 614.
std::vector<uint8_t> CounterBlock(uint32_t nBlock) {
    std::vector<uint8_t> bytes(kBlockBytes);
    for (uint32_t i = 0; i < kBlockSamples; ++i) {
        const uint16_t v = uint16_t(nBlock * kBlockSamples + i);
        bytes[2 * i] = uint8_t(v & 0xFF);
        bytes[2 * i + 1] = uint8_t(v >> 8);
    }
    return bytes;
}

// The two counts are independent: with 2 blocks stated and 5 written, the header announces 2 *
// kBlockBytes while 5 * kBlockBytes follow it.
void WriteCrashedRecording(const std::string& strPath, uint32_t nBlocks, uint32_t nStatedBlocks) {
    std::vector<uint8_t> bytes = wavbytes::WavHeader(nStatedBlocks * kBlockBytes);
    for (uint32_t k = 0; k < nBlocks; ++k) {
        const std::vector<uint8_t> block = CounterBlock(k);
        bytes.insert(bytes.end(), block.begin(), block.end());
    }
    // The temporary stream closes at the end of this statement, so the file is complete when the
    // function returns.
    std::ofstream(strPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A file that cannot be opened gives an empty vector, so callers check the size before indexing.
std::vector<uint8_t> ReadFileBytes(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void CRecorderDlgTest::SetUp() {
    CPrivateEnvTest::SetUp();
    // A home of the test's own: a start without a stored directory creates the Music directory
    // there.
    m_bHadHome = qEnvironmentVariableIsSet("HOME");
    // Saved before the override; the separate flag lets TearDown tell an unset HOME from an empty
    // one.
    m_oldHome = qgetenv("HOME");
    qputenv("HOME", QByteArray::fromStdString(HomeDir()));
    m_pUi = std::make_unique<CScriptedModalUi>();
    // The encoders' module of this build, which the program finds beside itself.
    SetAudioEncodeModuleDirForTest(VANTOREL_ENCODE_MODULE_DIR);
    // A test that needs another directory overwrites this value before Run builds the dialog.
    RegWriteString(kRegRecordingDirectory, ScratchDir().c_str());
}

void CRecorderDlgTest::ExpectTheScriptFollowed() {
    if (m_pUi) {
        EXPECT_TRUE(m_pUi->Failures().isEmpty()) << m_pUi->Failures().join("\n").toStdString();
        EXPECT_EQ(m_pUi->PendingAnswers(), 0u) << "expected modal calls that never came";
    }
}

// The scripted device is kept from case to case; only the dialog, the answers and the counter
// start afresh.
void CRecorderDlgTest::StartTheNextCase() {
    m_pDlg.reset();
    ExpectTheScriptFollowed();
    m_pUi.reset(); // the last answers stand down before the next ones stand in for the dialogs
    m_pUi = std::make_unique<CScriptedModalUi>();
    m_nNextBlock = 0;
}

void CRecorderDlgTest::TearDown() {
    // The dialog goes while the scripted answers still stand, so a modal call made during its
    // destruction is also checked.
    m_pDlg.reset();
    ExpectTheScriptFollowed();
    m_pUi.reset();
    if (m_bHadHome)
        qputenv("HOME", m_oldHome);
    else
        qunsetenv("HOME");
    CPrivateEnvTest::TearDown();
}

std::string CRecorderDlgTest::HomeDir() const {
    return QDir::cleanPath(QString::fromStdString(ConfigDir() + "/../home")).toStdString();
}

int CRecorderDlgTest::Run(const std::function<void()>& fnBody) {
    // A dialog the test built beforehand, for instance with its own ring allocator, is kept.
    if (!m_pDlg)
        m_pDlg = std::make_unique<CRecorderDlg>(m_wave);
    // Queued now, the body runs once DoModal's event loop turns.
    QTimer::singleShot(0, m_pDlg.get(), [this, fnBody] {
        fnBody();
        if (m_pDlg->isVisible())
            m_pDlg->EndDialog(IDCANCEL);
    });
    return m_pDlg->DoModal();
}

uint32_t CRecorderDlgTest::Arrive(uint32_t n) {
    uint32_t nTaken = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const std::vector<uint8_t> block = CounterBlock(m_nNextBlock);
        if (!m_wave.CompleteHead(block, kBlockBytes))
            break;
        // Counted only once the device took the block, so a refusal leaves no gap in the
        // numbering.
        ++m_nNextBlock;
        ++nTaken;
        QCoreApplication::sendPostedEvents();
        WaitForDisk();
    }
    return nTaken;
}

void CRecorderDlgTest::PressRecord() {
    Dlg().OnRecord();
    WaitForDisk();
}

bool CRecorderDlgTest::ArriveShort(uint32_t nBytes, int16_t nSampleValue) {
    // Bytes past nBytes keep the 0x55 filler, which makes them distinguishable from the sound.
    // nBytes must not exceed kBlockBytes, and m_nNextBlock does not move.
    std::vector<uint8_t> bytes(kBlockBytes, 0x55);
    for (uint32_t i = 0; i + 1 < nBytes; i += 2)
        std::memcpy(&bytes[i], &nSampleValue, 2);
    if (!m_wave.CompleteHead(bytes, nBytes))
        return false;
    QCoreApplication::sendPostedEvents();
    WaitForDisk();
    return true;
}

void CRecorderDlgTest::ExpectEightInFlightFromNext() {
    const CCaptureRing& ring = Dlg().m_ring;
    const std::vector<WAVEHDR*> queued = m_wave.Queued();
    ASSERT_EQ(queued.size(), kHeadersInFlight);
    std::set<uintptr_t> blocks;
    for (uint32_t k = 0; k < kHeadersInFlight; ++k) {
        // Wraps at the ring's end: with 240 blocks and m_nNext at 238, the expected blocks are
        // 238, 239, 0 to 5.
        const uint32_t nExpected = (ring.m_nNext + k) % ring.m_nRingBlocks;
        EXPECT_EQ(queued[k]->dwUser, nExpected) << "header " << k;
        EXPECT_EQ(queued[k]->lpData, ring.Block(nExpected)) << "header " << k;
        EXPECT_EQ(queued[k]->dwBufferLength, kBlockBytes);
        blocks.insert(queued[k]->dwUser);
    }
    EXPECT_EQ(blocks.size(), kHeadersInFlight);
}

// Call before the step that stops the recording, as the dialogs are answered during it.
void CRecorderDlgTest::ExpectSaveDiscarded() {
    m_pUi->ExpectSaveCancel();
    m_pUi->ExpectMessage(IDYES);
}

QString CRecorderDlgTest::Status() {
    return Dlg().GetDlgItemText(IDC_STATUS);
}

QString CRecorderDlgTest::RecordText() {
    return Dlg().m_btnRecord->text();
}

bool CRecorderDlgTest::OptionsEnabled() {
    return Dlg().m_btnOptions->isEnabled();
}

std::vector<std::string> CRecorderDlgTest::RecordingDirFiles() {
    std::vector<std::string> files;
    for (const QString& name : QDir(QString::fromStdString(ScratchDir())).entryList(QDir::Files))
        files.push_back(name.toStdString());
    return files;
}

void CRecorderDlgTest::ExpectWavOfBlocks(const std::string& strPath, uint32_t nFirstBlock,
                                         uint32_t nBlocks) {
    const std::vector<uint8_t> bytes = ReadFileBytes(strPath);
    const uint32_t nData = nBlocks * kBlockBytes;
    // Stops here on a missing or short file, which keeps the fixed offsets below within the
    // buffer.
    ASSERT_EQ(bytes.size(), 44u + nData) << strPath;
    auto u32 = [&](size_t at) {
        uint32_t v;
        std::memcpy(&v, &bytes[at], 4);
        return v;
    };
    EXPECT_EQ(std::memcmp(bytes.data(), "RIFF", 4), 0);
    // The RIFF size leaves out its own 8 bytes: 44 + nData - 8.
    EXPECT_EQ(u32(4), 36u + nData);
    EXPECT_EQ(std::memcmp(bytes.data() + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(u32(16), 16u);
    EXPECT_EQ(std::memcmp(bytes.data() + 36, "data", 4), 0);
    EXPECT_EQ(u32(40), nData);
    for (uint32_t k = 0; k < nBlocks; ++k) {
        const std::vector<uint8_t> expected = CounterBlock(nFirstBlock + k);
        ASSERT_EQ(
            std::memcmp(bytes.data() + 44 + size_t(k) * kBlockBytes, expected.data(), kBlockBytes),
            0)
            << "block " << k << " of " << strPath;
    }
}
