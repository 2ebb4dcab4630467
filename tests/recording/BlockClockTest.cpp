// When a take's first frame was played, from the times at which the ring's blocks arrived, and
// the name it is offered under.

#include "recording/BlockClock.h"
#include "capture/CaptureRing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

using namespace std::chrono_literals;
using Clock = CBlockClock::Clock;

struct CTakeCase {
    const char* pszLabel;
    uint32_t nWindowSecs;
    uint32_t nArrivals;
    uint32_t nGapAfter = 0;      // the capture pauses after this many arrivals (0: never)
    int64_t nFirstBlockExpected; // the block whose start is the take's start; -1: "now"
};

void PrintTo(const CTakeCase& c, std::ostream* os) {
    *os << c.pszLabel;
}

class TakeStart : public ::testing::TestWithParam<CTakeCase> {};

// Block k of the capture ends 250 ms x (k + 1) after the capture started (plus the pause, for
// blocks after it); the take begins with the oldest buffered block, at its first frame.
TEST_P(TakeStart, IsTheStartOfTheOldestBufferedBlock) {
    const CTakeCase& c = GetParam();
    CCaptureRing ring;
    ring.InstallNewRing(CCaptureRing::AllocateRing(c.nWindowSecs), c.nWindowSecs);
    ring.ResetForCaptureStart();
    CBlockClock clock;
    const Clock::time_point tStart = Clock::time_point(1000s);
    constexpr auto kGap = 5s;
    const auto tBlockStart = [&](int64_t k) {
        return tStart + k * 250ms + (c.nGapAfter && k >= c.nGapAfter ? kGap : 0s);
    };
    for (uint32_t k = 0; k < c.nArrivals; ++k) {
        const uint32_t nBlock = ring.m_nNext;
        ring.BlockArrived(kBlockBytes);
        // Arrivals come late by a little, never early.
        clock.BlockArrived(nBlock, ring.m_nRingBlocks, tBlockStart(k + 1) + (k % 3) * 1ms);
        ring.Advance();
    }
    const Clock::time_point tNow = tStart + 1h;
    const Clock::time_point tTake = clock.TakeStart(ring, tNow);
    if (c.nFirstBlockExpected < 0) {
        EXPECT_EQ(tTake, tNow);
        return;
    }
    const auto nError = tTake - tBlockStart(c.nFirstBlockExpected);
    EXPECT_GE(nError, 0ms);
    EXPECT_LE(nError, 2ms);
}

INSTANTIATE_TEST_SUITE_P(Rings, TakeStart,
                         ::testing::Values(
                             // A 3-second ring holds 4 blocks of pre-roll, a 30-second one 112.
                             CTakeCase{"nothing arrived yet", 3, 0, 0, -1},
                             CTakeCase{"one block", 3, 1, 0, 0},
                             CTakeCase{"a full ring", 3, 4, 0, 0},
                             CTakeCase{"a ring that moved on", 3, 10, 0, 6},
                             CTakeCase{"a ring that wrapped many times", 3, 1000, 0, 996},
                             CTakeCase{"thirty seconds, full", 30, 112, 0, 0},
                             CTakeCase{"thirty seconds, wrapped", 30, 500, 0, 388},
                             // The pre-roll reaches back over a pause of the capture: its first
                             // block was played before the pause, not a pause's length later.
                             CTakeCase{"a pre-roll across a pause", 30, 60, 30, 0},
                             CTakeCase{"a pause older than the pre-roll", 30, 200, 30, 88}));

TEST(TakeStartEmpty, WithNothingBufferedItIsWhenTheNewestBlockArrived) {
    CCaptureRing ring;
    ring.InstallNewRing(CCaptureRing::AllocateRing(3), 3);
    ring.ResetForCaptureStart();
    CBlockClock clock;
    const Clock::time_point t = Clock::time_point(50s);
    clock.BlockArrived(0, ring.m_nRingBlocks, t);
    // The ring was replaced (Options): nothing buffered, the block being filled began then.
    ring.InstallNewRing(CCaptureRing::AllocateRing(4), 4);
    ring.ResetForCaptureStart();
    EXPECT_EQ(clock.TakeStart(ring, t + 10s), t);
}

TEST(TakeStartWallClock, IsTheSameMomentOnTheSystemClock) {
    const auto tSteady = Clock::now() - 7s;
    const auto tWall = ToWallClock(tSteady);
    const auto nDiff = std::chrono::system_clock::now() - 7s - tWall;
    EXPECT_LT(std::chrono::abs(nDiff), 1s);
}

class CTimeZone {
public:
    explicit CTimeZone(const char* pszTz) {
        if (const char* pszOld = std::getenv("TZ"))
            m_strOld = pszOld, m_bHad = true;
        ::setenv("TZ", pszTz, 1);
        ::tzset();
    }
    ~CTimeZone() {
        if (m_bHad)
            ::setenv("TZ", m_strOld.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::string m_strOld;
    bool m_bHad = false;
};

struct CNameCase {
    const char* pszTz;
    int64_t nEpochMs;
    const char* pszName;
};

class SuggestedName : public ::testing::TestWithParam<CNameCase> {};

TEST_P(SuggestedName, IsTheLocalTimeToTheSecond) {
    const CNameCase& c = GetParam();
    const CTimeZone tz(c.pszTz);
    const auto t = std::chrono::system_clock::time_point(std::chrono::milliseconds(c.nEpochMs));
    EXPECT_EQ(SuggestedRecordingName(t), c.pszName);
}

// 1797973533 s is 2026-12-22 21:05:33 UTC; 1784739600 s is 2026-07-22 17:00:00 UTC.
constexpr char kCentralEurope[] = "CET-1CEST,M3.5.0,M10.5.0/3";
INSTANTIATE_TEST_SUITE_P(
    Times, SuggestedName,
    ::testing::Values(CNameCase{"UTC0", 1797973533000, "2026-12-22 21.05.33.wav"},
                      // Rounded down as a clock shows it, not to the nearest second.
                      CNameCase{"UTC0", 1797973533999, "2026-12-22 21.05.33.wav"},
                      CNameCase{kCentralEurope, 1797973533700, "2026-12-22 22.05.33.wav"},
                      CNameCase{kCentralEurope, 1784739600000, "2026-07-22 19.00.00.wav"},
                      CNameCase{"EST5", 1798002000000, "2026-12-23 00.00.00.wav"},
                      CNameCase{"UTC0", -1500, "1969-12-31 23.59.58.wav"}));

} // namespace
