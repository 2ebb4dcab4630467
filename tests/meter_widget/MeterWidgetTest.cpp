#include "meter/LevelMeter.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QBackingStore>
#include <QDeadlineTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPaintEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QTimerEvent>
#include <QVBoxLayout>
#include <QWindow>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <ostream>
#include <tuple>
#include <utility>

namespace {

// The picture a meter of nWidth x nHeight must show, pixel by pixel, written out from the closed
// form: segment i covers columns 4..W-5 and rows B-s-(i-1)(s+3)..B-1-(i-1)(s+3) with B = H-4 and
// s = (H-8-57)/20; the held peak's frame is the outline of columns 2..W-3 and rows
// top(P)-2..bottom(P)+2; everything else is black; below 57 inner rows all is black.
struct SMeterState {
    uint32_t nLevel;
    uint32_t nPeak;
    bool bFrameShown;
};

QRgb LitOf(int nSegment) {
    return nSegment <= 15 ? qRgb(0, 255, 0) : nSegment <= 18 ? qRgb(255, 255, 0) : qRgb(255, 0, 0);
}

QRgb UnlitOf(int nSegment) {
    return nSegment <= 15 ? qRgb(0, 96, 0) : nSegment <= 18 ? qRgb(96, 96, 0) : qRgb(96, 0, 0);
}

QRgb ExpectedPixel(int x, int y, int nWidth, int nHeight, const SMeterState& state) {
    const int nInner = nHeight - 8;
    if (nInner < 57)
        return qRgb(0, 0, 0);
    const int s = (nInner - 57) / 20;
    const int nB = nHeight - 4;
    const auto top = [&](int i) { return nB - s - (i - 1) * (s + 3); };
    const auto bottom = [&](int i) { return nB - 1 - (i - 1) * (s + 3); };
    const int p = static_cast<int>(state.nPeak);
    if (state.bFrameShown && p >= 1 && p <= 20) {
        const int nT = top(p) - 2, nBot = bottom(p) + 2, nL = 2, nR = nWidth - 3;
        const bool bOnColumn = (x == nL || x == nR) && y >= nT && y <= nBot;
        const bool bOnRow = (y == nT || y == nBot) && x >= nL && x <= nR;
        if (bOnColumn || bOnRow)
            return LitOf(p);
    }
    for (int i = 1; i <= 20; ++i) {
        if (x >= 4 && x <= nWidth - 5 && y >= top(i) && y <= bottom(i))
            return static_cast<int>(state.nLevel) >= i ? LitOf(i) : UnlitOf(i);
    }
    return qRgb(0, 0, 0);
}

// The logical pixel that a device pixel belongs to: every logical edge e lands on device pixel
// round(e x ratio), so device pixel d belongs to the largest u with round(u x ratio) <= d.
int LogicalOf(int nDevice, qreal dRatio) {
    int u = static_cast<int>(nDevice / dRatio);
    while (u > 0 && std::lround(u * dRatio) > nDevice)
        --u;
    while (std::lround((u + 1) * dRatio) <= nDevice)
        ++u;
    return u;
}

// Every device pixel of the image against the closed form of the logical picture.
::testing::AssertionResult MatchesClosedForm(const QImage& image, int nWidth, int nHeight,
                                             const SMeterState& state, qreal dRatio = 1.0) {
    const QSize deviceSize(static_cast<int>(std::lround(nWidth * dRatio)),
                           static_cast<int>(std::lround(nHeight * dRatio)));
    if (image.size() != deviceSize)
        return ::testing::AssertionFailure()
               << "image is " << image.width() << "x" << image.height() << ", expected "
               << deviceSize.width() << "x" << deviceSize.height();
    int nMismatches = 0;
    QString first;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb actual = image.pixel(x, y) | 0xff000000u;
            const QRgb expected =
                ExpectedPixel(LogicalOf(x, dRatio), LogicalOf(y, dRatio), nWidth, nHeight, state);
            if (actual != expected && nMismatches++ == 0)
                first = QString("(%1, %2) is #%3, expected #%4")
                            .arg(x)
                            .arg(y)
                            .arg(actual & 0xffffffu, 6, 16, QChar('0'))
                            .arg(expected & 0xffffffu, 6, 16, QChar('0'));
        }
    }
    if (nMismatches == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << nMismatches << " pixels differ; first " << first.toStdString();
}

