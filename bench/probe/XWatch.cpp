/*
 * Watches the X server for the top-level windows of a given process and for grabs, so a probe can
 * tell when a locker's windows come and go. The constructor subscribes to structure events on the
 * root; wait drains them, recording each new child of the root with an unknown owner and dropping
 * destroyed ones. windowsOf later finds owners on demand, from _NET_WM_PID or, failing that, from
 * the X-Resource extension over a second, xcb connection. Grab state is tested by trying to grab
 * with a hidden window, and coveredBy looks for a viewable full-screen window of a given class.
 */
#include "XWatch.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <xcb/res.h>

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace bench {

// Monotonic nanoseconds: 12 s and 5 ns gives 12000000005.
int64_t nowNs()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

namespace {

// Windows of the program under test come and go while we look at them.
int ignoreErrors(Display *, XErrorEvent *) { return 0; }

} // namespace

XWatch::XWatch()
{
    m_display = XOpenDisplay(nullptr);
    if (!m_display)
        throw std::runtime_error("cannot open the X display (is DISPLAY set?)");
    // A window that vanishes between an event and a query only makes that query fail, instead of
    // going to Xlib's default handler, which exits.
    XSetErrorHandler(ignoreErrors);
    m_root = XDefaultRootWindow(m_display);
    // The root size is read once; a later screen resize is not seen.
    m_rootWidth = XDisplayWidth(m_display, XDefaultScreen(m_display));
    m_rootHeight = XDisplayHeight(m_display, XDefaultScreen(m_display));
    m_wmPid = XInternAtom(m_display, "_NET_WM_PID", False);
    XSetWindowAttributes attributes {};
    attributes.override_redirect = True;
    // An unmapped 1x1 input-only window off screen, used only as the target of trial grabs.
    m_probe = XCreateWindow(m_display, m_root, -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                            CopyFromParent, CWOverrideRedirect, &attributes);
    // SubstructureNotify on the root reports creation, destruction, mapping, reparenting and
    // configuration of the root's children.
    XSelectInput(m_display, m_root, SubstructureNotifyMask);
    // XSync makes the selection take effect before the caller starts anything whose windows must
    // be seen.
    XSync(m_display, False);
}

XWatch::~XWatch()
{
    // The xcb connection exists only once clientPidOf has run.
    if (m_resConnection)
        xcb_disconnect(m_resConnection);
    XDestroyWindow(m_display, m_probe);
    XCloseDisplay(m_display);
}

bool XWatch::wait(int timeoutMs)
{
    // Events already in Xlib's queue are handled at once; only with an empty queue does the call
    // wait on the socket, up to timeoutMs.
    if (XQLength(m_display) == 0) {
        pollfd fd {ConnectionNumber(m_display), POLLIN, 0};
        poll(&fd, 1, timeoutMs);
    }
    bool changed = false;
    // XPending also reads what has arrived on the socket, so all pending events are drained; the
    // result says whether any could change what windowsOf reports.
    while (XPending(m_display)) {
        XEvent event;
        XNextEvent(m_display, &event);
        switch (event.type) {
        case CreateNotify:
            // A new client may get the id of a window of one that died: forget its owner.
            if (event.xcreatewindow.parent == m_root)
                m_created[event.xcreatewindow.window] = 0;
            changed = true;
            break;
        case DestroyNotify:
            // A destroyed id leaves the map, so a recycled id is looked up anew.
            m_created.erase(event.xdestroywindow.window);
            changed = true;
            break;
        case MapNotify:
        case UnmapNotify:
        case ReparentNotify:
        case ConfigureNotify:
            changed = true;
            break;
        default:
            break;
        }
    }
    return changed;
}

pid_t XWatch::pidOf(Window window)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    pid_t pid = 0;
    // One 32-bit item is asked for; Xlib returns format-32 data as longs, hence the read through
    // unsigned long.
    if (XGetWindowProperty(m_display, window, m_wmPid, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data)
                == Success
        && data && format == 32 && count == 1)
        pid = pid_t(*reinterpret_cast<unsigned long *>(data));
    if (data)
        XFree(data);
    // 0 means no usable property; then the server itself is asked.
    if (pid == 0)
        pid = clientPidOf(window);
    return pid;
}

pid_t XWatch::clientPidOf(Window window)
{
    // Lockers that set no _NET_WM_PID: the server knows the pid of each local client.
    if (!m_resConnection) {
        // Opened on first use and kept for the life of the watcher.
        m_resConnection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_resConnection))
            return 0;
    }
    xcb_connection_t *connection = m_resConnection;
    // Only the pid is asked for, so every value in the answer is one.
    const xcb_res_client_id_spec_t asked {uint32_t(window), XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    xcb_res_query_client_ids_reply_t *reply = xcb_res_query_client_ids_reply(
            connection, xcb_res_query_client_ids(connection, 1, &asked), nullptr);
    pid_t pid = 0;
    if (reply) {
        for (auto ids = xcb_res_query_client_ids_ids_iterator(reply); ids.rem;
             xcb_res_client_id_value_next(&ids)) {
            // A value one 32-bit item long is a pid; the last such value wins.
            if (xcb_res_client_id_value_value_length(ids.data) == 1)
                pid = pid_t(*xcb_res_client_id_value_value(ids.data));
        }
        // xcb replies are malloc'd, so they are freed with free.
        std::free(reply);
    }
    return pid;
}

