#include "meter/LevelMeter.h"

#include <QAbstractEventDispatcher>
#include <QBackingStore>
#include <QGuiApplication>
#include <QLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QTimerEvent>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>

uint32_t g_nPaintCount = 0;

namespace {

constexpr uint32_t kSegments = 20;
constexpr int kMargin = 4;          // black border on every side of the client area
constexpr int kGap = 3;             // black rows between neighbouring segments
constexpr int kGapsTotal = 57;      // 19 gaps of 3
constexpr int kFrameOutset = 2;     // the held-peak frame lies this far outside its segment
constexpr uint32_t kFrameCycle = 8; // the frame is left out of every eighth paint

constexpr QRgb kBlack = qRgb(0, 0, 0);

struct SBand {
    uint32_t nLastSegment;
    QRgb rgbLit; // also the colour of the held-peak frame in this band
    QRgb rgbUnlit;
};

constexpr SBand kBands[] = {
    {15, qRgb(0, 255, 0), qRgb(0, 96, 0)},    // green
    {18, qRgb(255, 255, 0), qRgb(96, 96, 0)}, // yellow
    {20, qRgb(255, 0, 0), qRgb(96, 0, 0)},    // red
};

constexpr const SBand& BandOf(uint32_t nSegment) noexcept {
    for (const SBand& band : kBands) {
        if (nSegment <= band.nLastSegment)
            return band;
    }
    return kBands[std::size(kBands) - 1];
}

// The off-screen image, addressed in logical pixels: every edge of a half-open logical
// rectangle goes to the nearest device pixel, so neighbouring rectangles stay apart by whole
// device pixels and nothing is blended at any device pixel ratio. At a ratio of 1 the mapping
// is the identity.
class CPicture {
public:
    CPicture(QImage& image, qreal dRatio) noexcept : m_image(image), m_dRatio(dRatio) {}

    // Fills columns nLeft..nRight-1 and rows nTop..nBottom-1; an empty rectangle fills nothing.
    void Fill(int nLeft, int nTop, int nRight, int nBottom, QRgb rgb) noexcept {
        const int x0 = std::max(0, ToDevice(nLeft));
        const int x1 = std::min(m_image.width(), ToDevice(nRight));
        const int y0 = std::max(0, ToDevice(nTop));
        const int y1 = std::min(m_image.height(), ToDevice(nBottom));
        if (x1 <= x0 || y1 <= y0)
            return;
        const qsizetype nStride = m_image.bytesPerLine();
        uchar* const pFirst = m_image.bits() + y0 * nStride + x0 * sizeof(QRgb);
        std::fill_n(reinterpret_cast<QRgb*>(pFirst), x1 - x0, rgb);
        // The other rows are copies of the first: one block copy each instead of a pixel loop.
        const size_t nRowBytes = static_cast<size_t>(x1 - x0) * sizeof(QRgb);
        for (int y = y0 + 1; y < y1; ++y)
            std::memcpy(pFirst + (y - y0) * nStride, pFirst, nRowBytes);
    }

    // A border 1 pixel wide along the inside of the half-open rectangle.
    void Frame(int nLeft, int nTop, int nRight, int nBottom, QRgb rgb) noexcept {
        if (nRight <= nLeft || nBottom <= nTop)
            return;
        Fill(nLeft, nTop, nRight, nTop + 1, rgb);
        Fill(nLeft, nBottom - 1, nRight, nBottom, rgb);
        Fill(nLeft, nTop, nLeft + 1, nBottom, rgb);
        Fill(nRight - 1, nTop, nRight, nBottom, rgb);
    }

private:
    int ToDevice(int nLogical) const noexcept { return qRound(nLogical * m_dRatio); }

    QImage& m_image;
    qreal m_dRatio;
};

// Where the segments lie in a client area nHeight logical pixels tall: segment 1 at the bottom,
// kGap black rows between neighbours, the rows that the division leaves over black at the top.
// Below 57 inner rows there is no room for the gaps and the meter stays black (nSegHeight 0).
struct SSegmentLayout {
    int nSegHeight = 0;
    int nBottomOfFirst = 0;