// Records the paint events that reach the watched widgets.
class CPaintProbe : public QObject {
public:
    void Watch(QWidget* pWidget) { pWidget->installEventFilter(this); }
    std::map<QObject*, std::vector<QRegion>> m_paints;

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override {
        if (pEvent->type() == QEvent::Paint)
            m_paints[pWatched].push_back(static_cast<QPaintEvent*>(pEvent)->region());
        return false;
    }
};

bool ProcessEventsUntil(const std::function<bool()>& done, int nTimeoutMs) {
    QDeadlineTimer deadline(nTimeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

QList<QAbstractEventDispatcher::TimerInfo> TimersOf(QObject* pObject) {
    return QAbstractEventDispatcher::instance()->registeredTimers(pObject);
}

// A dialog-like parent holding one meter, as the main dialog does.
class CMeterTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_pMeter = new CLevelMeter(&m_dialog);
        m_pMeter->setGeometry(10, 10, 25, 188);
    }

    void SetState(uint32_t nLevel, uint32_t nPeak) {
        m_pMeter->m_nLevel = nLevel;
        m_pMeter->m_nPeakHold = nPeak;
    }

    QWidget m_dialog;
    CLevelMeter* m_pMeter = nullptr; // owned by m_dialog
};

// ---- The picture ----

struct SSize {
    int nWidth;
    int nHeight;
};

void PrintTo(const SSize& size, std::ostream* pOut) {
    *pOut << size.nWidth << "x" << size.nHeight;
}

void PrintTo(const SMeterState& state, std::ostream* pOut) {
    *pOut << "L=" << state.nLevel << " P=" << state.nPeak
          << (state.bFrameShown ? " frame" : " no frame");
}

const SSize kSizes[] = {
    {25, 188}, // the dialog's meter: s = 6, rows 4..6 left over
    {20, 145}, // s = 4, nothing left over
    {30, 250}, // s = 9, 5 rows left over
    {17, 120}, // s = 2, 15 rows left over
    {25, 70},  // s = 0: empty segments, only the frame shows
    {25, 64},  // 56 inner rows, just too few: black only
    {25, 45},  // 37 inner rows (the division alone would give 0): black only
    {25, 5},   // no inner rows at all: black only
};

const SMeterState kStates[] = {
    {0, 0, true},   // all dim, no segment 0 to frame
    {15, 15, true}, // green up to 15, green frame on the topmost lit segment
    {3, 18, true},  // green up to 3, dim yellow 18 inside a bright yellow frame
    {20, 20, true}, // all lit, red frame around segment 20
    {20, 20, false}, {3, 18, false},
};

class CMeterPictureTest : public CMeterTest,
                          public ::testing::WithParamInterface<std::tuple<SSize, SMeterState>> {};

TEST_P(CMeterPictureTest, EveryPixelMatchesTheClosedForm) {
    const auto [size, state] = GetParam();
    SetState(state.nLevel, state.nPeak);
    m_pMeter->m_nClipBlocks = 7;
    m_pMeter->m_nBlocksSincePeak = 11;
    // The paint that brings the count to 1 shows the frame; the one that brings it to 8 does not.
    g_nPaintCount = state.bFrameShown ? 0 : 7;

    const QImage image = m_pMeter->RenderForTest(size.nWidth, size.nHeight);

    EXPECT_TRUE(MatchesClosedForm(image, size.nWidth, size.nHeight, state));
    EXPECT_EQ(g_nPaintCount, state.bFrameShown ? 1u : 8u);
    // Painting only reads the analysis state.
    EXPECT_EQ(m_pMeter->m_nLevel, state.nLevel);
    EXPECT_EQ(m_pMeter->m_nPeakHold, state.nPeak);
    EXPECT_EQ(m_pMeter->m_nClipBlocks, 7u);
    EXPECT_EQ(m_pMeter->m_nBlocksSincePeak, 11u);
    EXPECT_EQ(m_pMeter->m_nTimerId, 0u);
}

std::string PictureCaseName(const ::testing::TestParamInfo<std::tuple<SSize, SMeterState>>& info) {
    const auto& [size, state] = info.param;
    return std::to_string(size.nWidth) + "x" + std::to_string(size.nHeight) + "_L" +
           std::to_string(state.nLevel) + "_P" + std::to_string(state.nPeak) +
           (state.bFrameShown ? "_frame" : "_noframe");
}

INSTANTIATE_TEST_SUITE_P(SizesAndStates, CMeterPictureTest,
                         ::testing::Combine(::testing::ValuesIn(kSizes),
                                            ::testing::ValuesIn(kStates)),
                         PictureCaseName);