std::vector<TopLevel> XWatch::windowsOf(pid_t pid)
{
    std::vector<TopLevel> windows;
    // The owner is cached by reference in m_created, so each window is asked once it has one; a
    // window still without an owner is asked again on the next call.
    for (auto &[id, owner] : m_created) {
        if (owner == 0)
            owner = pidOf(id); // set by the toolkit right after creating the window
        if (owner != pid)
            continue;
        XWindowAttributes attributes;
        // A window destroyed since its CreateNotify fails here and is skipped.
        if (!XGetWindowAttributes(m_display, id, &attributes))
            continue;
        // IsViewable only when the window and all its ancestors are mapped.
        windows.push_back(
                {id, attributes.map_state == IsViewable, attributes.width, attributes.height});
    }
    return windows;
}

bool XWatch::keyboardGrabbed()
{
    const int status
            = XGrabKeyboard(m_display, m_probe, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (status == GrabSuccess) // cannot happen for an unmapped window; never keep it
        XUngrabKeyboard(m_display, CurrentTime);
    // Another client's grab gives AlreadyGrabbed, a frozen device GrabFrozen; both count as
    // grabbed, any other status as free.
    return status == AlreadyGrabbed || status == GrabFrozen;
}

bool XWatch::pointerGrabbed()
{
    const int status = XGrabPointer(m_display, m_probe, False, 0, GrabModeAsync, GrabModeAsync,
                                    None, None, CurrentTime);
    // The same test as for the keyboard.
    if (status == GrabSuccess)
        XUngrabPointer(m_display, CurrentTime);
    return status == AlreadyGrabbed || status == GrabFrozen;
}

bool XWatch::exists(Window window)
{
    XWindowAttributes attributes;
    return XGetWindowAttributes(m_display, window, &attributes) != 0;
}

bool XWatch::coversScreen(Window window, const char *windowClass)
{
    XWindowAttributes attributes;
    // It must be viewable and at least the root's size before its class is fetched.
    if (!XGetWindowAttributes(m_display, window, &attributes) || attributes.map_state != IsViewable
        || attributes.width < m_rootWidth || attributes.height < m_rootHeight)
        return false;
    XClassHint hint {};
    if (!XGetClassHint(m_display, window, &hint))
        return false;
    // Only the class part of WM_CLASS is compared, exactly.
    const bool match = hint.res_class && std::strcmp(hint.res_class, windowClass) == 0;
    XFree(hint.res_name);
    XFree(hint.res_class);
    return match;
}

bool XWatch::coveredBy(const char *windowClass)
{
    // The root's children, top first (an override-redirect cover is one), then the window
    // manager's clients (a managed window sits inside a frame).
    std::vector<Window> windows;
    Window rootReturn = 0, parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(m_display, m_root, &rootReturn, &parent, &children, &count)) {
        windows.assign(children, children + count);
        // XQueryTree lists children bottom to top, so reversing puts the topmost first.
        std::reverse(windows.begin(), windows.end());
        XFree(children);
    }
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *data = nullptr;
    // Up to 1024 ids, returned as longs like any 32-bit property.
    if (XGetWindowProperty(m_display, m_root, XInternAtom(m_display, "_NET_CLIENT_LIST", False), 0,
                           1024, False, XA_WINDOW, &type, &format, &items, &after, &data)
                == Success
        && data) {
        const auto *clients = reinterpret_cast<const unsigned long *>(data);
        windows.insert(windows.end(), clients, clients + items);
    }
    if (data)
        XFree(data);
    // True as soon as one listed window passes coversScreen; a window listed twice is checked
    // twice.
    return std::any_of(windows.begin(), windows.end(),
                       [&](Window window) { return coversScreen(window, windowClass); });
}

std::vector<long> XWatch::rootProperty(const char *name)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    std::vector<long> values;
    // At most 16 32-bit values of any type; another format or a missing property gives an empty
    // vector.
    if (XGetWindowProperty(m_display, m_root, XInternAtom(m_display, name, False), 0, 16, False,
                           AnyPropertyType, &type, &format, &count, &after, &data)
                == Success
        && data && format == 32) {
        const auto *items = reinterpret_cast<const long *>(data);
        values.assign(items, items + count);
    }
    if (data)
        XFree(data);
    return values;
}

bool XWatch::rootPosition(Window window, int &x, int &y)
{
    Window child = 0;
    // The window's origin in root coordinates; the child it lands in is not used. False when the
    // two windows are on different screens.
    return XTranslateCoordinates(m_display, window, m_root, 0, 0, &x, &y, &child);
}

} // namespace bench
