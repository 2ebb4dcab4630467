// The loss account against scripted histories of devices, outages, rings and takes: each case is
// a sequence of steps and the take's lost frames it must end with.

#include "capture/LossAccount.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = CLossAccount::Clock;

enum class EStep { Arrive, Outage, Close, NewRing, Take };

struct Step {
    EStep eStep;
    uint64_t n =
        0; // Arrive: ms since the script began; Close: device's lost frames; Take: pre-roll
    uint64_t nDevice = 0; // Take: the open device's lost frames
};

struct LossCase {
    std::string strName;
    std::vector<Step> steps;
    uint64_t nDeviceNow;          // the open device's lost frames when the take is read
    uint64_t nExpected;           // the take's lost frames
    bool bLastArrivalEndedOutage; // what the last Arrive answered
};

void PrintTo(const LossCase& c, std::ostream* os) {
    *os << c.strName;
}

// Blocks every quarter second from nFromMs on.
std::vector<Step> Blocks(uint64_t nFromMs, int nCount) {
    std::vector<Step> steps;
    steps.reserve(size_t(nCount));
    for (int k = 0; k < nCount; ++k)
        steps.push_back({EStep::Arrive, nFromMs + 250u * uint64_t(k)});
    return steps;
}

std::vector<Step> Join(std::initializer_list<std::vector<Step>> parts) {
    std::vector<Step> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// 2000 ms of silence between two blocks is 1750 ms lost: 77175 frames.
constexpr uint64_t kGapFrames = 77175;

class CLossAccountTest : public ::testing::TestWithParam<LossCase> {};

TEST_P(CLossAccountTest, TheTakeCountsWhatItLost) {
    const LossCase& c = GetParam();
    CLossAccount loss;
    const Clock::time_point t0 = Clock::now();
    bool bEnded = false;
    for (const Step& step : c.steps) {
        switch (step.eStep) {
        case EStep::Arrive:
            bEnded = loss.BlockArrived(t0 + std::chrono::milliseconds(step.n));
            loss.BlockBuffered();
            break;
        case EStep::Outage:
            loss.OutageBegan();
            break;
        case EStep::Close:
            loss.DeviceClosed(step.n);
            break;
        case EStep::NewRing:
            loss.NewRing();
            break;
        case EStep::Take:
            loss.TakeBegan(uint32_t(step.n), step.nDevice);
            break;
        }
    }
    EXPECT_EQ(loss.TakeLostFrames(c.nDeviceNow), c.nExpected);
    EXPECT_EQ(bEnded, c.bLastArrivalEndedOutage);
}

const Step kOutage{EStep::Outage};
const Step kNewRing{EStep::NewRing};
Step Take(uint64_t nPreRoll, uint64_t nDevice = 0) {
    return {EStep::Take, nPreRoll, nDevice};
}
Step Close(uint64_t nLost) {
    return {EStep::Close, nLost};
}

INSTANTIATE_TEST_SUITE_P(
    Histories, CLossAccountTest,
    ::testing::Values(
        LossCase{"NothingLost", Join({Blocks(0, 8), {Take(8)}, Blocks(2000, 8)}), 0, 0, false},
        LossCase{"DeviceLossSinceTheTakeBegan",
                 Join({Blocks(0, 4), {Take(4, 100)}, Blocks(1000, 4)}), 350, 250, false},
        LossCase{"DeviceClosedDuringTheTakeKeepsItsLoss",
                 Join({Blocks(0, 4), {Take(4, 100), Close(300)}, Blocks(1000, 4)}), 50, 250, false},
        LossCase{"DevicesClosedBeforeTheTakeDoNotCount",
                 Join({{Close(500)}, Blocks(0, 4), {Take(4, 20)}}), 20, 0, false},
        LossCase{"OutageInsideTheTake", Join({Blocks(0, 4), {Take(4), kOutage}, Blocks(2750, 1)}),
                 0, kGapFrames, true},
        LossCase{"OutageShorterThanABlockLosesNothing",
                 Join({Blocks(0, 4), {Take(4), kOutage}, Blocks(900, 1)}), 0, 0, true},
        LossCase{"OutageAndDeviceLossAddUp",
                 Join({Blocks(0, 4), {Take(4, 10), Close(30), kOutage}, Blocks(2750, 1)}), 5,
                 kGapFrames + 25, true},
        // Gap after block 4 (at 750 ms); then the gap-ending block and two more: three blocks
        // after the gap. A pre-roll of three begins at the gap's end, one of four reaches across.
        LossCase{"PreRollStartingAtTheOutageEndLeavesItOut",
                 Join({Blocks(0, 4), {kOutage}, Blocks(2750, 3), {Take(3)}}), 0, 0, false},
        LossCase{"PreRollReachingAcrossTheOutageCountsIt",
                 Join({Blocks(0, 4), {kOutage}, Blocks(2750, 3), {Take(4)}}), 0, kGapFrames, false},
        LossCase{"OutageOfAnOldRingIsGone",
                 Join({Blocks(0, 4),
                       {kOutage},
                       Blocks(2750, 3),
                       {kNewRing},
                       Blocks(4000, 3),
                       {Take(20)}}),
                 0, 0, false},
        LossCase{"OutageBeforeAnyBlockOfTheRingCountsNothing",
                 Join({Blocks(0, 4), {kNewRing, kOutage}, Blocks(5000, 1), {Take(1)}}), 0, 0,
                 false},
        LossCase{"OutageBeforeAnyBlockEndsUncounted", Join({{kOutage}, Blocks(5000, 1)}), 0, 0,
                 false}),
    [](const auto& info) { return info.param.strName; });

TEST(CLossAccountTakes, EachTakeCountsOnlyItsOwnOutages) {
    CLossAccount loss;
    const Clock::time_point t0 = Clock::now();
    const auto arrive = [&](int nMs) {
        const bool bEnded = loss.BlockArrived(t0 + std::chrono::milliseconds(nMs));
        loss.BlockBuffered();
        return bEnded;
    };
    arrive(0);
    loss.TakeBegan(1, 0);
    loss.OutageBegan();
    EXPECT_TRUE(arrive(2000));
    EXPECT_EQ(loss.TakeLostFrames(0), kGapFrames);
    // The next take, begun long after with a short pre-roll, starts clean.
    for (int k = 1; k <= 40; ++k)
        arrive(2000 + 250 * k);
    loss.TakeBegan(4, 0);
    EXPECT_EQ(loss.TakeLostFrames(0), 0u);
    EXPECT_FALSE(arrive(20000)); // a late block without an outage loses nothing
    EXPECT_EQ(loss.TakeLostFrames(0), 0u);
}

} // namespace
