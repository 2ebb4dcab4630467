#include "meter/LevelAnalysis.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kBlockValues = 22050; // one quarter-second block of 16-bit stereo values

// Records every text the analysis sets, with the block count at that moment.
class CFakeAdvice : public IAdviceWindow {
public:
    struct SCall {
        std::string strText;
        uint32_t nBlocksSincePeak;
    };

    explicit CFakeAdvice(const CLevelAnalysis& analysis) : m_analysis(analysis) {}
    void SetAdviceText(const char* pszText) override {
        m_calls.push_back({pszText, m_analysis.m_nBlocksSincePeak});
    }

    std::vector<SCall> m_calls;

private:
    const CLevelAnalysis& m_analysis;
};

// The smallest sample magnitude that reaches each level: ceil(32767 * k / 20).
int16_t PeakForLevel(uint32_t nLevel) {
    return static_cast<int16_t>((32767u * nLevel + 19u) / 20u);
}

class CAnalysisTest : public ::testing::Test {
protected:
    // nBlocks full-length blocks whose loudest sample gives nLevel; the invariant
    // level <= held peak <= 20 is checked after each.
    void Feed(uint32_t nLevel, uint32_t nBlocks = 1) {
        std::vector<int16_t> block(kBlockValues, 0);
        block[kBlockValues / 2] = PeakForLevel(nLevel);
        for (uint32_t i = 0; i < nBlocks; ++i) {
            m_analysis.AnalyseBlock(block.data(), kBlockValues);
            ASSERT_EQ(m_analysis.m_nLevel, nLevel);
            ASSERT_LE(m_analysis.m_nLevel, m_analysis.m_nPeakHold);
            ASSERT_LE(m_analysis.m_nPeakHold, 20u);
        }
    }

    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const auto& call : m_advice.m_calls)
            texts.push_back(call.strText);
        return texts;
    }

    CLevelAnalysis m_analysis;
    CFakeAdvice m_advice{m_analysis};
};

TEST(CLevelAnalysisLevel, BoundariesOfTheLevelScaleWhereverTheLoudestValueLies) {
    struct SCase {
        int16_t nValue;
        uint32_t nLevel;
    };
    const SCase cases[] = {
        {0, 0},      {1638, 0},   {1639, 1},    {3276, 1},    {3277, 2},    {24576, 15},
        {26213, 15}, {26214, 16}, {32766, 19},  {32767, 20},  {-32768, 20}, {-32767, 20},
        {-1638, 0},  {-1639, 1},  {-26214, 16}, {-32766, 19},
    };
    // Lengths around the scan's 32-value bulk and its tail, with the loudest value first, last
    // and in the middle, among quieter values of both signs.
    const uint32_t lengths[] = {1, 31, 32, 33, 95, kBlockValues};
    for (const SCase& c : cases) {
        for (uint32_t nLength : lengths) {
            for (uint32_t nAt : {0u, nLength / 2, nLength - 1}) {
                std::vector<int16_t> block(nLength);
                for (uint32_t i = 0; i < nLength; ++i)
                    block[i] = static_cast<int16_t>(i % 2 ? 3 : -3);
                block[nAt] = c.nValue;
                CLevelAnalysis analysis;
                analysis.AnalyseBlock(block.data(), nLength);
                EXPECT_EQ(analysis.m_nLevel, c.nLevel)
                    << "value " << c.nValue << " at " << nAt << " of " << nLength;
                EXPECT_EQ(analysis.m_nPeakHold, c.nLevel);
            }
        }
    }
}