// The figures for the dialog's 25 x 188 meter, read straight off the image so that a fault
// shared by the meter and the closed form above would still show.
TEST_F(CMeterTest, DialogSizeRowsAndColumnsAreWhereTheyBelong) {
    SetState(20, 20);
    g_nPaintCount = 0;
    const QImage image = m_pMeter->RenderForTest(25, 188);
    const QRgb kRed = qRgb(255, 0, 0), kGreen = qRgb(0, 255, 0), kBlack = qRgb(0, 0, 0);
    // Segment 1: rows 178..183; segment 20: rows 7..12; columns 4..20.
    EXPECT_EQ(image.pixel(4, 178), kGreen);
    EXPECT_EQ(image.pixel(20, 183), kGreen);
    EXPECT_EQ(image.pixel(21, 183), kBlack);
    EXPECT_EQ(image.pixel(12, 184), kBlack);
    EXPECT_EQ(image.pixel(12, 177), kBlack);
    EXPECT_EQ(image.pixel(4, 7), kRed);
    EXPECT_EQ(image.pixel(20, 12), kRed);
    // Rows 4..6 hold no segment; the frame of segment 20 lies on rows 5 and 14, columns 2 and 22.
    EXPECT_EQ(image.pixel(12, 4), kBlack);
    EXPECT_EQ(image.pixel(12, 6), kBlack);
    EXPECT_EQ(image.pixel(12, 5), kRed);
    EXPECT_EQ(image.pixel(12, 14), kRed);
    EXPECT_EQ(image.pixel(2, 9), kRed);
    EXPECT_EQ(image.pixel(22, 9), kRed);
    EXPECT_EQ(image.pixel(3, 9), kBlack);
    EXPECT_EQ(image.pixel(1, 9), kBlack);
}

// The frame blinks off in the paints that bring the count to a multiple of 8, also across the
// count's wrap at 2^32; every paint advances the count by exactly one.
TEST_F(CMeterTest, FrameIsLeftOutOfEveryEighthPaintAcrossTheWrap) {
    SetState(3, 18);
    for (const uint32_t nStart : {0u, 0xfffffff0u}) {
        g_nPaintCount = nStart;
        for (int nPaint = 1; nPaint <= 24; ++nPaint) {
            const uint32_t nCount = nStart + static_cast<uint32_t>(nPaint);
            const bool bFrame = nCount % 8 != 0;
            const QImage image = m_pMeter->RenderForTest(25, 188);
            ASSERT_EQ(g_nPaintCount, nCount);
            ASSERT_TRUE(MatchesClosedForm(image, 25, 188, {3, 18, bFrame}))
                << "paint bringing the count to " << nCount;
        }
    }
}

// An empty client area gives no image: nothing is drawn and the count stays.
TEST_F(CMeterTest, EmptyClientAreaDrawsNothingAndLeavesTheCount) {
    SetState(20, 20);
    g_nPaintCount = 5;
    EXPECT_TRUE(m_pMeter->RenderForTest(0, 188).isNull());
    EXPECT_TRUE(m_pMeter->RenderForTest(25, 0).isNull());
    EXPECT_TRUE(m_pMeter->RenderForTest(-3, 188).isNull());
    EXPECT_EQ(g_nPaintCount, 5u);
}

// At a device pixel ratio of 2 every logical pixel becomes a 2 x 2 block of one colour; at 1.5
// every edge sits on a whole device pixel. Either way no pixel is a blend of two colours.
TEST_F(CMeterTest, HighDensityPictureStaysCrisp) {
    for (const qreal dRatio : {2.0, 1.5, 1.25}) {
        for (const SMeterState& state : {SMeterState{3, 18, true}, SMeterState{20, 20, true}}) {
            SetState(state.nLevel, state.nPeak);
            g_nPaintCount = 0;
            const QImage image = m_pMeter->RenderForTest(25, 188, dRatio);
            EXPECT_EQ(image.devicePixelRatio(), dRatio);
            EXPECT_TRUE(MatchesClosedForm(image, 25, 188, state, dRatio)) << "ratio " << dRatio;
        }
    }
}

// The real paint path: what the widget paints at its own device pixel ratio. The test runs as it
// is and again under QT_SCALE_FACTOR 2 and 1.5, where a picture resampled on its way to the
// screen would blend colours at the edges.
TEST_F(CMeterTest, PaintedWidgetMatchesAtItsDevicePixelRatio) {
    SetState(15, 15);
    g_nPaintCount = 0;
    const qreal dRatio = m_pMeter->devicePixelRatioF();
    if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR")) {
        ASSERT_EQ(dRatio, qEnvironmentVariable("QT_SCALE_FACTOR").toDouble());
    }
    const QImage image = m_pMeter->grab().toImage();
    EXPECT_EQ(g_nPaintCount, 1u);
    EXPECT_TRUE(MatchesClosedForm(image, 25, 188, {15, 15, true}, dRatio)) << "ratio " << dRatio;
}

