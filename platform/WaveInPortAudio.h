#pragma once

// The wave-input layer on PortAudio: the default input device (or, failing that, any input
// device that can capture in the format), captured through PortAudio's callback.
//
// PortAudio's callback thread is the device's audio thread; it hands the frames over as every
// real device does (platform/WaveInDevice.h).
//
// PortAudio is initialised once per process, at the first waveInOpen, with the probing chatter
// of ALSA and JACK silenced through their own error hooks, and terminated at exit.
//
// The program reaches PortAudio through a module of its own, vantorel-portaudio.so (built beside
// the program, installed into <libdir>/vantorel/), which links PortAudio and ALSA: the layer that
// CreatePortAudioWaveIn gives loads it at its first waveInOpen, and PortAudioSources at its
// first call, so a recorder whose sound server answers never maps PortAudio, ALSA or JACK.
// Without the module the layer finds no device (MMSYSERR_NODRIVER) and lists no input.
//
// Frames that arrive while no header is queued are lost (PortAudio keeps no backlog), and so
// are the frames that an input overflow dropped before they reached the callback; both are
// counted in waveInGetLostFrames.

#include "platform/SourceList.h"
#include "platform/WaveInDevice.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

std::unique_ptr<IWaveIn> CreatePortAudioWaveIn();

// Why the module could not be loaded (empty when it was); loads it if nothing has yet.
std::string PortAudioModuleError();
// Where the module is looked for; set by a test before the first use only.
void SetPortAudioModuleDirForTest(std::string strDir);

// The callback's part of a PortAudio device, on PortAudio's audio thread. PortAudio flags an
// input overflow (paInputOverflow) without saying how many frames it dropped; the stream's
// capture clock says it: the frames lost are the time from the frame due after the previous
// callback's last one to this callback's first one, at the stream's rate. Only a flagged
// callback counts a loss (the clock's own jitter is no loss), and never a negative one.
class CPortAudioCapture {
public:
    CPortAudioCapture(CWaveInHandOver& handOver, double dRate) noexcept
        : m_handOver(handOver), m_dRate(dRate) {}

    // The stream starts (again): the clock begins anew, nothing before is a gap.
    void Restart() noexcept { m_bClockKnown = false; }
    // One callback: nFrames frames (null is silence) whose first was captured at dFirstTime
    // seconds on the stream's clock; bOverflow when the input overflowed before them.
    void OnCallback(const void* pFrames, uint32_t nFrames, double dFirstTime,
                    bool bOverflow) noexcept;
    // The stream ended by itself.
    void StreamFinished() noexcept { m_handOver.StreamFinished(); }
    // Seconds that nFrames frames last at the stream's rate.
    double Duration(uint32_t nFrames) const noexcept { return nFrames / m_dRate; }

private:
    CWaveInHandOver& m_handOver;
    const double m_dRate;
    double m_dNextTime = 0; // when the frame after the previous callback's last one was due
    bool m_bClockKnown = false;
};

// The devices a PortAudio open tries, in order: the default input device first (nDefault, or
// -1 for none), then every other one with at least nChannels inputs. nMaxInputs(i) gives device
// i's inputs, or -1 when PortAudio has no information on it: such a device is never tried, the
// default included.
std::vector<int> PortAudioCandidates(int nDefault, int nDevices, int nChannels,
                                     const std::function<int(int)>& nMaxInputs);

// The input device that PortAudio names strName (the Input setting's value for it): its index,
// or -1 when no device of at least nChannels inputs has that name. fnName(i) gives device i's
// name, or null when PortAudio has no information on it.
int PortAudioNamedDevice(const std::string& strName, int nDevices, int nChannels,
                         const std::function<const char*(int)>& fnName,
                         const std::function<int(int)>& nMaxInputs);

// PortAudio's input devices as it lists them now, each by its name (as name and description),
// the default input device's name as the default source; no monitors, and bServer false: there
// is no sound server.
CSourceSnapshot PortAudioSources();
