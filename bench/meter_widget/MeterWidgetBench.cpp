// One paint of the dialog's 25 x 188 meter beside a plain black fill of an image of the same
// size, both in this run. A paint creates its off-screen image, fills it black and then fills
// 20 segments and a frame into it, so the plain fill of a new image is the yardstick; and one
// tick of the shown meter (the rows that changed repainted) beside a whole repaint of it.

#include "meter/LevelMeter.h"

#include <QApplication>
#include <QImage>
#include <QTimerEvent>
#include <QWidget>
#include <benchmark/benchmark.h>

namespace {

constexpr int kWidth = 25;
constexpr int kHeight = 188;

void BM_FillNewImage(benchmark::State& state) {
    for (auto _ : state) {
        QImage image(kWidth, kHeight, QImage::Format_RGB32);
        image.fill(qRgb(0, 0, 0));
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_FillNewImage);

// The picture of one paint: new image, black, 20 segments, the held-peak frame.
void BM_RenderMeter(benchmark::State& state) {
    QWidget dialog;
    CLevelMeter meter(&dialog);
    meter.m_nLevel = 15;
    meter.m_nPeakHold = 15;
    for (auto _ : state) {
        QImage image = meter.RenderForTest(kWidth, kHeight);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_RenderMeter);

// The dialog's meter shown in a window, at a level and held peak, with its first paint done.
class CShownMeter {
public:
    CShownMeter(uint32_t nLevel, uint32_t nPeak) : m_pMeter(new CLevelMeter(&m_dialog)) {
        m_dialog.resize(60, 220);
        m_pMeter->setGeometry(10, 10, kWidth, kHeight);
        m_pMeter->m_nLevel = nLevel;
        m_pMeter->m_nPeakHold = nPeak;
        m_dialog.show();
        QCoreApplication::processEvents();
    }
    CLevelMeter& Meter() { return *m_pMeter; }

private:
    QWidget m_dialog;
    CLevelMeter* m_pMeter; // owned by m_dialog
};

// A whole paint of the shown widget into its window's backing store: the picture plus the one
// copy to the widget and Qt's paint-event dispatch.
void BM_RepaintShownMeter(benchmark::State& state) {
    CShownMeter shown(15, 15);
    for (auto _ : state)
        shown.Meter().repaint();
    benchmark::DoNotOptimize(g_nPaintCount);
}
BENCHMARK(BM_RepaintShownMeter);

// One tick of the shown meter, against the whole repaint above: the segments and the frame that
// changed drawn on the shown picture, and the repaint of their rows. Arg 1: the level moves by
// three segments at every tick (music); arg 0: it stays (a steady hum: only the frame's blink
// has rows to draw and repaint).
void BM_TickShownMeter(benchmark::State& state) {
    CShownMeter shown(12, 15);
    CLevelMeter& meter = shown.Meter();
    const bool bMoving = state.range(0) != 0;
    QTimerEvent tick(METER_TIMER_ID);
    for (auto _ : state) {
        if (bMoving)
            meter.m_nLevel = meter.m_nLevel == 12 ? 9 : 12;
        QCoreApplication::sendEvent(&meter, &tick);
    }
    benchmark::DoNotOptimize(g_nPaintCount);
}
BENCHMARK(BM_TickShownMeter)->Arg(1)->Arg(0);

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
