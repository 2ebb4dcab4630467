#pragma once

// The window side of the level meter: a vertical bar of 20 segments (15 green, 3 yellow, 2 red
// from the bottom up) lit up to the current level, with a thin frame around the held peak's
// segment that blinks off for one paint in eight. A 250 ms timer, started at the first paint,
// drives the repaints; every paint builds the whole picture off screen and copies it to the
// widget in one step, without erasing first, so the meter never flickers.
//
// Painting only reads m_nLevel and m_nPeakHold; the analysis half (CLevelAnalysis) writes them.
// Everything runs on the user-interface thread.

#include "meter/LevelAnalysis.h"

#include <QImage>
#include <QWidget>

#include <cstdint>

class QPaintEvent;
class QTimerEvent;

// Paints that drew a picture, over the whole program; the held-peak frame is left out of every
// paint that brings it to a multiple of 8. Wraps at 2^32 without disturbing that test.
extern uint32_t g_nPaintCount;

// The meter's repaint timer: m_nTimerId holds this id while the timer runs and 0 while none
// does. Qt numbers its timers itself; the meter keeps Qt's number to itself.
constexpr int METER_TIMER_ID = 322;
constexpr int kMeterTimerPeriodMs = 250;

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

    // The picture of one paint for a client area of nWidth x nHeight logical pixels, drawn at
    // dDevicePixelRatio device pixels per logical pixel, exactly as a paint draws it: it
    // advances g_nPaintCount and blinks the frame alike. It does not start the timer. A null
    // image (empty client area, no memory) means nothing was drawn and the count is unchanged.
    QImage RenderForTest(int nWidth, int nHeight, qreal dDevicePixelRatio = 1.0);

protected:
    void paintEvent(QPaintEvent* pEvent) override;
    void timerEvent(QTimerEvent* pEvent) override;

public:
    uint32_t m_nTimerId = 0; // METER_TIMER_ID while the repaint timer runs, 0 while none does

private:
    QImage PaintPicture(int nWidth, int nHeight, qreal dDevicePixelRatio);

    int m_nQtTimerId = 0; // Qt's own id of the running repaint timer; 0 while none runs
};