// ---- Timer and repaint requests ----

TEST_F(CMeterTest, TimerStartsAtTheFirstPaintAndOnlyOnce) {
    EXPECT_EQ(m_pMeter->m_nTimerId, 0u);
    m_pMeter->RenderForTest(25, 188); // a test render is no paint of the widget
    EXPECT_EQ(m_pMeter->m_nTimerId, 0u);
    EXPECT_TRUE(TimersOf(m_pMeter).isEmpty());

    m_pMeter->grab();
    EXPECT_EQ(m_pMeter->m_nTimerId, static_cast<uint32_t>(METER_TIMER_ID));
    auto timers = TimersOf(m_pMeter);
    ASSERT_EQ(timers.size(), 1);
    EXPECT_EQ(timers[0].interval, 250);

    m_pMeter->grab();
    timers = TimersOf(m_pMeter);
    EXPECT_EQ(timers.size(), 1);
}

// Shown in a window, the meter keeps ticking from its timer with nothing else asking: every
// tick counts as a paint, and the frame's blink alone changes rows on the screen.
TEST_F(CMeterTest, TimerDrivesRepaints) {
    SetState(10, 12);
    CPaintProbe probe;
    probe.Watch(m_pMeter);
    m_dialog.show();
    const auto paints = [&] { return probe.m_paints[m_pMeter].size(); };
    ASSERT_TRUE(ProcessEventsUntil([&] { return paints() >= 1; }, 5000));
    ASSERT_NE(m_pMeter->m_nTimerId, 0u);
    EXPECT_EQ(probe.m_paints[m_pMeter].front(), QRegion(m_pMeter->rect()));
    const uint32_t nCountAfterFirst = g_nPaintCount;
    ASSERT_TRUE(ProcessEventsUntil([&] { return g_nPaintCount - nCountAfterFirst >= 9; }, 5000));
    // Eight ticks hold one paint without the frame and the one after it.
    EXPECT_GE(paints(), 3u);
    for (const QRegion& region : probe.m_paints[m_pMeter])
        EXPECT_TRUE(m_pMeter->rect().contains(region.boundingRect()));
}

// What the meter's window shows: the widget's area of the window's backing store, the image
// that the display is sent (device pixels).
QImage ShownOnScreen(QWidget* pWidget) {
    QPaintDevice* pDevice = pWidget->window()->backingStore()->paintDevice();
    if (pDevice == nullptr || pDevice->devType() != QInternal::Image)
        return {};
    const QImage& store = *static_cast<QImage*>(pDevice);
    const qreal dRatio = pWidget->devicePixelRatioF();
    const QPoint origin = pWidget->mapTo(pWidget->window(), QPoint(0, 0));
    return store.copy(
        QRect(QPoint(qRound(origin.x() * dRatio), qRound(origin.y() * dRatio)),
              QSize(qRound(pWidget->width() * dRatio), qRound(pWidget->height() * dRatio))));
}

