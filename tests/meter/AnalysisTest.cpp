#include "meter/LevelAnalysis.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ostream>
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

// The held peak, step by step: nBlocks blocks at nLevel, then the held peak and the count since
// it last rose or fell; with the advice window on, also the clip count and the texts set during
// the step, where a row names them.
constexpr uint32_t kAny = ~0u;
struct CHoldStep {
    uint32_t nLevel;
    uint32_t nBlocks;
    uint32_t nPeakHold;
    uint32_t nBlocksSincePeak;
    uint32_t nClipBlocks = kAny;
    uint32_t nTextsSet = kAny;
};
struct CHoldCase {
    const char* pszName;
    std::vector<CHoldStep> steps;
};
void PrintTo(const CHoldCase& c, std::ostream* pOut) {
    *pOut << c.pszName;
}

class CHeldPeakTest : public CAnalysisTest, public ::testing::WithParamInterface<CHoldCase> {};

TEST_P(CHeldPeakTest, FollowsTheBlocks) {
    m_analysis.SetAdviceWindow(&m_advice);
    uint32_t nStep = 0;
    for (const CHoldStep& step : GetParam().steps) {
        const size_t nCallsBefore = m_advice.m_calls.size();
        ASSERT_NO_FATAL_FAILURE(Feed(step.nLevel, step.nBlocks));
        ++nStep;
        EXPECT_EQ(m_analysis.m_nPeakHold, step.nPeakHold) << "step " << nStep;
        EXPECT_EQ(m_analysis.m_nBlocksSincePeak, step.nBlocksSincePeak) << "step " << nStep;
        if (step.nClipBlocks != kAny) {
            EXPECT_EQ(m_analysis.m_nClipBlocks, step.nClipBlocks) << "step " << nStep;
        }
        if (step.nTextsSet != kAny) {
            EXPECT_EQ(m_advice.m_calls.size() - nCallsBefore, step.nTextsSet) << "step " << nStep;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Holds, CHeldPeakTest,
    ::testing::Values(
        // It rises at once; a block at its level does not restart the count.
        CHoldCase{"RisesAtOnce", {{5, 1, 5, 0}, {3, 4, 5, 4}, {5, 1, 5, 5}, {6, 1, 6, 0}}},
        // It falls one step at the 121st block below it, which sets no text and ends the clip
        // count, and again 121 blocks later.
        CHoldCase{"FallsAtThe121stBlockBelowIt",
                  {{10, 1, 10, 0},
                   {0, 120, 10, 120},
                   {0, 1, 9, 0, 0, 0},
                   {0, 120, 9, 120},
                   {0, 1, 8, 0}}},
        CHoldCase{"StaysWhileBlocksStayAtItsLevel",
                  {{10, 1, 10, 0}, {10, 130, 10, 130}, {9, 1, 9, 0}}},
        // From full scale to nothing in twenty steps of 121 blocks, then it stays at 0.
        CHoldCase{"SilenceFromTwentyToZero",
                  {{20, 1, 20, 0},
                   {0, 121, 19, 0, 0},
                   {0, 19 * 121 - 1, 1, 120},
                   {0, 1, 0, 0},
                   {0, 500, 0, 500}}}),
    [](const auto& info) { return std::string(info.param.pszName); });

// After the fall from full scale, the first evaluation advises nothing.
TEST_F(CAnalysisTest, TheFirstEvaluationAfterAFallFromFullScaleAdvisesNothing) {
    m_analysis.SetAdviceWindow(&m_advice);
    Feed(20);
    Feed(0, 121);
    m_advice.m_calls.clear();
    Feed(0, 20);
    EXPECT_EQ(Texts(), std::vector<std::string>{kAdviceNone});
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
