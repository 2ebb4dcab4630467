#pragma once

// The window side of the level meter: a vertical bar of 20 segments (15 green, 3 yellow, 2 red
// from the bottom up) lit up to the current level, with a thin frame around the held peak's
// segment that blinks off for one paint in eight. A 250 ms timer, started at the first paint,
// drives the repaints; every tick builds the whole picture off screen and copies the rows in
// which it differs from what the screen shows to the widget in one step, without erasing
// first, so the meter never flickers (on X11 straight into the window's image and on to the
// display, without a paint event; elsewhere by a repaint of those rows). A tick whose picture the
// screen shows already sends nothing to the display (it still counts as a paint, so the frame
// blinks at the same pace). Paints of other origin (shown, uncovered, resized) draw a picture of
// their own.
//
// The timer's phase follows the blocks: a tick that falls due within half a period of a block's
// arrival is served in the wake-up that the block brought, and the timer is then set to fire a
// little after the next block is due, so that while blocks come the thread wakes once per block
// and the timer never fires; when they stop, the timer alone paces the paints again. While the
// meter is hidden, its window minimised or not exposed, no timer runs and nothing is painted;
// the next paint after it is shown again starts the timer and shows the state of that moment.
//
// Painting only reads m_nLevel and m_nPeakHold; the analysis half (CLevelAnalysis) writes them.
// Everything runs on the user-interface thread.

#include "meter/LevelAnalysis.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <cstdint>

class QHideEvent;
class QPaintEvent;
class QShowEvent;
class QTimerEvent;
class QWindow;

// Paints that drew a picture, over the whole program; the held-peak frame is left out of every
// paint that brings it to a multiple of 8. Wraps at 2^32 without disturbing that test.
extern uint32_t g_nPaintCount;

// The meter's repaint timer: m_nTimerId holds this id while the timer runs and 0 while none
// does. Qt numbers its timers itself; the meter keeps Qt's number to itself.
constexpr int METER_TIMER_ID = 322;
constexpr int kMeterTimerPeriodMs = 250;
// A block that arrives when the next tick is due within this serves the tick (half a period:
// while blocks come, every tick has exactly one block that near).
constexpr int kMeterTickNearMs = kMeterTimerPeriodMs / 2;
// How long after a block the timer waits for the next one beyond a period, so that a block a
// little late still serves its tick.
constexpr int kMeterTickLateMs = 50;

class CLevelMeter : public QWidget, public CLevelAnalysis {
    Q_OBJECT

public:
    explicit CLevelMeter(QWidget* pParent = nullptr);
    ~CLevelMeter() override = default;

    // Takes the place of the dialog's placeholder control: its parent, geometry, size policy,
    // layout slot, stacking and tab position, and visibility. The placeholder is hidden, not
    // deleted, so whatever finds it by name or id still finds a valid widget. Returns false
    // only for a null or self placeholder.
    bool SubclassDlgItem(QWidget* pControl);

    // Stops the repaint timer when m_nTimerId is not 0 (and clears m_nTimerId, so that a meter
    // shown again restarts it at its next paint), then closes the meter's window. Returns
    // whether the window closed.
    bool DestroyWindow();

    // A block has just been analysed: serves the tick here when it is due within
    // kMeterTickNearMs, and sets the timer to the block's phase.
    void BlockArrived();
    // The analysis' Reset Peak; the next paint, within one period, shows it.
    void ResetPeak() noexcept;

    // The picture of one paint for a client area of nWidth x nHeight logical pixels, drawn at
    // dDevicePixelRatio device pixels per logical pixel, exactly as a paint draws it: it
    // advances g_nPaintCount and blinks the frame alike. It does not start the timer. A null
    // image (empty client area, no memory) means nothing was drawn and the count is unchanged.
    QImage RenderForTest(int nWidth, int nHeight, qreal dDevicePixelRatio = 1.0);

    // Whether anybody can see a paint: shown, not minimised, its window exposed.
    bool IsSeen() const;

signals:
    // Shown, hidden, or its window exposed or taken off the screen: IsSeen may have changed.
    void SeenChanged();

protected:
    void paintEvent(QPaintEvent* pEvent) override;
    void timerEvent(QTimerEvent* pEvent) override;
    void showEvent(QShowEvent* pEvent) override;
    void hideEvent(QHideEvent* pEvent) override;
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

public:
    uint32_t m_nTimerId = 0; // METER_TIMER_ID while the repaint timer runs, 0 while none does

private:
    QImage PaintPicture(int nWidth, int nHeight, qreal dDevicePixelRatio);
    // Replaces the running timer (if any) by one of nIntervalMs.
    void StartRepaintTimer(int nIntervalMs);
    void StopRepaintTimer();
    void ServeTick();
    void WatchWindow();

    int m_nQtTimerId = 0;       // Qt's own id of the running repaint timer; 0 while none runs
    int m_nTimerIntervalMs = 0; // the running timer's interval
    QElapsedTimer m_sinceTimerStart;
    QElapsedTimer m_sinceTick;   // since the last paint or the last repaint asked for
    bool m_bHidden = false;      // hidden (a minimised window's widgets are hidden too)
    QPointer<QWindow> m_pWindow; // the top-level window whose exposure is watched
    // What a picture shows: it is drawn from these alone.
    struct SPictureState {
        QSize size; // device pixels
        qreal dRatio = 0;
        uint32_t nLevel = 0;
        uint32_t nPeak = 0;
        bool bFrameShown = false;
        bool operator==(const SPictureState&) const = default;
    };
    // The state told apart only where the pictures differ: a level beyond the top lights every
    // segment, and there is no frame without a peak segment to put it around.
    static SPictureState Visible(SPictureState state) noexcept;
    // The tick's picture drawn from the one the screen shows, only where it differs: the
    // segments whose lit state changed and the peak's frame where it went or came. Returns the
    // rows drawn (logical pixels, the meter's whole width); empty when nothing changed. Only
    // while the screen is known to show m_shown at the meter's present size.
    QRect UpdatePicture();
    // Puts the tick's picture's rows (logical pixels) straight into the window's backing store
    // and sends them to the display, without a paint; false where that cannot be done as a
    // paint would (the caller then repaints them).
    bool ShowRowsInWindow(const QRect& rows);
    // The screen shows m_picture over the whole meter now: it becomes the shown picture.
    void ShownWhole() noexcept;

    QImage m_picture; // the picture drawn last
    SPictureState m_pictureState;
    QImage m_shown; // the picture the screen shows, when m_bShownValid
    SPictureState m_shownState;
    bool m_bShownValid = false;  // the last paint left the whole meter showing m_shown
    bool m_bTickPicture = false; // a tick's repaint is running: it draws m_picture as it is
};