TEST(CLevelAnalysisLevel, PeakMagnitudeMatchesTheLargestWidenedMagnitudeForAnyLength) {
    std::mt19937 random(20250101);
    std::uniform_int_distribution<int> value(-32768, 32767);
    for (uint32_t nLength = 0; nLength <= 200; ++nLength) {
        for (int nRound = 0; nRound < 8; ++nRound) {
            // Narrow values most rounds, so either sign can be the loudest.
            const int nScale = nRound % 2 ? 1 : 256;
            std::vector<int16_t> block(nLength);
            int32_t nExpected = 0;
            for (auto& nSample : block) {
                nSample = static_cast<int16_t>(value(random) / nScale);
                nExpected = std::max(nExpected, std::abs(int32_t{nSample}));
            }
            ASSERT_EQ(CLevelAnalysis::PeakMagnitude(block.data(), nLength),
                      static_cast<uint32_t>(nExpected))
                << "length " << nLength;
        }
    }
}

TEST_F(CAnalysisTest, EmptyBlockHasLevelZeroAndCountsAsABlock) {
    Feed(7);
    m_analysis.AnalyseBlock(nullptr, 0);
    EXPECT_EQ(m_analysis.m_nLevel, 0u);
    EXPECT_EQ(m_analysis.m_nPeakHold, 7u);
    EXPECT_EQ(m_analysis.m_nBlocksSincePeak, 1u);
}

TEST_F(CAnalysisTest, HeldPeakRisesAtOnceAndABlockAtItsLevelDoesNotRestartTheCount) {
    Feed(5);
    Feed(3, 4);
    EXPECT_EQ(m_analysis.m_nPeakHold, 5u);
    EXPECT_EQ(m_analysis.m_nBlocksSincePeak, 4u);
    Feed(5);
    EXPECT_EQ(m_analysis.m_nBlocksSincePeak, 5u);
    Feed(6);
    EXPECT_EQ(m_analysis.m_nPeakHold, 6u);
    EXPECT_EQ(m_analysis.m_nBlocksSincePeak, 0u);
}

TEST_F(CAnalysisTest, HeldPeakFallsOneStepAtThe121stBlockBelowIt) {
    m_analysis.SetAdviceWindow(&m_advice);
    Feed(10);
    Feed(0, 120);
    EXPECT_EQ(m_analysis.m_nPeakHold, 10u);
    EXPECT_EQ(m_analysis.m_nBlocksSincePeak, 120u);
    const size_t nCallsBefore = m_advice.m_calls.size();

    Feed(0);
    EXPECT_EQ(m_analysis.m_nPeakHold, 9u);
    EXPECT_EQ(m_analysis.m_nBlocksSincePeak, 0u);
    EXPECT_EQ(m_analysis.m_nClipBlocks, 0u);
    EXPECT_EQ(m_advice.m_calls.size(), nCallsBefore) << "the falling block sets no text";

    Feed(0, 120);
    EXPECT_EQ(m_analysis.m_nPeakHold, 9u);
    Feed(0);
    EXPECT_EQ(m_analysis.m_nPeakHold, 8u);
    EXPECT_EQ(m_analysis.m_nBlocksSincePeak, 0u);
}

TEST_F(CAnalysisTest, HeldPeakDoesNotFallWhileBlocksStayAtItsLevel) {
    m_analysis.SetAdviceWindow(&m_advice);
    Feed(10);
    Feed(10, 130);
    EXPECT_EQ(m_analysis.m_nPeakHold, 10u);
    EXPECT_EQ(m_analysis.m_nBlocksSincePeak, 130u);
    Feed(9);
    EXPECT_EQ(m_analysis.m_nPeakHold, 9u);
    EXPECT_EQ(m_analysis.m_nBlocksSincePeak, 0u);
}

TEST_F(CAnalysisTest, SilenceFromTwentyToZeroTakesTwentyStepsOf121Blocks) {
    m_analysis.SetAdviceWindow(&m_advice);
    Feed(20);
    Feed(0, 121);
    EXPECT_EQ(m_analysis.m_nPeakHold, 19u);
    EXPECT_EQ(m_analysis.m_nClipBlocks, 0u) << "the fall ends the clipping count";
    m_advice.m_calls.clear();
    Feed(0, 20);
    EXPECT_EQ(Texts(), std::vector<std::string>{kAdviceNone});
    Feed(0, 19 * 121 - 1 - 20);
    EXPECT_EQ(m_analysis.m_nPeakHold, 1u);
    Feed(0);
    EXPECT_EQ(m_analysis.m_nPeakHold, 0u);
    Feed(0, 500);
    EXPECT_EQ(m_analysis.m_nPeakHold, 0u);
}

