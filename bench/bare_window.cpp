// The baseline of the start-up benchmarks: a bare Qt Widgets full-screen window with a label
// and a line edit, nothing else. It prints its start-up milestones to stdout in ms since the
// launch: the runner passes its launch time (CLOCK_MONOTONIC ns) in BENCH_T0_NS; without it
// the kernel's process start time is used, which has only clock-tick resolution.
//
//   bare_window [--grab]   --grab: also grab keyboard and pointer on the root window right
//                          after show(), as the lock client does (without waiting for a paint)
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>

#include <X11/Xlib.h>
#include <xcb/xproto.h>

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

qint64 nowNs(clockid_t clock)
{
    timespec ts {};
    clock_gettime(clock, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The launch time on CLOCK_MONOTONIC.
qint64 launchNs()
{
    if (const char *given = std::getenv("BENCH_T0_NS"))
        return std::strtoll(given, nullptr, 10);
    // Field 22 of /proc/self/stat: start time in clock ticks since boot (CLOCK_BOOTTIME).
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return nowNs(CLOCK_MONOTONIC);
    const char *p = text.c_str() + close + 2; // field 3
    for (int field = 3; field < 22 && *p; ++field)
        p = std::strchr(p, ' ') + 1;
    const double startSeconds = std::strtod(p, nullptr) / double(sysconf(_SC_CLK_TCK));
    const qint64 sinceStart = nowNs(CLOCK_BOOTTIME) - qint64(startSeconds * 1e9);
    return nowNs(CLOCK_MONOTONIC) - sinceStart;
}

const qint64 t0 = launchNs();

void milestone(const char *what)
{
    std::printf("bare_window: %s %.3f ms\n", what, double(nowNs(CLOCK_MONOTONIC) - t0) / 1e6);
    std::fflush(stdout);
}

class BareWindow : public QWidget
{
public:
    BareWindow()
    {
        auto *layout = new QVBoxLayout(this);
        layout->addWidget(new QLabel(QStringLiteral("Bare window")));
        layout->addWidget(new QLineEdit);
        layout->addStretch();
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QWidget::paintEvent(event);
        if (!m_painted) {
            m_painted = true;
            milestone("first paint");
        }
    }

private:
    bool m_painted = false;
};

// MapNotify and the first Expose of our window, as the X server reports them.
class MapWatch : public QAbstractNativeEventFilter
{
public:
    xcb_window_t window = 0;

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        const int kind = event->response_type & 0x7f;
        if (kind == XCB_MAP_NOTIFY && !m_mapped
            && static_cast<const xcb_map_notify_event_t *>(message)->window == window) {
            m_mapped = true;
            milestone("mapped");
        } else if (kind == XCB_EXPOSE && !m_exposed
                   && static_cast<const xcb_expose_event_t *>(message)->window == window) {
            m_exposed = true;
            milestone("first expose");
        }
        return false;
    }

private:
    bool m_mapped = false;
    bool m_exposed = false;
};

} // namespace

int main(int argc, char *argv[])
{
    milestone("main");
    const bool grab = argc > 1 && std::strcmp(argv[1], "--grab") == 0;
    QApplication app(argc, argv);
    milestone("QApplication ready");

    BareWindow window;
    MapWatch watch;
    watch.window = static_cast<xcb_window_t>(window.winId());
    app.installNativeEventFilter(&watch);
    window.showFullScreen();
    milestone("show() returned");

    if (grab) {
        auto *x11 = app.nativeInterface<QNativeInterface::QX11Application>();
        Display *display = x11 ? x11->display() : nullptr;
        if (display) {
            const Window root = XDefaultRootWindow(display);
            const int keyboard
                    = XGrabKeyboard(display, root, True, GrabModeAsync, GrabModeAsync, CurrentTime);
            const int pointer = XGrabPointer(display, root, True, ButtonPressMask, GrabModeAsync,
                                             GrabModeAsync, None, None, CurrentTime);
            if (keyboard == GrabSuccess && pointer == GrabSuccess)
                milestone("keyboard and pointer held");
            else
                std::printf("bare_window: grab failed (%d, %d)\n", keyboard, pointer);
        }
    }
    return QApplication::exec();
}
