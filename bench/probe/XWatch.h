#pragma once
// What another client's windows and grabs look like from outside, through a plain Xlib
// connection of our own: the benchmarks measure every program under test the same way.

#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <vector>

namespace bench {

// CLOCK_MONOTONIC in nanoseconds; the same clock as std::chrono::steady_clock and QElapsedTimer.
int64_t nowNs();

struct TopLevel
{
    Window id = 0;
    bool viewable = false;
    int width = 0;
    int height = 0;
};

class XWatch
{
public:
    // Connects to $DISPLAY and starts watching the root window; throws std::runtime_error.
    XWatch();
    ~XWatch();
    XWatch(const XWatch &) = delete;
    XWatch &operator=(const XWatch &) = delete;

    // Waits up to timeoutMs for an event; returns true when something that may change which
    // windows are viewable happened (a root child created, mapped, unmapped, reparented...).
    bool wait(int timeoutMs);

    // The windows created since the watch began whose _NET_WM_PID is pid, or, without that
    // property, whose X client is the process pid.
    std::vector<TopLevel> windowsOf(pid_t pid);

    // True when a client holds an active grab. Asked with an unmapped window of ours, so the
    // server answers AlreadyGrabbed or GrabNotViewable and never gives us the grab.
    bool keyboardGrabbed();
    bool pointerGrabbed();

    // True while the window exists.
    bool exists(Window window);
    // True when a viewable window of this WM_CLASS class covers the whole screen (a root child
    // or a client of the window manager).
    bool coveredBy(const char *windowClass);
    // A 32-bit property of the root window (empty when absent).
    std::vector<long> rootProperty(const char *name);

    // Position of a window's origin on the root window.
    bool rootPosition(Window window, int &x, int &y);

    int rootWidth() const { return m_rootWidth; }
    int rootHeight() const { return m_rootHeight; }

private:
    pid_t pidOf(Window window);
    pid_t clientPidOf(Window window);
    bool coversScreen(Window window, const char *windowClass);

    Display *m_display = nullptr;
    Window m_root = 0;
    Window m_probe = 0;
    Atom m_wmPid = 0;
    int m_rootWidth = 0;
    int m_rootHeight = 0;
    std::map<Window, pid_t> m_created; // 0: pid not known yet
    xcb_connection_t *m_resConnection = nullptr; // asks the server for a client's pid
};

} // namespace bench
