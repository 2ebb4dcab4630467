// SIGTERM, SIGINT and SIGHUP sent to this very process: caught, reported once on the event loop
// (a nested one too), never in the handler's own context; the old dispositions come back.

#include "platform/TermSignals.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <vector>

namespace {

struct CTermSignalsTest : ::testing::Test {
    // The test process must survive a signal that is not caught after all.
    void SetUp() override {
        for (const int nSignal : CTermSignals::kSignals)
            std::signal(nSignal, SIG_IGN);
    }
    void TearDown() override {
        for (const int nSignal : CTermSignals::kSignals)
            std::signal(nSignal, SIG_DFL);
    }
};

TEST_F(CTermSignalsTest, EachSignalIsReportedOnTheEventLoopNotInTheHandler) {
    CTermSignals notifier;
    ASSERT_TRUE(notifier.IsInstalled());
    std::vector<int> received;
    QObject::connect(&notifier, &CTermSignals::Received, [&](int n) { received.push_back(n); });
    for (const int nSignal : CTermSignals::kSignals) {
        SCOPED_TRACE(nSignal);
        received.clear();
        ASSERT_EQ(::kill(::getpid(), nSignal), 0);
        EXPECT_TRUE(received.empty()) << "reported from within the signal";
        EXPECT_TRUE(QTest::qWaitFor([&] { return !received.empty(); }, 2000));
        EXPECT_EQ(received, std::vector<int>{nSignal});
    }
}

TEST_F(CTermSignalsTest, SignalsBeforeTheLoopComesRoundAreReportedOnceWithTheFirst) {
    CTermSignals notifier;
    std::vector<int> received;
    QObject::connect(&notifier, &CTermSignals::Received, [&](int n) { received.push_back(n); });
    ::kill(::getpid(), SIGHUP);
    ::kill(::getpid(), SIGTERM);
    ::kill(::getpid(), SIGTERM);
    QTest::qWait(200);
    EXPECT_EQ(received, std::vector<int>{SIGHUP});
}

TEST_F(CTermSignalsTest, ANestedModalLoopHandsTheSignalOnToo) {
    CTermSignals notifier;
    QEventLoop nested;
    int nReceived = 0;
    QObject::connect(&notifier, &CTermSignals::Received, [&](int n) {
        nReceived = n;
        nested.quit();
    });
    QTimer::singleShot(0, [] { ::kill(::getpid(), SIGTERM); });
    QTimer::singleShot(3000, &nested, &QEventLoop::quit);
    nested.exec();
    EXPECT_EQ(nReceived, SIGTERM);
}

TEST_F(CTermSignalsTest, DestroyingItRestoresTheDispositionsBefore) {
    std::signal(SIGHUP, SIG_DFL);
    {
        CTermSignals notifier;
        struct sigaction now {};
        ::sigaction(SIGHUP, nullptr, &now);
        EXPECT_NE(now.sa_handler, SIG_DFL);
        EXPECT_NE(now.sa_handler, SIG_IGN);
    }
    struct sigaction after {};
    ::sigaction(SIGHUP, nullptr, &after);
    EXPECT_EQ(after.sa_handler, SIG_DFL);
    ::sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(after.sa_handler, SIG_IGN);
}

// A handler entered on another thread just before the instance went writes after it: into the
// pipe, which stays open, never into a descriptor opened since (a recording's file would take
// the lowest free number); and the next instance does not report that signal.
TEST_F(CTermSignalsTest, AHandlerLateAfterTheInstanceWritesIntoNoDescriptorOpenedSince) {
    void (*pHandler)(int) = nullptr;
    {
        CTermSignals notifier;
        ASSERT_TRUE(notifier.IsInstalled());
        struct sigaction now {};
        ::sigaction(SIGTERM, nullptr, &now);
        pHandler = now.sa_handler;
    }
    ASSERT_NE(pHandler, nullptr);
    int fds[4][2];
    for (auto& pair : fds)
        ASSERT_EQ(::pipe2(pair, O_NONBLOCK | O_CLOEXEC), 0);
    pHandler(SIGTERM);
    for (auto& pair : fds) {
        unsigned char c = 0;
        EXPECT_EQ(::read(pair[0], &c, 1), -1) << "a byte reached descriptor " << pair[1];
        ::close(pair[0]);
        ::close(pair[1]);
    }

    CTermSignals next;
    std::vector<int> received;
    QObject::connect(&next, &CTermSignals::Received, [&](int n) { received.push_back(n); });
    QTest::qWait(200);
    EXPECT_TRUE(received.empty());
    ::kill(::getpid(), SIGINT);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !received.empty(); }, 2000));
    EXPECT_EQ(received, std::vector<int>{SIGINT});
}

} // namespace
