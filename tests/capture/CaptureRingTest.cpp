// The capture ring's index rules, checked against a model of the device: eight headers queued
// in order, each handed back in that order and queued again for the block the ring names.

#include "capture/CaptureRing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <ostream>
#include <set>
#include <string>

namespace {

void MakeRing(CCaptureRing& ring, uint32_t nSecs) {
    ring.InstallNewRing(CCaptureRing::AllocateRing(nSecs), nSecs);
    ring.ResetForCaptureStart();
}

bool AllZero(const uint8_t* p, size_t n) {
    static const uint8_t kZeros[64 * 1024] = {};
    for (size_t nDone = 0; nDone < n;) {
        const size_t nPart = std::min(sizeof kZeros, n - nDone);
        if (std::memcmp(p + nDone, kZeros, nPart) != 0)
            return false;
        nDone += nPart;
    }
    return true;
}

struct RingCase {
    uint32_t nSecs;
    uint32_t nBlocks;
};

void PrintTo(const RingCase& c, std::ostream* os) {
    *os << c.nSecs << " s, N = " << c.nBlocks;
}

class CRingIndexTest : public ::testing::TestWithParam<RingCase> {};

TEST_P(CRingIndexTest, IndicesFollowTheQueuedHeadersOverManyWraps) {
    const auto [nSecs, n] = GetParam();
    CCaptureRing ring;
    MakeRing(ring, nSecs);
    ASSERT_EQ(ring.m_nRingBlocks, n);

    std::deque<uint32_t> queued; // the device's queue: header k for block k after the reset
    for (uint32_t k = 0; k < kHeadersInFlight; ++k)
        queued.push_back(k);

    const uint32_t nMaxBuffered = n - kHeadersInFlight;
    uint32_t nFirstTailMove = 0;
    const uint32_t nArrivals = 5 * n + 17;
    for (uint32_t k = 1; k <= nArrivals; ++k) {
        const uint32_t nArrived = ring.m_nNext;
        ASSERT_EQ(queued.front(), nArrived) << "arrival " << k;
        queued.pop_front();

        const uint32_t nOldestBefore = ring.m_nOldest;
        ring.BlockArrived(kBlockBytes);
        const uint32_t t = ring.Advance();
        queued.push_back(t);
        if (nFirstTailMove == 0 && ring.m_nOldest != nOldestBefore)
            nFirstTailMove = k;

        const uint32_t nBuffered = std::min(k, nMaxBuffered);
        ASSERT_EQ(t, (nArrived + kHeadersInFlight) % n) << "arrival " << k;
        ASSERT_EQ(ring.m_nNext, k % n);
        ASSERT_EQ(ring.BufferedCount(), nBuffered) << "arrival " << k;
        ASSERT_EQ(ring.m_nOldest, k <= nMaxBuffered ? 0 : (k - nMaxBuffered) % n);
        ASSERT_LT(ring.m_nOldest, n);
        if (k >= nMaxBuffered) {
            ASSERT_EQ(ring.m_nOldest, (ring.m_nNext + kHeadersInFlight) % n);
        }

        // The eight in flight are the eight from m_nNext on, all distinct, none buffered.
        ASSERT_EQ(std::set<uint32_t>(queued.begin(), queued.end()).size(), kHeadersInFlight);
        for (uint32_t i = 0; i < kHeadersInFlight; ++i) {
            ASSERT_EQ(queued[i], (ring.m_nNext + i) % n) << "arrival " << k;
            ASSERT_GE((queued[i] + n - ring.m_nOldest) % n, ring.BufferedCount());
        }
    }
    // The first advance to find t at the tail is arrival N - 7.
    EXPECT_EQ(nFirstTailMove, n - 7);
}

INSTANTIATE_TEST_SUITE_P(Sizes, CRingIndexTest,
                         ::testing::Values(RingCase{2, 12}, RingCase{3, 12}, RingCase{30, 120},
                                           RingCase{600, 2400}),
                         [](const auto& info) {
                             return std::to_string(info.param.nSecs) + "sN" +
                                    std::to_string(info.param.nBlocks);
                         });

TEST(CRingTest, BlocksForEveryWindow) {
    const struct {
        uint32_t nSecs, nBlocks;
    } kCases[] = {{0, 12}, {1, 12}, {2, 12}, {3, 12}, {4, 16}, {30, 120}, {600, 2400}};
    for (const auto& c : kCases) {
        EXPECT_EQ(CCaptureRing::BlocksForSecs(c.nSecs), c.nBlocks) << c.nSecs << " s";
        CCaptureRing ring;
        ring.SetWindowSecs(c.nSecs);
        EXPECT_EQ(ring.m_nWindowSecs, c.nSecs);
        EXPECT_EQ(ring.m_nRingBlocks, c.nBlocks);
        EXPECT_EQ(ring.SizeBytes(), size_t(c.nBlocks) * 44100);
    }
}

// The advance at the ring's seams, with the ring full (the tail 8 places ahead of the head).
TEST(CRingTest, AdvanceAtTheSeams) {
    const struct {
        uint32_t nNext, t, nNextAfter;
    } kCases[] = {{119, 7, 0}, {112, 0, 113}, {0, 8, 1}, {111, 119, 112}};
    for (const auto& c : kCases) {
        CCaptureRing ring;
        MakeRing(ring, 30);
        ring.m_nNext = c.nNext;
        ring.m_nOldest = (c.nNext + kHeadersInFlight) % 120;
        EXPECT_EQ(ring.Advance(), c.t) << "m_nNext " << c.nNext;
        EXPECT_EQ(ring.m_nNext, c.nNextAfter);
        EXPECT_EQ(ring.m_nOldest, (c.t + 1) % 120);
        EXPECT_EQ(ring.BufferedCount(), 112u);
    }
}

// A short block's missing end becomes silence; what the device wrote, and the neighbours, stay.
TEST(CRingTest, ShortBlockEndsInSilence) {
    for (const uint32_t r : {0u, 1u, 1000u, 44099u, 44100u}) {
        CCaptureRing ring;
        MakeRing(ring, 3);
        std::memset(ring.m_pRing.get(), 0xAB, ring.SizeBytes());
        ring.m_nNext = 5;
        ring.m_nOldest = 1;
        uint8_t* pBlock = ring.BlockArrived(r);
        ASSERT_EQ(pBlock, ring.m_pRing.get() + 5 * 44100);
        EXPECT_EQ(std::count(pBlock, pBlock + r, 0xAB), r) << "r = " << r;
        EXPECT_TRUE(AllZero(pBlock + r, 44100 - r)) << "r = " << r;
        EXPECT_EQ(std::count(pBlock - 44100, pBlock, 0xAB), 44100);
        EXPECT_EQ(std::count(pBlock + 44100, pBlock + 2 * 44100, 0xAB), 44100);
        EXPECT_EQ(ring.m_nNext, 5u) << "the arrival itself moves no index";
        EXPECT_EQ(ring.m_nOldest, 1u);
    }
}

TEST(CRingTest, CaptureStartClearsTheRingAndKeepsTheFileIndex) {
    CCaptureRing ring;
    MakeRing(ring, 30);
    std::memset(ring.m_pRing.get(), 0x5A, ring.SizeBytes());
    ring.m_nOldest = 17;
    ring.m_nNext = 9;
    ring.m_nFileNext = 23;
    ring.ResetForCaptureStart();
    EXPECT_TRUE(AllZero(ring.m_pRing.get(), ring.SizeBytes()));
    EXPECT_EQ(ring.m_nOldest, 0u);
    EXPECT_EQ(ring.m_nNext, 0u);
    EXPECT_EQ(ring.m_nFileNext, 23u);
    EXPECT_EQ(ring.BufferedCount(), 0u);
}

TEST(CRingTest, NewRingOfTheLargestWindowStartsEmptyAndSilent) {
    CCaptureRing ring;
    MakeRing(ring, 30);
    ring.m_nOldest = 3;
    ring.m_nNext = 50;
    ring.m_nFileNext = 40;
    auto pRing = CCaptureRing::AllocateRing(600);
    std::memset(pRing.get(), 0x77, size_t(2400) * 44100);
    ring.InstallNewRing(std::move(pRing), 600);
    EXPECT_EQ(ring.m_nWindowSecs, 600u);
    EXPECT_EQ(ring.m_nRingBlocks, 2400u);
    EXPECT_EQ(ring.m_nOldest, 0u);
    EXPECT_EQ(ring.m_nNext, 0u);
    EXPECT_EQ(ring.m_nFileNext, 0u);
    ring.StartFile();
    EXPECT_EQ(ring.BufferedCount(), 0u);
    EXPECT_EQ(ring.PendingCount(), 0u);
    ring.ResetForCaptureStart();
    ASSERT_EQ(ring.SizeBytes(), 105840000u);
    EXPECT_TRUE(AllZero(ring.m_pRing.get(), ring.SizeBytes()));
}

// Pending blocks start as every buffered block and are taken oldest first, wrapping at N - 1.
TEST(CRingTest, FileReadsThePendingBlocksInOrderAcrossTheWrap) {
    CCaptureRing ring;
    MakeRing(ring, 3); // N = 12, 4 blocks of pre-roll
    for (int k = 0; k < 27; ++k) {
        ring.BlockArrived(kBlockBytes);
        ring.Advance();
    }
    ring.StartFile();
    ASSERT_EQ(ring.m_nFileNext, 11u);
    EXPECT_EQ(ring.PendingCount(), 4u);
    const uint32_t kExpected[] = {11, 0, 1, 2};
    for (const uint32_t nBlock : kExpected) {
        EXPECT_EQ(ring.FileBlock(), ring.Block(nBlock));
        ring.FileBlockTaken();
    }
    EXPECT_EQ(ring.m_nFileNext, 3u);
    EXPECT_EQ(ring.PendingCount(), 0u);
}

// A disk that takes nothing: the pending blocks grow until they reach the blocks in flight,
// whose headers are then held back one by one until every block waits for the disk (the device
// left with none). Each block the disk then takes frees one header again, in ring order.
TEST(CRingTest, PendingBlocksHoldBackTheHeadersThatWouldReuseThem) {
    CCaptureRing ring;
    MakeRing(ring, 3); // N = 12, 8 in flight
    for (int k = 0; k < 20; ++k) {
        ring.BlockArrived(kBlockBytes);
        ring.Advance();
    }
    ring.StartFile(); // the 4 buffered blocks pending
    ASSERT_EQ(ring.PendingCount(), 4u);
    ASSERT_EQ(ring.m_nQueued, 8u);
    // Each arrival adds a pending block; no header can be queued for a pending block.
    for (uint32_t nArrived = 1; nArrived <= 8; ++nArrived) {
        ring.BlockTaken();
        EXPECT_FALSE(ring.CanQueue()) << nArrived;
        EXPECT_EQ(ring.PendingCount(), 4u + nArrived);
        EXPECT_EQ(ring.m_nQueued, 8u - nArrived);
    }
    EXPECT_EQ(ring.PendingCount(), 12u);
    EXPECT_EQ(ring.BufferedCount(), 12u) << "a ring of nothing but pending blocks is full";
    const uint32_t nFirstPending = ring.m_nFileNext;
    // The disk takes the oldest: its block is the next to be queued, and the tail moves.
    ring.FileBlockTaken();
    ASSERT_TRUE(ring.CanQueue());
    EXPECT_EQ(ring.QueueNext(), nFirstPending);
    EXPECT_EQ(ring.BufferedCount(), 11u);
    EXPECT_FALSE(ring.CanQueue());
    // The take ends (Stop): later blocks are buffered only and the written ones reused.
    ring.EndFileTakes();
    ring.BlockTaken();
    EXPECT_EQ(ring.PendingCount(), 11u);
    ring.FileBlockTaken();
    ring.FileBlockTaken();
    EXPECT_TRUE(ring.CanQueue());
    ring.QueueNext();
    ring.QueueNext();
    EXPECT_FALSE(ring.CanQueue());
    // The end of the take lets every block go.
    ring.EndFile();
    while (ring.CanQueue())
        ring.QueueNext();
    EXPECT_EQ(ring.m_nQueued, 8u);
    EXPECT_EQ(ring.BufferedCount(), 4u);
}

} // namespace