    explicit SSegmentLayout(int nHeight) noexcept {
        const int nInnerHeight = nHeight - 2 * kMargin;
        if (nInnerHeight >= kGapsTotal) {
            nSegHeight = (nInnerHeight - kGapsTotal) / static_cast<int>(kSegments);
            nBottomOfFirst = nHeight - kMargin;
        }
    }
    bool HasSegments() const noexcept { return nBottomOfFirst > 0; }
    // Segment i's rows, nTop..nBottom-1.
    int Bottom(uint32_t i) const noexcept {
        return nBottomOfFirst - static_cast<int>(i - 1) * (nSegHeight + kGap);
    }
    int Top(uint32_t i) const noexcept { return Bottom(i) - nSegHeight; }
};

// Whether the picture's opaque RGB32 pixels go into the image as they are: 0xffRRGGBB is the
// same word in RGB32, ARGB32 and its premultiplied form (X11's window images use the latter).
bool HoldsOpaqueRgb32(const QImage& image) noexcept {
    switch (image.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        return true;
    default:
        return false;
    }
}

} // namespace

CLevelMeter::CLevelMeter(QWidget* pParent) : QWidget(pParent) {
    // Every paint covers the whole client area, so nothing is erased before it: no flicker.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
}

bool CLevelMeter::SubclassDlgItem(QWidget* pControl) {
    if (pControl == nullptr || pControl == this)
        return false;
    QWidget* const pParent = pControl->parentWidget();
    const bool bVisible = !pControl->isHidden();
    if (parentWidget() != pParent)
        setParent(pParent);
    setSizePolicy(pControl->sizePolicy());
    setMinimumSize(pControl->minimumSize());
    setMaximumSize(pControl->maximumSize());
    setGeometry(pControl->geometry());
    if (pParent != nullptr && pParent->layout() != nullptr) {
        // The layout hands back the placeholder's item; the placeholder itself stays a child.
        std::unique_ptr<QLayoutItem> pOldItem(pParent->layout()->replaceWidget(pControl, this));
    }
    stackUnder(pControl);
    setFocusPolicy(pControl->focusPolicy());
    if (focusPolicy() != Qt::NoFocus)
        QWidget::setTabOrder(pControl, this);
    pControl->hide();
    setVisible(bVisible);
    return true;
}

bool CLevelMeter::DestroyWindow() {
    StopRepaintTimer();
    return close();
}

void CLevelMeter::StartRepaintTimer(int nIntervalMs) {
    // A timer left behind is replaced, never doubled.
    StopRepaintTimer();
    m_nQtTimerId = startTimer(nIntervalMs);
    m_nTimerIntervalMs = nIntervalMs;
    m_sinceTimerStart.start();
    // On failure the id stays 0 and the next paint tries again.
    m_nTimerId = m_nQtTimerId != 0 ? static_cast<uint32_t>(METER_TIMER_ID) : 0u;
}

void CLevelMeter::StopRepaintTimer() {
    if (m_nQtTimerId != 0) {
        // Only a timer that still runs is killed (Qt warns about any other id).
        const auto timers = QAbstractEventDispatcher::instance(thread())->registeredTimers(this);
        for (const auto& timer : timers) {
            if (timer.timerId == m_nQtTimerId) {
                killTimer(m_nQtTimerId);
                break;
            }
        }
    }
    m_nQtTimerId = 0;
    m_nTimerId = 0;
}

bool CLevelMeter::IsSeen() const {
    if (m_bHidden || !isVisible())
        return false;
    const QWindow* pWindow = window()->windowHandle();
    return pWindow == nullptr || pWindow->isExposed();
}

void CLevelMeter::ServeTick() {
    m_sinceTick.start();
    // The tick's picture is drawn now, from the state of the block analysed last; only the rows
    // in which it differs from what the screen shows are drawn again, repainted and sent to the
    // display. A screen whose picture is not known gets the whole picture.
    const qreal dRatio = devicePixelRatioF();
    const QSize size(qRound(width() * dRatio), qRound(height() * dRatio));
    QRect changed;
    if (m_bShownValid && m_shownState.size == size && m_shownState.dRatio == dRatio) {
        changed = UpdatePicture();
    } else {
        m_picture = PaintPicture(width(), height(), dRatio);
        if (m_picture.isNull())
            return;
        changed = rect();
    }
    if (changed.isEmpty())
        return; // the screen shows this picture already: nothing to send
    if (ShowRowsInWindow(changed))
        return;
    m_bTickPicture = true;
    repaint(changed);
    m_bTickPicture = false;
}

