/*
 * Joins two wave-input layers into one and does the same for two lists of sources, turning to the
 * second only when the first reports that there is no server. For devices the choice is made anew
 * at each open and remembered by handle, so later calls reach the layer that owns the device. For
 * sources it is made at each Snapshot, from the server list's latest state.
 */
#include "platform/WaveInSystem.h"

#include "platform/WaveInPortAudio.h"
#include "platform/WaveInPulse.h"

#include <set>
#include <string>
#include <utility>

namespace {

// Owns both layers. Only handles of the first are recorded; one that is not in the set is taken to
// belong to the fall-back, so a successful open by the first layer must always be entered here.
class CFallbackWaveIn : public IWaveIn {
public:
    CFallbackWaveIn(std::unique_ptr<IWaveIn> pFirst, std::unique_ptr<IWaveIn> pFallback)
        : m_pFirst(std::move(pFirst)), m_pFallback(std::move(pFallback)) {}

    MMRESULT waveInOpen(HWAVEIN* phwi, const WAVEFORMATEX* pwfx, QObject* pCallback) override {
        const MMRESULT result = m_pFirst->waveInOpen(phwi, pwfx, pCallback);
        if (result == MMSYSERR_NOERROR) {
            m_firstHandles.insert(*phwi);
            return result;
        }
        // A server that answered and refused (or froze) is not bypassed: the fall-back would
        // reach the same server, or hang on it.
        if (result != MMSYSERR_NODRIVER)
            return result;
        return m_pFallback->waveInOpen(phwi, pwfx, pCallback);
    }
    void waveInOpenAsync(const WAVEFORMATEX* pwfx, QObject* pCallback, OpenedFn fnOpened) override {
        // The answer may come after this call has returned, so this object and the format behind
        // pwfx must still exist then.
        m_pFirst->waveInOpenAsync(
            pwfx, pCallback,
            [this, pwfx, pCallback, fnOpened = std::move(fnOpened)](HWAVEIN hwi, MMRESULT result) {
                if (result == MMSYSERR_NOERROR) {
                    // Recorded before the caller is told, because fnOpened may use the handle at
                    // once, for instance to prepare headers.
                    m_firstHandles.insert(hwi);
                    fnOpened(hwi, result);
                    return;
                }
                // As in waveInOpen: only a server that is not there at all is bypassed.
                if (result != MMSYSERR_NODRIVER) {
                    fnOpened(nullptr, result);
                    return;
                }
                HWAVEIN hwiFallback = nullptr;
                // This open waits, even though the caller asked for one that does not: fnOpened
                // runs only after the fall-back has finished.
                const MMRESULT nFallback = m_pFallback->waveInOpen(&hwiFallback, pwfx, pCallback);
                fnOpened(nFallback == MMSYSERR_NOERROR ? hwiFallback : nullptr, nFallback);
            });
    }
    void waveInSetInput(const std::string& strInput) override {
        // Both layers are told, since which of them will serve the next open is not known yet.
        m_pFirst->waveInSetInput(strInput);
        m_pFallback->waveInSetInput(strInput);
    }
    MMRESULT waveInPrepareHeader(HWAVEIN hwi, WAVEHDR* pwh) override {
        return Layer(hwi).waveInPrepareHeader(hwi, pwh);
    }
    MMRESULT waveInAddBuffer(HWAVEIN hwi, WAVEHDR* pwh) override {
        return Layer(hwi).waveInAddBuffer(hwi, pwh);
    }
    MMRESULT waveInStart(HWAVEIN hwi) override { return Layer(hwi).waveInStart(hwi); }
    MMRESULT waveInStop(HWAVEIN hwi) override { return Layer(hwi).waveInStop(hwi); }
    MMRESULT waveInReset(HWAVEIN hwi) override { return Layer(hwi).waveInReset(hwi); }
    MMRESULT waveInUnprepareHeader(HWAVEIN hwi, WAVEHDR* pwh) override {
        return Layer(hwi).waveInUnprepareHeader(hwi, pwh);
    }
    MMRESULT waveInClose(HWAVEIN hwi) override {
        // The layer is looked up before the handle is erased; afterwards the lookup would give the
        // fall-back. Erasing matters because a later fall-back device could get the same address
        // and would then be sent to the first layer. The handle is forgotten whatever the close
        // returns.
        IWaveIn& layer = Layer(hwi);
        m_firstHandles.erase(hwi);
        return layer.waveInClose(hwi);
    }
    uint64_t waveInGetLostFrames(HWAVEIN hwi) override {
        return Layer(hwi).waveInGetLostFrames(hwi);
    }
    MMRESULT waveInSetBlocksPerWake(HWAVEIN hwi, uint32_t nBlocks) override {
        return Layer(hwi).waveInSetBlocksPerWake(hwi, nBlocks);
    }

private:
    // A handle that neither layer opened goes to the fall-back, which refuses it.
    IWaveIn& Layer(HWAVEIN hwi) const {
        return m_firstHandles.count(hwi) ? *m_pFirst : *m_pFallback;
    }

