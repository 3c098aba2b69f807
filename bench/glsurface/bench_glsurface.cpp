// SPDX-License-Identifier: GPL-3.0-or-later
// Cost of presenting the picture by GL surface kind, with the renderer (gl2)
// drawing a 1920x1080 YUV 4:2:0 picture 300 times at 30 per second into a
// 720x405 picture area of a 1024x720 window that also holds a slider and a
// label updated with every picture (as the viewer does):
//   widget: QOpenGLWidget (every presentation composes the whole window);
//   window: QOpenGLWindow (partial-update blit) in the layout through
//           QWidget::createWindowContainer (a native surface of its own).
// Prints process CPU (user + system) per presented picture for each, and the
// ratio window / widget. No goal: it says which surface is cheaper here.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QOpenGLWidget>
#include <QOpenGLWindow>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <sys/resource.h>

#include <cstdio>
#include <functional>
#include <vector>

#include "gl2.h"
#include "glformat.h"

namespace {

constexpr int kW = 1920, kH = 1080, kFrames = 300;

double cpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// One picture per frame index: planes that change every frame.
struct Picture {
    std::vector<uint8_t> y, u, v;
    void fill(int n)
    {
        y.resize(size_t(kW) * kH);
        u.assign(size_t(kW / 2) * (kH / 2), uint8_t(90 + n % 40));
        v.assign(size_t(kW / 2) * (kH / 2), uint8_t(160 - n % 40));
        for (int r = 0; r < kH; ++r)
            for (int c = 0; c < kW; c += 8) y[size_t(r) * kW + c] = uint8_t(r + c + n * 3);
    }
    void draw(int vw, int vh)
    {
        uint8_t* planes[3] = {y.data(), u.data(), v.data()};
        int32_t strides[3] = {kW, kW / 2, kW / 2};
        gl2_set_view_size(vw, vh);
        gl2_set_viewport(0, 0, vw, vh, 0);
        gl2_set_frame(kW, kH, 0, planes, strides);
        gl2_render();
    }
};

struct Result {
    int presented = 0;
    double cpu = 0;
};

class SurfaceWidget : public QOpenGLWidget {
public:
    Picture* pic = nullptr;
    void initializeGL() override { gl2_init(width(), height(), 0); }
    void paintGL() override { pic->draw(width(), height()); }
};

class SurfaceWindow : public QOpenGLWindow {
public:
    Picture* pic = nullptr;
    SurfaceWindow() : QOpenGLWindow(QOpenGLWindow::NoPartialUpdate) {}
    void initializeGL() override { gl2_init(width(), height(), 0); }
    void paintGL() override { pic->draw(width(), height()); }
};

Result runOnce(bool native, Picture& pic)
{
    Result res;
    QWidget top;
    top.resize(1024, 720);
    auto* lay = new QVBoxLayout(&top);
    auto* label = new QLabel(&top);
    auto* slider = new QSlider(Qt::Horizontal, &top);
    slider->setRange(0, kFrames);
    QWidget* area = nullptr;
    SurfaceWidget* sw = nullptr;
    SurfaceWindow* win = nullptr;
    if (native) {
        win = new SurfaceWindow;
        win->pic = &pic;
        area = QWidget::createWindowContainer(win, &top);
        QObject::connect(win, &QOpenGLWindow::frameSwapped, [&] { ++res.presented; });
    } else {
        sw = new SurfaceWidget;
        sw->pic = &pic;
        area = sw;
        QObject::connect(sw, &QOpenGLWidget::frameSwapped, [&] { ++res.presented; });
    }
    area->setFixedSize(720, 405);
    lay->addWidget(area);
    lay->addWidget(slider);
    lay->addWidget(label);
    top.show();
    QEventLoop settle;
    QTimer::singleShot(500, &settle, &QEventLoop::quit);
    settle.exec();
    res.presented = 0;
    int n = 0;
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    const double cpu0 = cpuMs();
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (n == kFrames) {
            loop.quit();
            return;
        }
        pic.fill(n);
        slider->setValue(n);
        label->setText(QString("00:00:%1").arg(n / 30, 2, 10, QChar('0')));
        if (native) win->update();
        else sw->update();
        ++n;
    });
    tick.start(33);
    loop.exec();
    QEventLoop tail;
    QTimer::singleShot(100, &tail, &QEventLoop::quit);
    tail.exec();
    res.cpu = cpuMs() - cpu0;
    gl2_term();
    return res;
}

}  // namespace

int main(int argc, char** argv)
{
    platform::gl_prepare_application();
    QApplication app(argc, argv);
    Picture pic;
    pic.fill(0);
    const Result w = runOnce(false, pic);
    const Result n = runOnce(true, pic);
    const double wPer = w.presented ? w.cpu / w.presented : 0, nPer = n.presented ? n.cpu / n.presented : 0;
    std::printf("glsurface widget (QOpenGLWidget): %d presentations, %.2f ms CPU each (picture fill included)\n",
                w.presented, wPer);
    std::printf("glsurface window (QOpenGLWindow in a container): %d presentations, %.2f ms CPU each\n", n.presented,
                nPer);
    std::printf("glsurface window_vs_widget_cpu_ratio %.2f\n", wPer > 0 ? nPer / wPer : 0);
    return 0;
}