TEST_F(CAnalysisTest, EvaluatesAtEveryTwentiethCountAfterEachRiseFallOrReset) {
    m_analysis.SetAdviceWindow(&m_advice);
    Feed(8);     // rise: count 0
    Feed(3, 65); // counts 1..65: evaluations at 20, 40, 60
    Feed(9);     // rise: the schedule starts afresh
    Feed(3, 25); // evaluation at 20
    m_analysis.ResetPeak();
    m_advice.m_calls.erase(m_advice.m_calls.end() - 1); // the reset's own "[none]"
    Feed(3, 41);                                        // evaluations at 20 and 40
    std::vector<uint32_t> counts;
    for (const auto& call : m_advice.m_calls)
        counts.push_back(call.nBlocksSincePeak);
    EXPECT_EQ(counts, (std::vector<uint32_t>{20, 40, 60, 20, 20, 40}));
}

TEST_F(CAnalysisTest, SetsTheTextAtEveryEvaluationEvenWhenUnchanged) {
    m_analysis.SetAdviceWindow(&m_advice);
    Feed(0, 100);
    EXPECT_EQ(Texts(), std::vector<std::string>(5, kAdviceNone));
}

TEST_F(CAnalysisTest, RecommendsUpForHeldPeaksOneToFifteenAndNothingFromSixteen) {
    struct SCase {
        uint32_t nLevel;
        const char* pszAdvice;
    };
    const SCase cases[] = {{1, kAdviceUp},    {15, kAdviceUp},   {16, kAdviceNone},
                           {19, kAdviceNone}, {20, kAdviceDown}, {0, kAdviceNone}};
    for (const SCase& c : cases) {
        CLevelAnalysis analysis;
        CFakeAdvice advice(analysis);
        analysis.SetAdviceWindow(&advice);
        std::vector<int16_t> block(kBlockValues, 0);
        block[0] = PeakForLevel(c.nLevel);
        analysis.AnalyseBlock(block.data(), kBlockValues);
        block[0] = 0;
        for (int i = 0; i < 20; ++i)
            analysis.AnalyseBlock(block.data(), kBlockValues);
        ASSERT_EQ(advice.m_calls.size(), 1u) << "level " << c.nLevel;
        EXPECT_STREQ(advice.m_calls[0].strText.c_str(), c.pszAdvice) << "level " << c.nLevel;
    }
}

TEST_F(CAnalysisTest, ClipCountFollowsTheHeldPeakNotTheBlock) {
    m_analysis.SetAdviceWindow(&m_advice);
    Feed(20);
    Feed(2, 39);
    EXPECT_EQ(m_analysis.m_nClipBlocks, 40u);
    EXPECT_EQ(Texts(), std::vector<std::string>(1, kAdviceDown));
}

TEST_F(CAnalysisTest, ExactlyOneClipBlockInTwentyIsNotTooLoud) {
    // The advice window is attached only for the last blocks, so only those count as clipping.
    Feed(20);
    Feed(0, 19);
    m_analysis.SetAdviceWindow(&m_advice);
    Feed(0);
    EXPECT_EQ(m_analysis.m_nClipBlocks, 1u);
    EXPECT_EQ(Texts(), std::vector<std::string>{kAdviceNone});

    // 1 in 40 and then 3 in 60 (0.05 exactly) stay "[none]"; 4 in 80 too; 5 in 80 goes down.
    m_analysis.SetAdviceWindow(nullptr);
    Feed(0, 19);
    m_analysis.SetAdviceWindow(&m_advice);
    Feed(0); // 2 in 40
    m_analysis.SetAdviceWindow(nullptr);
    Feed(0, 19);
    m_analysis.SetAdviceWindow(&m_advice);
    Feed(0); // 3 in 60
    m_analysis.SetAdviceWindow(nullptr);
    Feed(0, 18);
    m_analysis.SetAdviceWindow(&m_advice);
    Feed(0, 2); // 5 in 80
    EXPECT_EQ(m_analysis.m_nClipBlocks, 5u);
    EXPECT_EQ(Texts(),
              (std::vector<std::string>{kAdviceNone, kAdviceNone, kAdviceNone, kAdviceDown}));
}