    std::unique_ptr<IWaveIn> m_pFirst;
    std::unique_ptr<IWaveIn> m_pFallback;
    std::set<HWAVEIN> m_firstHandles;
};

// Wraps the server's list and puts PortAudio's devices in its place while the server's snapshot
// says that there is no server.
class CSystemSourceList final : public ISourceList {
public:
    explicit CSystemSourceList(std::unique_ptr<ISourceList> pServer)
        : m_pServer(std::move(pServer)) {
        m_nListener = m_pServer->Subscribe([this] {
            // Both flags are set before listeners are told, so a listener that calls Snapshot from
            // its notification already gets a fresh list.
            m_bServerLooked = true;
            m_bPortAudioListed = false;
            NotifyChanged();
        });
    }
    // The subscription captures this object, so it must end before the members go.
    ~CSystemSourceList() override { m_pServer->Unsubscribe(m_nListener); }
    CSystemSourceList(const CSystemSourceList&) = delete;
    CSystemSourceList& operator=(const CSystemSourceList&) = delete;

    const CSourceSnapshot& Snapshot() const override {
        const CSourceSnapshot& server = m_pServer->Snapshot();
        // Until the server's list has looked once, nothing says that there is no server.
        if (server.bServer || !m_bServerLooked)
            return server;
        // PortAudio is asked at most once per change of the server's list, and not at all while a
        // server answers. The cached list is returned by reference and is overwritten by the next
        // listing, so a caller that needs it longer must copy it.
        if (!m_bPortAudioListed) {
            m_portAudio = PortAudioSources();
            m_bPortAudioListed = true;
        }
        return m_portAudio;
    }

private:
    std::unique_ptr<ISourceList> m_pServer;
    int m_nListener = 0;
    // Stays true after the first notification; later ones only make the PortAudio list stale.
    bool m_bServerLooked = false;
    mutable CSourceSnapshot m_portAudio;
    mutable bool m_bPortAudioListed = false;
};

} // namespace

std::unique_ptr<IWaveIn> CreateFallbackWaveIn(std::unique_ptr<IWaveIn> pFirst,
                                              std::unique_ptr<IWaveIn> pFallback) {
    return std::make_unique<CFallbackWaveIn>(std::move(pFirst), std::move(pFallback));
}

std::unique_ptr<IWaveIn> CreateSystemWaveIn() {
    // The order of the arguments sets the preference: the sound server first, PortAudio as the
    // fall-back.
    return CreateFallbackWaveIn(CreatePulseWaveIn(), CreatePortAudioWaveIn());
}

std::unique_ptr<ISourceList> CreateSystemSourceList() {
    return std::make_unique<CSystemSourceList>(CreatePulseSourceList());
}