bool CLevelMeter::ShowRowsInWindow(const QRect& rows) {
    // A repaint goes through the toolkit's whole paint machinery (dirty regions, the paint
    // event, a painter on the window's image) to copy a few rows that are drawn already, and
    // after a quarter of a second asleep that code is cold: it is the larger part of a tick.
    // Where the window's backing store is one image that a flush sends to the display as it is
    // (X11), the rows are copied into that image here, between its beginPaint and endPaint, and
    // flushed: the image stays what a paint would leave, so whatever the toolkit later flushes
    // from it (a window above has gone) is current. Elsewhere (Wayland) the store may be a
    // buffer that the compositor still reads: the rows are repainted.
    static const bool s_bOneImageStore = QGuiApplication::platformName() == QLatin1String("xcb");
    if (!s_bOneImageStore || !updatesEnabled() || graphicsEffect() != nullptr)
        return false;
    QWidget* const pWindow = window();
    QBackingStore* const pStore = pWindow->backingStore();
    QWindow* const pHandle = pWindow->windowHandle();
    // A store the toolkit has not sized yet has no image to copy into.
    if (pStore == nullptr || pHandle == nullptr || pStore->size().isEmpty())
        return false;
    // Rows that another widget covers, or that an ancestor clips, are left to the repaint.
    if (!visibleRegion().contains(rows))
        return false;
    const qreal dRatio = m_pictureState.dRatio;
    const QPoint origin = mapTo(pWindow, QPoint(0, 0));
    const QPointF deviceOrigin = QPointF(origin) * dRatio;
    const QPoint storeOrigin = deviceOrigin.toPoint();
    // A widget whose corner falls between device pixels would be resampled by a paint.
    if (QPointF(storeOrigin) != deviceOrigin)
        return false;
    // The device rows that hold the logical ones (the picture and the store: device pixels).
    const int nFirstRow = std::max(0, static_cast<int>(std::floor(rows.top() * dRatio)));
    const int nEndRow =
        std::min(m_picture.height(), static_cast<int>(std::ceil((rows.bottom() + 1) * dRatio)));
    if (nEndRow <= nFirstRow)
        return false;
    const QPoint target(storeOrigin.x(), storeOrigin.y() + nFirstRow);
    const QRect windowRows = rows.translated(origin);
    pStore->beginPaint(windowRows);
    QPaintDevice* const pDevice = pStore->paintDevice();
    bool bCopied = false;
    if (pDevice != nullptr && pDevice->devType() == QInternal::Image) {
        QImage& store = *static_cast<QImage*>(pDevice);
        if (HoldsOpaqueRgb32(store) &&
            store.rect().contains(QRect(target, QSize(m_picture.width(), nEndRow - nFirstRow)))) {
            const size_t nRowBytes = static_cast<size_t>(m_picture.width()) * sizeof(QRgb);
            for (int y = nFirstRow; y < nEndRow; ++y) {
                std::memcpy(store.scanLine(storeOrigin.y() + y) + storeOrigin.x() * sizeof(QRgb),
                            m_picture.constScanLine(y), nRowBytes);
            }
            bCopied = true;
        }
    }
    pStore->endPaint();
    if (!bCopied)
        return false;
    pStore->flush(QRegion(windowRows), pHandle);
    ShownWhole(); // as after a tick's repaint
    return true;
}

void CLevelMeter::ShownWhole() noexcept {
    m_bShownValid = true;
    std::swap(m_shown, m_picture); // the next picture reuses the older buffer
    std::swap(m_shownState, m_pictureState);
}

void CLevelMeter::BlockArrived() {
    // Before the first paint, and while nobody sees the meter, there is no tick to serve.
    if (m_nTimerId == 0 || !IsSeen())
        return;
    if (!m_sinceTick.isValid() || m_sinceTick.elapsed() >= kMeterTimerPeriodMs - kMeterTickNearMs)
        ServeTick();
    // A tick served a moment ago by the timer waits for the next block instead, once.
    StartRepaintTimer(kMeterTimerPeriodMs + kMeterTickLateMs);
}

