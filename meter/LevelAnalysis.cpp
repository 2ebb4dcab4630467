#include "meter/LevelAnalysis.h"

#include <algorithm>

uint32_t CLevelAnalysis::PeakMagnitude(const int16_t* pSamples, uint32_t nSamples) noexcept {
    // The largest magnitude is the larger of the largest value and the negated smallest one,
    // so the scan keeps a 16-bit maximum and minimum: no branches and no widening, one packed
    // max and one packed min for every 8 values. The bulk's count is a multiple of 32, which
    // lets the compiler vectorise it at -O2 without a scalar epilogue of its own, and unrolled
    // four times it keeps pace with a plain copy of the block whatever the loop's alignment;
    // the last 0 to 31 values follow one by one.
    int16_t nHigh = 0;
    int16_t nLow = 0;
    const uint32_t nBulk = nSamples & ~uint32_t{31};
#pragma GCC unroll 4
    for (uint32_t i = 0; i < nBulk; ++i) {
        nHigh = std::max(nHigh, pSamples[i]);
        nLow = std::min(nLow, pSamples[i]);
    }
    for (uint32_t i = nBulk; i < nSamples; ++i) {
        nHigh = std::max(nHigh, pSamples[i]);
        nLow = std::min(nLow, pSamples[i]);
    }
    // Widened before negating, so -32768 gives 32768.
    return static_cast<uint32_t>(std::max(int32_t{nHigh}, -int32_t{nLow}));
}

void CLevelAnalysis::AnalyseBlock(const int16_t* pSamples, uint32_t nSamples) noexcept {
    const uint32_t nLevel = LevelOfPeak(PeakMagnitude(pSamples, nSamples));

    if (nLevel > m_nPeakHold) {
        m_nPeakHold = nLevel;
        m_nBlocksSincePeak = 0;
    } else {
        ++m_nBlocksSincePeak;
    }
    m_nLevel = nLevel;

    if (m_pAdvice == nullptr)
        return;

    // On the held peak, not this block's level: every block while the peak is held at full
    // scale counts as clipping.
    if (m_nPeakHold == kLevelMax)
        ++m_nClipBlocks;

    // A block at the held peak's level keeps it up; the fall waits for a block below it.
    if (m_nBlocksSincePeak > kHoldBlocks && m_nPeakHold > nLevel) {
        --m_nPeakHold;
        m_nBlocksSincePeak = 0;
        m_nClipBlocks = 0;
    }

    if (m_nBlocksSincePeak == 0 || m_nBlocksSincePeak % kEvaluationBlocks != 0)
        return;
    m_pAdvice->SetAdviceText(Recommendation());
}

const char* CLevelAnalysis::Recommendation() const noexcept {
    if (m_nPeakHold == 0)
        return kAdviceNone;
    // A clip ratio above 0.05: more than one block in twenty at full scale. Compared in 64-bit
    // integers, so the product cannot wrap and exactly one in twenty is not above.
    if (uint64_t{m_nClipBlocks} * 20u > m_nBlocksSincePeak)
        return kAdviceDown;
    if (m_nPeakHold < 16)
        return kAdviceUp;
    return kAdviceNone;
}

void CLevelAnalysis::ResetPeak() noexcept {
    m_nPeakHold = m_nLevel;
    m_nBlocksSincePeak = 0;
    m_nClipBlocks = 0;
    if (m_pAdvice != nullptr)
        m_pAdvice->SetAdviceText(kAdviceNone);
}
