#pragma once

// The analysis half of the level meter: every captured block reduces to a level of 0 to 20,
// a held peak that decays one step after about 30 seconds below it, a count of blocks spent at
// full scale, and, every 5 seconds, a volume recommendation set into the advice window.
// Plain integers; the only contact with the screen is IAdviceWindow::SetAdviceText.
//
// Time is counted in blocks of 0.25 s: 20 blocks are 5 s, 120 blocks 30 s. Everything runs on
// the user-interface thread; AnalyseBlock never allocates and runs in one pass over the values.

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
    // Full scale: a sample at 32767 or -32768.
    static constexpr uint32_t kLevelMax = 20;
    // The held peak falls one step at the first block below it once more than this many blocks
    // have been counted since it last rose, fell or was reset.
    static constexpr uint32_t kHoldBlocks = 120;
    // A recommendation is chosen whenever the count reaches a multiple of this (5 s).
    static constexpr uint32_t kEvaluationBlocks = 20;

    // One block: pSamples points to nSamples signed 16-bit values (0 allowed), channels
    // interleaved, every value alike. Level, held peak and count follow the block; with an
    // advice window also the clip count, the decay and, at counts 20, 40, 60 ..., the
    // recommendation, set even when it is the same as before.
    void AnalyseBlock(const int16_t* pSamples, uint32_t nSamples) noexcept;
    // The held peak restarts at the current level with both counts 0; the advice reads
    // "[none]" (when there is an advice window).
    void ResetPeak() noexcept;
    // nullptr switches the advice (clip counting, decay, recommendations) off.
    void SetAdviceWindow(IAdviceWindow* pAdvice) noexcept { m_pAdvice = pAdvice; }

    // Peak magnitude of the values (0 to 32768); 0 for none.
    static uint32_t PeakMagnitude(const int16_t* pSamples, uint32_t nSamples) noexcept;
    // Level of a peak magnitude: peak x 20 / 32767, rounded down.
    static constexpr uint32_t LevelOfPeak(uint32_t nPeak) noexcept { return nPeak * 20u / 32767u; }

    uint32_t m_nPeakHold = 0; // held peak level, 0..20
    uint32_t m_nLevel = 0;    // level of the most recently analysed block, 0..20
    IAdviceWindow* m_pAdvice = nullptr;
    uint32_t m_nClipBlocks = 0; // blocks with advice on while the held peak stood at 20
    uint32_t m_nBlocksSincePeak = 0;

private:
    const char* Recommendation() const noexcept;
};
