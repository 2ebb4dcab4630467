#pragma once

// The analysis half of the level meter: every captured block reduces to a level of 0 to 20,
// a held peak that decays one step after about 30 seconds below it, a count of blocks spent at
// full scale, and, every 5 seconds, a volume recommendation set into the advice window.
// Plain integers; the only contact with the screen is IAdviceWindow::SetAdviceText.

#include <cstdint>

// The recommendation control as the analysis sees it: something whose text can be set.
class IAdviceWindow {
public:
    virtual void SetAdviceText(const char* pszText) = 0;

protected:
    ~IAdviceWindow() = default;
};

inline constexpr const char kAdviceNone[] = "[none]";
inline constexpr const char kAdviceDown[] = "Adjust your input volume down";
inline constexpr const char kAdviceUp[] = "Adjust your input volume up";

class CLevelAnalysis {
public:
    // pSamples: nSamples signed 16-bit values, channels interleaved, every value alike.
    void AnalyseBlock(const int16_t* pSamples, uint32_t nSamples) noexcept;
    void ResetPeak() noexcept;
    // nullptr switches the advice (clip counting, decay, recommendations) off.
    void SetAdviceWindow(IAdviceWindow* pAdvice) noexcept { m_hwndAdvice = pAdvice; }

    // Peak magnitude of the values (0 to 32768); 0 for none.
    static uint32_t PeakMagnitude(const int16_t* pSamples, uint32_t nSamples) noexcept;
    // Level of a peak magnitude: peak x 20 / 32767, rounded down.
    static uint32_t LevelOfPeak(uint32_t nPeak) noexcept { return nPeak * 20u / 32767u; }

    uint32_t m_nTimerId = 0;  // the meter's repaint timer; not touched by the analysis
    uint32_t m_nPeakHold = 0;
    uint32_t m_nLevel = 0;
    IAdviceWindow* m_hwndAdvice = nullptr;
    uint32_t m_nClipBlocks = 0;
    uint32_t m_nBlocksSincePeak = 0;
};