void CLevelMeter::ResetPeak() noexcept {
    CLevelAnalysis::ResetPeak();
    // A tick that waits for a late block may lie beyond a period from now: pulled in.
    if (m_nTimerId != 0 && m_nTimerIntervalMs - m_sinceTimerStart.elapsed() > kMeterTimerPeriodMs)
        StartRepaintTimer(kMeterTimerPeriodMs);
}

void CLevelMeter::WatchWindow() {
    QWindow* pWindow = window()->windowHandle();
    if (pWindow == m_pWindow)
        return;
    if (m_pWindow)
        m_pWindow->removeEventFilter(this);
    m_pWindow = pWindow;
    if (m_pWindow)
        m_pWindow->installEventFilter(this);
}

void CLevelMeter::showEvent(QShowEvent* pEvent) {
    m_bHidden = false;
    WatchWindow();
    // The first paint after showing again restarts the timer and shows the present state.
    update();
    QWidget::showEvent(pEvent);
    emit SeenChanged();
}

void CLevelMeter::hideEvent(QHideEvent* pEvent) {
    m_bHidden = true;
    m_bShownValid = false;
    StopRepaintTimer();
    QWidget::hideEvent(pEvent);
    emit SeenChanged();
}

bool CLevelMeter::eventFilter(QObject* pWatched, QEvent* pEvent) {
    // The window system took the window off the screen (or gave it back) without a hide.
    if (pWatched == m_pWindow && pEvent->type() == QEvent::Expose) {
        if (m_pWindow->isExposed()) {
            update();
        } else {
            m_bShownValid = false;
            StopRepaintTimer();
        }
        emit SeenChanged();
    }
    return QWidget::eventFilter(pWatched, pEvent);
}

QImage CLevelMeter::RenderForTest(int nWidth, int nHeight, qreal dDevicePixelRatio) {
    return PaintPicture(nWidth, nHeight, dDevicePixelRatio);
}

void CLevelMeter::paintEvent(QPaintEvent* pEvent) {
    if (m_nTimerId == 0)
        StartRepaintTimer(kMeterTimerPeriodMs);
    m_sinceTick.start();

    // A tick's own repaint draws the picture that the tick drew; any other paint (shown,
    // uncovered, resized) draws one of its own.
    if (!m_bTickPicture)
        m_picture = PaintPicture(width(), height(), devicePixelRatioF());
    if (m_picture.isNull()) {
        m_bShownValid = false;
        return;
    }
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPoint(0, 0), m_picture);
    painter.end();

    // The screen now shows this picture where it was painted. A tick repainted every row that
    // differs from the picture before, so the screen shows it whole; a paint of another origin
    // does only if it covered the whole meter. Otherwise the next tick repaints all of it.
    m_bShownValid = false;
    if (m_bTickPicture || QRegion(rect()).subtracted(pEvent->region()).isEmpty())
        ShownWhole();
}

void CLevelMeter::timerEvent(QTimerEvent* pEvent) {
    if (!IsSeen()) {
        StopRepaintTimer();
        return;
    }
    // No block came in time to serve this tick: the timer's own pace again.
    if (pEvent->timerId() == m_nQtTimerId && m_nTimerIntervalMs != kMeterTimerPeriodMs)
        StartRepaintTimer(kMeterTimerPeriodMs);
    // Every timer id alike: a tick, whose rows that changed are repainted without erasing.
    ServeTick();
    QWidget::timerEvent(pEvent);
}

