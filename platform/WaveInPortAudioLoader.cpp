#include "platform/ProgramModule.h"
#include "platform/WaveInPortAudio.h"
#include "platform/WaveInPortAudioModule.h"

#include <string>
#include <utility>

// The program's side of PortAudio: PortAudio, ALSA and JACK stay out of the process until the
// fall-back is needed (a device open or a list of the inputs while no sound server answers),
// then the module that links them is loaded once and kept (PortAudio holds state of its own,
// so it is never unloaded). Without the module the fall-back finds no device.

namespace {

std::string g_strTestDir; // set by a test before the first use only

using CLoadedModule = CLoadedProgramModule<CPortAudioModule>;

const CLoadedModule& Module() {
    static const CLoadedModule loaded = LoadProgramModuleTable<CPortAudioModule>(
        kPortAudioModuleFile, kPortAudioModuleEntry, g_strTestDir, kPortAudioModuleVersion);
    return loaded;
}

// The PortAudio layer, made from the module at its first open. Until then (and for good when
// the module is missing) it has no device: an open finds no driver, and every handle is
// another layer's.
class CLoadingPortAudioWaveIn final : public IWaveIn {
public:
    MMRESULT waveInOpen(HWAVEIN* phwi, const WAVEFORMATEX* pwfx, QObject* pCallback) override {
        if (!m_pLayer) {
            const CPortAudioModule* pModule = Module().pModule;
            if (pModule == nullptr) {
                if (phwi)
                    *phwi = nullptr;
                return MMSYSERR_NODRIVER;
            }
            m_pLayer = pModule->pfnCreateWaveIn();
            m_pLayer->waveInSetInput(m_strInput);
        }
        return m_pLayer->waveInOpen(phwi, pwfx, pCallback);
    }
    void waveInSetInput(const std::string& strInput) override {
        m_strInput = strInput;
        if (m_pLayer)
            m_pLayer->waveInSetInput(strInput);
    }
    MMRESULT waveInPrepareHeader(HWAVEIN hwi, WAVEHDR* pwh) override {
        return Call(&IWaveIn::waveInPrepareHeader, hwi, pwh);
    }
    MMRESULT waveInAddBuffer(HWAVEIN hwi, WAVEHDR* pwh) override {
        return Call(&IWaveIn::waveInAddBuffer, hwi, pwh);
    }
    MMRESULT waveInStart(HWAVEIN hwi) override { return Call(&IWaveIn::waveInStart, hwi); }
    MMRESULT waveInStop(HWAVEIN hwi) override { return Call(&IWaveIn::waveInStop, hwi); }
    MMRESULT waveInReset(HWAVEIN hwi) override { return Call(&IWaveIn::waveInReset, hwi); }
    MMRESULT waveInUnprepareHeader(HWAVEIN hwi, WAVEHDR* pwh) override {
        return Call(&IWaveIn::waveInUnprepareHeader, hwi, pwh);
    }
    MMRESULT waveInClose(HWAVEIN hwi) override { return Call(&IWaveIn::waveInClose, hwi); }
    uint64_t waveInGetLostFrames(HWAVEIN hwi) override {
        return m_pLayer ? m_pLayer->waveInGetLostFrames(hwi) : 0;
    }
    MMRESULT waveInSetBlocksPerWake(HWAVEIN hwi, uint32_t nBlocks) override {
        return Call(&IWaveIn::waveInSetBlocksPerWake, hwi, nBlocks);
    }

private:
    template <typename... Args>
    MMRESULT Call(MMRESULT (IWaveIn::*pfn)(HWAVEIN, Args...), HWAVEIN hwi, Args... args) {
        return m_pLayer ? ((*m_pLayer).*pfn)(hwi, args...) : MMSYSERR_INVALHANDLE;
    }

    std::unique_ptr<IWaveIn> m_pLayer;
    std::string m_strInput;
};

} // namespace

std::unique_ptr<IWaveIn> CreatePortAudioWaveIn() {
    return std::make_unique<CLoadingPortAudioWaveIn>();
}

CSourceSnapshot PortAudioSources() {
    const CPortAudioModule* pModule = Module().pModule;
    return pModule != nullptr ? pModule->pfnSources() : CSourceSnapshot{};
}

std::string PortAudioModuleError() {
    return Module().strError;
}

void SetPortAudioModuleDirForTest(std::string strDir) {
    g_strTestDir = std::move(strDir);
}
