// The least that four repaints a second of a meter-sized widget cost: a window holding one
// 25 x 188 widget that a 250 ms timer repaints with one solid fill, and nothing else (no sound,
// no analysis, no off-screen picture). scripts/measure-idle-cpu runs it beside the recorder and
// arecord, so the recorder's idle figure can be read against what the toolkit itself takes.
// Started with the argument "still", the timer runs but nothing is repainted.

#include <QApplication>
#include <QPainter>
#include <QWidget>

#include <cstring>

namespace {

constexpr int kPeriodMs = 250;

class CFloorWidget : public QWidget {
public:
    explicit CFloorWidget(bool bRepaint, QWidget* pParent)
        : QWidget(pParent), m_bRepaint(bRepaint) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_NoSystemBackground);
        startTimer(kPeriodMs);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::green);
    }
    void timerEvent(QTimerEvent*) override {
        if (m_bRepaint)
            update();
    }

private:
    bool m_bRepaint;
};

} // namespace

int main(int argc, char** argv) {
    const bool bRepaint = !(argc > 1 && std::strcmp(argv[1], "still") == 0);
    // The same display connection as the recorder's (see app/main.cpp).
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
        qputenv("QT_XCB_NO_MITSHM", "1");
    int nArgs = 1;
    QApplication app(nArgs, argv);
    QWidget window;
    window.resize(320, 240);
    auto* pMeter = new CFloorWidget(bRepaint, &window);
    pMeter->setGeometry(20, 20, 25, 188);
    window.show();
    return app.exec();
}