// Every tick leaves the screen showing exactly that tick's picture, while it repaints only the
// rows in which the picture changed, and nothing at all when none did. A timer event of any
// id is a tick, and nothing is erased first: the dialog behind the meter is not painted over it.
TEST_F(CMeterTest, EveryTickShowsItsPictureAndRepaintsOnlyTheRowsThatChanged) {
    m_dialog.resize(200, 220);
    m_dialog.show();
    CPaintProbe probe;
    probe.Watch(m_pMeter);
    ASSERT_TRUE(ProcessEventsUntil([&] { return m_pMeter->m_nTimerId != 0; }, 5000));
    // Stop the meter's own timer so that only the ticks sent here can ask for a paint.
    for (const auto& timer : TimersOf(m_pMeter))
        m_pMeter->killTimer(timer.timerId);
    QCoreApplication::processEvents();
    probe.Watch(&m_dialog);
    g_nPaintCount = 1;

    struct STick {
        uint32_t nLevel;
        uint32_t nPeak;
        int nTimerId;
        bool bRepaints; // whether any row differs from the tick before
        const char* pWhat;
    };
    // g_nPaintCount runs 2, 3, ...: the tick that brings it to 8 hides the frame.
    const STick kTicks[] = {
        {5, 9, METER_TIMER_ID, true, "a new level and peak"},
        {5, 9, METER_TIMER_ID, false, "the same picture"},
        {7, 9, 4711, true, "the level up by two, by a tick of another id"},
        {7, 12, METER_TIMER_ID, true, "the peak moved"},
        {7, 12, METER_TIMER_ID, false, "the same picture again"},
        {0, 12, METER_TIMER_ID, true, "silence"},
        {0, 12, METER_TIMER_ID, true, "the frame blinks off"},
        {0, 12, METER_TIMER_ID, true, "the frame is back"},
        {20, 20, METER_TIMER_ID, true, "all lit"},
    };
    for (const STick& tick : kTicks) {
        SCOPED_TRACE(tick.pWhat);
        probe.m_paints.clear();
        SetState(tick.nLevel, tick.nPeak);
        QTimerEvent event(tick.nTimerId);
        QCoreApplication::sendEvent(m_pMeter, &event);
        QCoreApplication::processEvents();
        const SMeterState state{tick.nLevel, tick.nPeak, g_nPaintCount % 8 != 0};
        EXPECT_TRUE(MatchesClosedForm(ShownOnScreen(m_pMeter), 25, 188, state,
                                      m_pMeter->devicePixelRatioF()));
        EXPECT_TRUE(probe.m_paints[&m_dialog].empty());
        const std::vector<QRegion>& paints = probe.m_paints[m_pMeter];
        if (!tick.bRepaints) {
            EXPECT_TRUE(paints.empty());
            continue;
        }
        ASSERT_EQ(paints.size(), 1u);
        EXPECT_TRUE(m_pMeter->rect().contains(paints.front().boundingRect()));
    }
    // A change of one segment repaints that segment's rows, not the whole meter.
    probe.m_paints.clear();
    SetState(19, 20);
    QTimerEvent event(METER_TIMER_ID);
    QCoreApplication::sendEvent(m_pMeter, &event);
    ASSERT_EQ(probe.m_paints[m_pMeter].size(), 1u);
    EXPECT_LT(probe.m_paints[m_pMeter].front().boundingRect().height(), 20);

    // A paint of another origin over part of the meter (a window above it moved away) shows the
    // present state there only; the next tick repaints what the rest still shows.
    SetState(3, 20);
    m_pMeter->repaint(QRect(0, 0, 25, 40));
    QCoreApplication::sendEvent(m_pMeter, &event);
    QCoreApplication::processEvents();
    EXPECT_TRUE(MatchesClosedForm(ShownOnScreen(m_pMeter), 25, 188, {3, 20, g_nPaintCount % 8 != 0},
                                  m_pMeter->devicePixelRatioF()));
}

// What the display itself shows of the widget, device pixels: under xcb read back from the X
// server, not from the toolkit's copy; elsewhere (offscreen, whose screen is that copy) the
// window's backing store.
QImage ShownByDisplay(QWidget* pWidget) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return ShownOnScreen(pWidget);
    QWindow* pWindow = pWidget->window()->windowHandle();
    if (pWindow == nullptr || pWindow->screen() == nullptr)
        return {};
    const QPoint origin = pWidget->mapTo(pWidget->window(), QPoint(0, 0));
    QImage image = pWindow->screen()
                       ->grabWindow(pWindow->winId(), origin.x(), origin.y(), pWidget->width(),
                                    pWidget->height())
                       .toImage();
    return image.convertToFormat(QImage::Format_RGB32);
}