QImage CLevelMeter::PaintPicture(int nWidth, int nHeight, qreal dDevicePixelRatio) {
    const uint32_t nLevel = m_nLevel;
    const uint32_t nPeak = m_nPeakHold;

    constexpr qreal kMaxSide = 1 << 15;
    if (nWidth <= 0 || nHeight <= 0 || !(dDevicePixelRatio > 0) ||
        nWidth * dDevicePixelRatio > kMaxSide || nHeight * dDevicePixelRatio > kMaxSide)
        return {};
    // The buffer of the previous picture is drawn over again when its size fits: every pixel is
    // drawn anew, and one still held elsewhere is copied first (the image is implicitly shared).
    const QSize size(qRound(nWidth * dDevicePixelRatio), qRound(nHeight * dDevicePixelRatio));
    if (m_picture.size() != size)
        m_picture = QImage(size, QImage::Format_RGB32);
    if (m_picture.isNull())
        return {};
    QImage& image = m_picture;
    image.fill(kBlack);

    ++g_nPaintCount;
    const bool bFrameShown = g_nPaintCount % kFrameCycle != 0;

    const SSegmentLayout layout(nHeight);
    if (layout.HasSegments()) {
        const int nLeft = kMargin;
        const int nRight = nWidth - kMargin;
        CPicture picture(image, dDevicePixelRatio);
        for (uint32_t i = 1; i <= kSegments; ++i) {
            const SBand& band = BandOf(i);
            const int nTop = layout.Top(i);
            const int nBottom = layout.Bottom(i);
            picture.Fill(nLeft, nTop, nRight, nBottom, nLevel >= i ? band.rgbLit : band.rgbUnlit);
            if (i == nPeak && bFrameShown) {
                picture.Frame(nLeft - kFrameOutset, nTop - kFrameOutset, nRight + kFrameOutset,
                              nBottom + kFrameOutset, band.rgbLit);
            }
        }
    }

    image.setDevicePixelRatio(dDevicePixelRatio);
    m_pictureState = Visible(SPictureState{size, dDevicePixelRatio, nLevel, nPeak, bFrameShown});
    return image;
}

CLevelMeter::SPictureState CLevelMeter::Visible(SPictureState state) noexcept {
    state.nLevel = std::min(state.nLevel, kSegments);
    state.bFrameShown = state.bFrameShown && state.nPeak >= 1 && state.nPeak <= kSegments;
    if (!state.bFrameShown)
        state.nPeak = 0;
    return state;
}

QRect CLevelMeter::UpdatePicture() {
    ++g_nPaintCount;
    const SPictureState old = m_shownState;
    const SPictureState now = Visible(SPictureState{old.size, old.dRatio, m_nLevel, m_nPeakHold,
                                                    g_nPaintCount % kFrameCycle != 0});
    const SSegmentLayout layout(height());
    if (!layout.HasSegments() || now == old)
        return {}; // the screen shows this picture already
    // The shown picture is drawn on where it changes, in place: it becomes the tick's picture,
    // and is the shown one again once the repaint has put it on the screen.
    std::swap(m_picture, m_shown);
    m_bShownValid = false;
    m_pictureState = now;
    const int nLeft = kMargin;
    const int nRight = width() - kMargin;
    CPicture picture(m_picture, now.dRatio);
    int nTop = height();
    int nBottom = 0;
    const auto Drawn = [&](int nRowsTop, int nRowsBottom) {
        nTop = std::min(nTop, nRowsTop);
        nBottom = std::max(nBottom, nRowsBottom);
    };
    const auto FrameOf = [&](uint32_t i, QRgb rgb) {
        picture.Frame(nLeft - kFrameOutset, layout.Top(i) - kFrameOutset, nRight + kFrameOutset,
                      layout.Bottom(i) + kFrameOutset, rgb);
        Drawn(layout.Top(i) - kFrameOutset, layout.Bottom(i) + kFrameOutset);
    };
    const bool bFrameMoves = old.bFrameShown != now.bFrameShown || old.nPeak != now.nPeak;
    // The frame lies in the black around its segment, so it goes first and comes back last.
    if (bFrameMoves && old.bFrameShown)
        FrameOf(old.nPeak, kBlack);
    for (uint32_t i = 1; i <= kSegments; ++i) {
        const bool bLit = now.nLevel >= i;
        if (bLit == (old.nLevel >= i))
            continue;
        const SBand& band = BandOf(i);
        picture.Fill(nLeft, layout.Top(i), nRight, layout.Bottom(i),
                     bLit ? band.rgbLit : band.rgbUnlit);
        Drawn(layout.Top(i), layout.Bottom(i));
    }
    if (bFrameMoves && now.bFrameShown)
        FrameOf(now.nPeak, BandOf(now.nPeak).rgbLit);
    // One row more on each side: the repainted area covers every device pixel drawn at any
    // device pixel ratio.
    return QRect(0, nTop - 1, width(), nBottom - nTop + 2).intersected(rect());
}