TEST_F(CAnalysisTest, TooManyClipBlocksAdviseDownBeforeUp) {
    // A held peak below 16 with clip blocks counted: the clip test comes first.
    m_analysis.SetAdviceWindow(&m_advice);
    Feed(5);
    Feed(0, 19);
    m_analysis.m_nClipBlocks = 2;
    Feed(0);
    EXPECT_EQ(Texts(), std::vector<std::string>{kAdviceDown});
}

TEST_F(CAnalysisTest, ResetPeakRestartsAtTheCurrentLevelAndSaysNone) {
    m_analysis.SetAdviceWindow(&m_advice);
    Feed(20);
    Feed(7, 30);
    m_advice.m_calls.clear();
    m_analysis.ResetPeak();
    EXPECT_EQ(m_analysis.m_nPeakHold, 7u);
    EXPECT_EQ(m_analysis.m_nBlocksSincePeak, 0u);
    EXPECT_EQ(m_analysis.m_nClipBlocks, 0u);
    EXPECT_EQ(Texts(), std::vector<std::string>{kAdviceNone});
    Feed(7, 20);
    EXPECT_EQ(Texts(), (std::vector<std::string>{kAdviceNone, kAdviceUp}));
}

TEST_F(CAnalysisTest, ResetPeakAtFullScaleKeepsTwentyAndAdvisesDownTwentyBlocksLater) {
    m_analysis.SetAdviceWindow(&m_advice);
    Feed(20, 50);
    m_advice.m_calls.clear();
    m_analysis.ResetPeak();
    EXPECT_EQ(m_analysis.m_nPeakHold, 20u);
    EXPECT_EQ(m_analysis.m_nBlocksSincePeak, 0u);
    EXPECT_EQ(m_analysis.m_nClipBlocks, 0u);
    Feed(0, 20);
    EXPECT_EQ(Texts(), (std::vector<std::string>{kAdviceNone, kAdviceDown}));
}

TEST_F(CAnalysisTest, WithoutAdviceWindowOnlyLevelPeakAndCountFollow) {
    Feed(20);
    Feed(3, 500);
    EXPECT_EQ(m_analysis.m_nLevel, 3u);
    EXPECT_EQ(m_analysis.m_nPeakHold, 20u) << "no decay without advice";
    EXPECT_EQ(m_analysis.m_nBlocksSincePeak, 500u);
    EXPECT_EQ(m_analysis.m_nClipBlocks, 0u);

    m_analysis.ResetPeak();
    EXPECT_EQ(m_analysis.m_nPeakHold, 3u);
    EXPECT_EQ(m_analysis.m_nBlocksSincePeak, 0u);
    EXPECT_TRUE(m_advice.m_calls.empty());
}

TEST_F(CAnalysisTest, StopCaptureValueIsASilentBlockThatMayEvaluate) {
    m_analysis.SetAdviceWindow(&m_advice);
    Feed(12);
    Feed(12, 19);
    EXPECT_TRUE(m_advice.m_calls.empty());
    const int16_t nSilence = 0;
    m_analysis.AnalyseBlock(&nSilence, 1);
    EXPECT_EQ(m_analysis.m_nLevel, 0u);
    EXPECT_EQ(m_analysis.m_nPeakHold, 12u);
    EXPECT_EQ(m_analysis.m_nBlocksSincePeak, 20u);
    EXPECT_EQ(Texts(), std::vector<std::string>{kAdviceUp});
}

} // namespace