// On the display the tick's rows reach the screen (on X11 straight from the window's image,
// without a paint): after every tick the display shows that tick's picture, also once another
// window has lain over the meter and gone, and the next paint of other origin still draws it
// whole. Against the display, under xcb; offscreen the same against the toolkit's screen.
TEST_F(CMeterTest, TicksReachTheDisplayAndSurviveAWindowAbove) {
    m_dialog.move(40, 40);
    m_dialog.resize(200, 220);
    m_dialog.show();
    ASSERT_TRUE(ProcessEventsUntil([&] { return m_pMeter->m_nTimerId != 0; }, 5000));
    for (const auto& timer : TimersOf(m_pMeter))
        m_pMeter->killTimer(timer.timerId);
    QCoreApplication::processEvents();
    CPaintProbe probe;
    probe.Watch(m_pMeter);
    g_nPaintCount = 1;
    const qreal dRatio = m_pMeter->devicePixelRatioF();
    const bool bOnX11 = QGuiApplication::platformName() == QLatin1String("xcb");

    const auto Tick = [&](uint32_t nLevel, uint32_t nPeak) {
        SetState(nLevel, nPeak);
        QTimerEvent event(METER_TIMER_ID);
        QCoreApplication::sendEvent(m_pMeter, &event);
        QCoreApplication::processEvents();
        return SMeterState{nLevel, nPeak, g_nPaintCount % 8 != 0};
    };
    // Nine ticks (level, peak): up and down, the peak moving, the frame's blink at the eighth
    // paint, and one tick that changes nothing.
    const std::pair<uint32_t, uint32_t> kTicks[] = {{5, 9},   {7, 9},  {7, 12},  {0, 12}, {20, 20},
                                                    {19, 20}, {3, 20}, {12, 15}, {12, 15}};
    for (const auto& [nLevel, nPeak] : kTicks) {
        const SMeterState state = Tick(nLevel, nPeak);
        SCOPED_TRACE(testing::PrintToString(state));
        EXPECT_TRUE(ProcessEventsUntil(
            [&] { return MatchesClosedForm(ShownByDisplay(m_pMeter), 25, 188, state, dRatio); },
            2000))
            << MatchesClosedForm(ShownByDisplay(m_pMeter), 25, 188, state, dRatio).message();
    }
    if (bOnX11) {
        EXPECT_TRUE(probe.m_paints[m_pMeter].empty()) << "a tick on X11 is sent without a paint";
    }

    // A window over the meter, then gone: the display gets the meter's area back from the
    // window's image, which holds the last tick's picture.
    const SMeterState last = Tick(4, 16);
    QWidget above;
    above.setWindowFlags(Qt::ToolTip);
    above.setAutoFillBackground(true);
    QPalette palette = above.palette();
    palette.setColor(QPalette::Window, Qt::white);
    above.setPalette(palette);
    above.setGeometry(QRect(m_pMeter->mapToGlobal(QPoint(-5, -5)), QSize(40, 200)));
    above.show();
    ASSERT_TRUE(ProcessEventsUntil([&] { return above.windowHandle()->isExposed(); }, 5000));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    above.hide();
    EXPECT_TRUE(ProcessEventsUntil(
        [&] { return MatchesClosedForm(ShownByDisplay(m_pMeter), 25, 188, last, dRatio); }, 2000))
        << MatchesClosedForm(ShownByDisplay(m_pMeter), 25, 188, last, dRatio).message();

    // A paint of other origin draws the present state whole.
    SetState(16, 18);
    m_pMeter->repaint();
    const SMeterState painted{16, 18, g_nPaintCount % 8 != 0};
    EXPECT_TRUE(ProcessEventsUntil(
        [&] { return MatchesClosedForm(ShownByDisplay(m_pMeter), 25, 188, painted, dRatio); },
        2000));
}

TEST_F(CMeterTest, DestroyWindowKillsTheTimer) {
    m_dialog.show();
    ASSERT_TRUE(ProcessEventsUntil([&] { return m_pMeter->m_nTimerId != 0; }, 5000));
    ASSERT_EQ(TimersOf(m_pMeter).size(), 1);

    EXPECT_TRUE(m_pMeter->DestroyWindow());
    EXPECT_EQ(m_pMeter->m_nTimerId, 0u);
    EXPECT_TRUE(TimersOf(m_pMeter).isEmpty());
    EXPECT_FALSE(m_pMeter->isVisible());

    // Shown again, the meter starts a fresh timer at its next paint.
    m_pMeter->show();
    ASSERT_TRUE(ProcessEventsUntil([&] { return m_pMeter->m_nTimerId != 0; }, 5000));
    EXPECT_EQ(TimersOf(m_pMeter).size(), 1);
}

TEST_F(CMeterTest, DestroyWindowWithoutTimerOnlyCloses) {
    EXPECT_TRUE(m_pMeter->DestroyWindow());
    EXPECT_EQ(m_pMeter->m_nTimerId, 0u);
    EXPECT_TRUE(TimersOf(m_pMeter).isEmpty());
}

// ---- Ticks and blocks ----

