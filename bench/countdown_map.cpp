// Part of the login floor: how long a bare Qt window of the countdown's size takes from
// show() to mapped in a running application (openbox manages it as it manages ours). The
// login benchmark adds this to a bare QODBC connect + query.
//
//   countdown_map [RUNS]   prints "countdown_map: median X ms" over RUNS windows (default 20)
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <xcb/xproto.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

class MapWatch : public QAbstractNativeEventFilter
{
public:
    xcb_window_t window = 0;
    QEventLoop *loop = nullptr;

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type != "xcb_generic_event_t" || loop == nullptr)
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY
            && static_cast<const xcb_map_notify_event_t *>(message)->window == window)
            loop->quit();
        return false;
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    MapWatch watch;
    app.installNativeEventFilter(&watch);
    std::vector<double> samples;
    for (int i = 0; i < runs + 2; ++i) {
        QWidget window(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        window.setFixedSize(229, 57);
        watch.window = static_cast<xcb_window_t>(window.winId());
        QEventLoop loop;
        watch.loop = &loop;
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        QElapsedTimer clock;
        clock.start();
        window.show();
        loop.exec();
        watch.loop = nullptr;
        if (i >= 2) // the first two warm the caches
            samples.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::sort(samples.begin(), samples.end());
    std::printf("countdown_map: median %.3f ms\n", samples[samples.size() / 2]);
    return 0;
}
