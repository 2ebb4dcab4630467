#pragma once

// The main dialog under test: a real CRecorderDlg on the offscreen platform, a scripted wave
// device that hands back whatever blocks a test chooses, and a scripted modal UI that answers
// message boxes and save dialogs. The dialog runs modally, as in the program; each test's body
// runs inside its modal loop.

#include "app/RecorderDlg.h"
#include "platform/ModalUiScripted.h"
#include "platform/WaveInScripted.h"
#include "tests/support/TestEnv.h"

#include <QByteArray>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CRecorderDlgTest : public CPrivateEnvTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Builds the dialog (settings must be in place first), runs it modally with fnBody inside
    // its loop, and ends it with Cancel if the body left it open. Returns DoModal's result.
    int Run(const std::function<void()>& fnBody);
    CRecorderDlg& Dlg() { return *m_pDlg; }

    // Hands back n full blocks of counter-coded sound, each handled before the next, on a disk
    // that keeps up: the disk writer has written each before the next arrives. Returns how
    // many the device took (a closed device takes none).
    uint32_t Arrive(uint32_t n);
    // Presses Record/Stop (OnRecord) and waits for the disk writer: a Stop has then saved.
    void PressRecord();
    // Waits until the disk writer has done what it was given and handles its news.
    void WaitForDisk() { Dlg().WaitForDiskForTest(); }
    // Hands back the head header with nBytes of sound; handled at once.
    bool ArriveShort(uint32_t nBytes, int16_t nSampleValue = 0);
    // The sample counter of the next block to arrive: block k carries values k*22050 .. +22049.
    uint32_t NextCounter() const { return m_nNextBlock; }

    // The eight headers in flight: distinct, each for a block, in order from m_nNext.
    void ExpectEightInFlightFromNext();

    // The user cancels the save dialog, then answers Yes to discarding the recording.
    void ExpectSaveDiscarded();

    // The status line's text.
    QString Status();
    QString RecordText();
    bool OptionsEnabled();

    // Files in the scratch (recording) directory.
    std::vector<std::string> RecordingDirFiles();
    // Checks a saved WAV: the header for nBlocks whole blocks and that its blocks carry the
    // counter from nFirstBlock on, contiguous.
    void ExpectWavOfBlocks(const std::string& strPath, uint32_t nFirstBlock, uint32_t nBlocks);

    // The test's own home directory (HOME while it runs); not created beforehand.
    std::string HomeDir() const;
    // For the next case of a table: the last case's dialog ended and its scripted answers all
    // used and followed, then fresh ones, the counter from block 0 again.
    void StartTheNextCase();

    CScriptedWaveIn m_wave;
    std::unique_ptr<CScriptedModalUi> m_pUi;
    std::unique_ptr<CRecorderDlg> m_pDlg;
    uint32_t m_nNextBlock = 0;

private:
    // Every scripted answer was asked for, and every call was one the script expected.
    void ExpectTheScriptFollowed();

    QByteArray m_oldHome;
    bool m_bHadHome = false;
};

std::vector<uint8_t> CounterBlock(uint32_t nBlock);
// A recording as a crash leaves it: the recorder's header stating `nStatedBlocks` blocks, then
// `nBlocks` counter blocks on disk.
void WriteCrashedRecording(const std::string& strPath, uint32_t nBlocks, uint32_t nStatedBlocks);
std::vector<uint8_t> ReadFileBytes(const std::string& strPath);
