// The program's way to PortAudio: PortAudio, ALSA and JACK come into the process only with the
// fall-back's first open or list of inputs, from the module built beside the program; a module
// that is missing or broken leaves the fall-back with no device, so that the program says that
// no sound card answers, and the reason can be asked for.
// Each case runs in a process of its own (the module is loaded once per process).

#include "platform/WaveInPortAudio.h"
#include "platform/WaveInScripted.h"
#include "platform/WaveInSystem.h"
#include "tests/support/FileTestUtil.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <QObject>

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

bool AudioLibraryMapped() {
    std::ifstream maps("/proc/self/maps");
    const std::string strMaps((std::istreambuf_iterator<char>(maps)), {});
    return strMaps.find("libportaudio") != std::string::npos ||
           strMaps.find("libasound") != std::string::npos;
}

WAVEFORMATEX Pcm16Format(uint16_t nBits) {
    WAVEFORMATEX wfx{};
    wfx.wFormatTag = WAVE_FORMAT_PCM;
    wfx.nChannels = 2;
    wfx.nSamplesPerSec = 44100;
    wfx.wBitsPerSample = nBits;
    wfx.nBlockAlign = uint16_t(2 * nBits / 8);
    wfx.nAvgBytesPerSec = 44100u * wfx.nBlockAlign;
    return wfx;
}

} // namespace

// The open reaches the module's layer, which answers for the format itself (an 8-bit format
// is refused before PortAudio starts, so no device is probed here).
TEST(PortAudioModule, TheLibrariesComeWithTheFirstOpenAndTheModulesLayerAnswers) {
    SetPortAudioModuleDirForTest(VANTOREL_PORTAUDIO_MODULE_DIR);
    std::unique_ptr<IWaveIn> pWaveIn = CreatePortAudioWaveIn();
    pWaveIn->waveInSetInput("usb_mic");
    EXPECT_FALSE(AudioLibraryMapped());
    QObject callback;
    const WAVEFORMATEX wfx = Pcm16Format(8);
    HWAVEIN hwi = reinterpret_cast<HWAVEIN>(&callback);
    EXPECT_EQ(pWaveIn->waveInOpen(&hwi, &wfx, &callback), WAVERR_BADFORMAT);
    EXPECT_EQ(hwi, nullptr);
    EXPECT_TRUE(AudioLibraryMapped());
    EXPECT_EQ(PortAudioModuleError(), "");
}

struct CBrokenModuleCase {
    const char* pszName;
    const char* pszModuleContent; // nullptr: no module file; "" a real library without the entry
    const char* pszReason;        // found in PortAudioModuleError()
};

class CBrokenPortAudioModuleTest : public CPrivateEnvTest,
                                   public ::testing::WithParamInterface<CBrokenModuleCase> {};

// What the program sees: the sound server is not there, and the fall-back finds no driver
// either; every call on a handle is refused, and nothing of PortAudio or ALSA is mapped.
TEST_P(CBrokenPortAudioModuleTest, TheFallBackFindsNoDriverAndSaysWhy) {
    const CBrokenModuleCase& c = GetParam();
    const std::string strDir = ScratchDir() + "/modules";
    ASSERT_EQ(::mkdir(strDir.c_str(), 0700), 0);
    const std::string strModule = strDir + "/vantorel-portaudio.so";
    if (c.pszModuleContent != nullptr && *c.pszModuleContent != '\0') {
        ASSERT_TRUE(filetest::WriteAll(strModule, c.pszModuleContent));
    } else if (c.pszModuleContent != nullptr) {
        std::ifstream other(VANTOREL_OTHER_MODULE);
        ASSERT_TRUE(other.good());
        ASSERT_TRUE(filetest::WriteAll(strModule,
                                       std::string((std::istreambuf_iterator<char>(other)), {})));
    }
    SetPortAudioModuleDirForTest(strDir);

    auto pServer = std::make_unique<CScriptedWaveIn>();
    pServer->SetOpenResult(MMSYSERR_NODRIVER);
    std::unique_ptr<IWaveIn> pWaveIn =
        CreateFallbackWaveIn(std::move(pServer), CreatePortAudioWaveIn());
    QObject callback;
    const WAVEFORMATEX wfx = Pcm16Format(16);
    HWAVEIN hwi = reinterpret_cast<HWAVEIN>(&callback);
    EXPECT_EQ(pWaveIn->waveInOpen(&hwi, &wfx, &callback), MMSYSERR_NODRIVER);
    EXPECT_EQ(hwi, nullptr);
    EXPECT_EQ(pWaveIn->waveInStart(reinterpret_cast<HWAVEIN>(&callback)), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(pWaveIn->waveInClose(reinterpret_cast<HWAVEIN>(&callback)), MMSYSERR_INVALHANDLE);

    const CSourceSnapshot sources = PortAudioSources();
    EXPECT_FALSE(sources.bServer);
    EXPECT_TRUE(sources.sources.empty());
    EXPECT_NE(PortAudioModuleError().find(c.pszReason), std::string::npos)
        << PortAudioModuleError();
    EXPECT_FALSE(AudioLibraryMapped());
}

INSTANTIATE_TEST_SUITE_P(
    Modules, CBrokenPortAudioModuleTest,
    ::testing::Values(
        CBrokenModuleCase{"missing", nullptr, "vantorel-portaudio.so was not found in"},
        CBrokenModuleCase{"not_a_library", "not a library", "vantorel-portaudio.so"},
        CBrokenModuleCase{"another_library", "", "belongs to another version of the program"}),
    [](const ::testing::TestParamInfo<CBrokenModuleCase>& info) { return info.param.pszName; });