// Counts the meter's paints and timer events, and notes the level that each paint showed.
class CTickProbe : public QObject {
public:
    explicit CTickProbe(CLevelMeter* pMeter) : m_pMeter(pMeter) {
        pMeter->installEventFilter(this);
    }
    size_t m_nPaints = 0;
    size_t m_nTimerEvents = 0;
    std::vector<uint32_t> m_levelsPainted;

protected:
    bool eventFilter(QObject*, QEvent* pEvent) override {
        if (pEvent->type() == QEvent::Paint) {
            ++m_nPaints;
            m_levelsPainted.push_back(m_pMeter->m_nLevel);
        } else if (pEvent->type() == QEvent::Timer) {
            ++m_nTimerEvents;
        }
        return false;
    }

private:
    CLevelMeter* m_pMeter;
};

// Blocks four times a second, as the capture brings them (each its own wake-up).
class CBlockSource {
public:
    explicit CBlockSource(CLevelMeter* pMeter) {
        m_timer.setTimerType(Qt::PreciseTimer);
        // Each block changes the level, as music does, so that every tick has rows to repaint.
        QObject::connect(&m_timer, &QTimer::timeout, [this, pMeter] {
            ++m_nBlocks;
            if (m_bVaryLevel)
                pMeter->m_nLevel = m_nBlocks % 2 == 0 ? 6 : 11;
            pMeter->BlockArrived();
        });
    }
    void Start() { m_timer.start(kMeterTimerPeriodMs); }
    void Stop() { m_timer.stop(); }
    int m_nBlocks = 0;
    bool m_bVaryLevel = true;

private:
    QTimer m_timer;
};

