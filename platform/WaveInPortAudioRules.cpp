#include "platform/WaveInPortAudio.h"

#include <cmath>
#include <string>
#include <vector>

// The parts of the PortAudio layer that need no PortAudio: they are built into the program and
// its tests as well as into the module.

// ---------------------------------------------------------------------------------------------
// The callback's part, on PortAudio's audio thread (the rules in WaveInPortAudio.cpp apply)

void CPortAudioCapture::OnCallback(const void* pFrames, uint32_t nFrames, double dFirstTime,
                                   bool bOverflow) noexcept {
    if (bOverflow && m_bClockKnown) {
        const double dGapFrames = (dFirstTime - m_dNextTime) * m_dRate;
        if (dGapFrames >= 0.5)
            m_handOver.CountLost(static_cast<uint64_t>(std::llround(dGapFrames)));
    }
    m_handOver.Capture(pFrames, nFrames);
    m_dNextTime = dFirstTime + nFrames / m_dRate;
    m_bClockKnown = true;
}

std::vector<int> PortAudioCandidates(int nDefault, int nDevices, int nChannels,
                                     const std::function<int(int)>& nMaxInputs) {
    std::vector<int> devices;
    if (nDefault >= 0 && nMaxInputs(nDefault) >= 0)
        devices.push_back(nDefault);
    for (int i = 0; i < nDevices; ++i) {
        if (i != nDefault && nMaxInputs(i) >= nChannels)
            devices.push_back(i);
    }
    return devices;
}

int PortAudioNamedDevice(const std::string& strName, int nDevices, int nChannels,
                         const std::function<const char*(int)>& fnName,
                         const std::function<int(int)>& nMaxInputs) {
    for (int i = 0; i < nDevices; ++i) {
        const char* pszName = fnName(i);
        if (pszName && strName == pszName && nMaxInputs(i) >= nChannels)
            return i;
    }
    return -1;
}