void RunFor(int nMs) {
    QDeadlineTimer deadline(nMs);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// While blocks come, each tick is served in the wake-up of the block nearest to it: one paint
// per block, and the meter's own timer never fires. When they stop, the timer paces the paints
// again at its 250 ms.
TEST_F(CMeterTest, TicksAreServedByTheBlocksWhileTheyComeAndByTheTimerWhenTheyStop) {
    m_dialog.show();
    ASSERT_TRUE(ProcessEventsUntil([&] { return m_pMeter->m_nTimerId != 0; }, 5000));
    CTickProbe probe(m_pMeter);
    CBlockSource blocks(m_pMeter);
    blocks.Start();
    RunFor(2 * kMeterTimerPeriodMs + 50); // the timer's phase follows the blocks
    probe.m_nPaints = probe.m_nTimerEvents = 0;
    blocks.m_nBlocks = 0;
    RunFor(8 * kMeterTimerPeriodMs + 50);
    EXPECT_LE(probe.m_nTimerEvents, 1u); // one block late beyond the margin on a loaded machine
    EXPECT_GE(probe.m_nPaints + 1, size_t(blocks.m_nBlocks));
    EXPECT_LE(probe.m_nPaints, size_t(blocks.m_nBlocks));

    blocks.Stop();
    probe.m_nPaints = probe.m_nTimerEvents = 0;
    const uint32_t nCountAtStop = g_nPaintCount;
    RunFor(8 * kMeterTimerPeriodMs);
    EXPECT_GE(probe.m_nTimerEvents, 6u);
    EXPECT_GE(g_nPaintCount - nCountAtStop, 6u);
    const auto timers = TimersOf(m_pMeter);
    ASSERT_EQ(timers.size(), 1);
    EXPECT_EQ(timers[0].interval, kMeterTimerPeriodMs);
}

// Reset Peak shows within one period even when the tick waits for a block a little late.
TEST_F(CMeterTest, ResetPeakShowsWithinOnePeriodWhileTheTickWaitsForABlock) {
    m_dialog.show();
    ASSERT_TRUE(ProcessEventsUntil([&] { return m_pMeter->m_nTimerId != 0; }, 5000));
    m_pMeter->BlockArrived();
    ASSERT_GT(TimersOf(m_pMeter).at(0).interval, kMeterTimerPeriodMs);
    m_pMeter->ResetPeak();
    const auto timers = TimersOf(m_pMeter);
    ASSERT_EQ(timers.size(), 1);
    EXPECT_LE(timers[0].interval, kMeterTimerPeriodMs);
}

// Hidden or minimised, the meter runs no timer and paints nothing while blocks are analysed;
// shown again, its first paint shows the state of that moment and the timer runs again.
TEST_F(CMeterTest, HiddenOrMinimisedPaintsNothingAndTheFirstPaintAfterIsCurrent) {
    for (const bool bMinimise : {true, false}) {
        SCOPED_TRACE(bMinimise ? "minimised" : "hidden");
        m_dialog.showNormal();
        ASSERT_TRUE(ProcessEventsUntil([&] { return m_pMeter->m_nTimerId != 0; }, 5000));
        if (bMinimise)
            m_dialog.showMinimized();
        else
            m_dialog.hide();
        ASSERT_TRUE(ProcessEventsUntil([&] { return m_pMeter->m_nTimerId == 0; }, 5000));
        EXPECT_TRUE(TimersOf(m_pMeter).isEmpty());
        CTickProbe probe(m_pMeter);
        CBlockSource blocks(m_pMeter);
        blocks.m_bVaryLevel = false;
        blocks.Start();
        SetState(7, 12);
        RunFor(3 * kMeterTimerPeriodMs);
        EXPECT_EQ(probe.m_nPaints, 0u);
        EXPECT_TRUE(TimersOf(m_pMeter).isEmpty());

        SetState(9, 13);
        m_dialog.showNormal();
        ASSERT_TRUE(ProcessEventsUntil([&] { return probe.m_nPaints > 0; }, 5000));
        EXPECT_EQ(probe.m_levelsPainted.front(), 9u);
        EXPECT_NE(m_pMeter->m_nTimerId, 0u);
        EXPECT_EQ(TimersOf(m_pMeter).size(), 1);
    }
}

// ---- Taking the placeholder's place ----

// Placed by coordinates, as in the dialog template: the meter lands on the placeholder's spot,
// above the siblings created before it and below those created after it, next in tab order.
TEST(CLevelMeterSubclass, TakesThePlaceholdersPlaceAmongPlacedSiblings) {
    QWidget dialog;
    dialog.resize(200, 260);
    auto* pBefore = new QPushButton("before", &dialog);
    pBefore->setGeometry(0, 20, 20, 20); // overlaps the placeholder's left edge
    auto* pPlaceholder = new QLabel(&dialog);
    pPlaceholder->setGeometry(10, 10, 25, 188);
    pPlaceholder->setFocusPolicy(Qt::StrongFocus);
    auto* pAfter = new QPushButton("after", &dialog);
    pAfter->setGeometry(30, 100, 20, 20); // overlaps the placeholder's right edge
    QPointer<QLabel> placeholder(pPlaceholder);

    auto* pMeter = new CLevelMeter(&dialog); // created last: without help it would lie on top
    EXPECT_FALSE(pMeter->SubclassDlgItem(nullptr));
    ASSERT_TRUE(pMeter->SubclassDlgItem(pPlaceholder));
    dialog.show();
    ASSERT_TRUE(ProcessEventsUntil([&] { return pMeter->m_nTimerId != 0; }, 5000));

    EXPECT_EQ(pMeter->parentWidget(), &dialog);
    EXPECT_EQ(pMeter->geometry(), QRect(10, 10, 25, 188));
    EXPECT_TRUE(pMeter->isVisible());
    ASSERT_FALSE(placeholder.isNull());
    EXPECT_FALSE(placeholder->isVisible());
    EXPECT_EQ(dialog.childAt(15, 25), pMeter);  // above the earlier sibling
    EXPECT_EQ(dialog.childAt(32, 105), pAfter); // below the later one
    EXPECT_EQ(dialog.childAt(20, 150), pMeter);
    // Tab order: the placeholder's successor in the chain is the meter, then the later button.
    EXPECT_EQ(pPlaceholder->nextInFocusChain(), pMeter);
    EXPECT_EQ(pMeter->nextInFocusChain(), pAfter);
}

// Inside a layout, the meter takes the placeholder's slot.
TEST(CLevelMeterSubclass, TakesThePlaceholdersSlotInALayout) {
    QWidget window;
    QWidget dialog(&window);
    auto* pLayout = new QVBoxLayout(&dialog);
    auto* pTop = new QPushButton("top", &dialog);
    auto* pPlaceholder = new QLabel(&dialog);
    pPlaceholder->setFixedSize(25, 188);
    auto* pBottom = new QPushButton("bottom", &dialog);
    pLayout->addWidget(pTop);
    pLayout->addWidget(pPlaceholder);
    pLayout->addWidget(pBottom);

    auto* pMeter = new CLevelMeter(&dialog);
    ASSERT_TRUE(pMeter->SubclassDlgItem(pPlaceholder));
    window.show();
    QCoreApplication::processEvents();

    EXPECT_EQ(pLayout->indexOf(pMeter), 1);
    EXPECT_EQ(pLayout->indexOf(pPlaceholder), -1);
    EXPECT_EQ(pMeter->size(), QSize(25, 188));
    EXPECT_TRUE(pMeter->isVisible());
    EXPECT_FALSE(pPlaceholder->isVisible());
    EXPECT_EQ(pPlaceholder->parentWidget(), &dialog);
}

} // namespace
