/*
 * At construction, creates one black override-redirect window the full size of each screen other
 * than the default one. cover() adds SubstructureNotifyMask to each of those roots, keeping this
 * client's earlier mask, and maps each cover raised. uncover() puts the earlier mask back and
 * unmaps the covers. The owner passes the root of map and restack events to restackOn(), which
 * raises the matching cover again. The destructor uncovers and then destroys the windows.
 */
#include "X11OtherScreens.h"

#include "common/Logging.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

X11OtherScreens::X11OtherScreens(Display *display) : m_display(display)
{
    const int lockScreen = DefaultScreen(display);
    for (int screen = 0; screen < ScreenCount(display); ++screen) {
        if (screen == lockScreen)
            continue;
        const Window root = RootWindow(display, screen);
        XSetWindowAttributes attributes {};
        // Override-redirect keeps the window manager from framing, moving or resizing the cover.
        attributes.override_redirect = True;
        attributes.background_pixel = BlackPixel(display, screen);
        const Window window = XCreateWindow(
                display, root, 0, 0, unsigned(DisplayWidth(display, screen)),
                unsigned(DisplayHeight(display, screen)), 0, CopyFromParent, InputOutput,
                CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
        // Like the lock window's, so that tools that spare the lock spare the covers too.
        XClassHint hint {const_cast<char *>("tollvane"), const_cast<char *>("tollvane")};
        XSetClassHint(display, window, &hint);
        XStoreName(display, window, "tollvane screen cover");
        // maskBefore stays 0 until cover() reads it.
        m_covers.append({root, window, 0});
    }
    if (!m_covers.isEmpty())
        qCInfo(lcPlatform) << "The display has" << ScreenCount(display)
                           << "screens; the others are covered while the lock stands";
}

X11OtherScreens::~X11OtherScreens()
{
    // The root masks are restored before the windows are destroyed.
    uncover();
    for (const Cover &cover : std::as_const(m_covers))
        XDestroyWindow(m_display, cover.window);
    XFlush(m_display);
}

void X11OtherScreens::cover()
{
    if (m_covering || m_covers.isEmpty())
        return;
    m_covering = true;
    for (Cover &cover : m_covers) {
        XWindowAttributes attributes;
        // your_event_mask is this connection's selection on that root. If it cannot be read, 0 is
        // kept, and uncover() then selects nothing there.
        cover.maskBefore = XGetWindowAttributes(m_display, cover.root, &attributes)
                ? attributes.your_event_mask
                : 0;
        // XSelectInput replaces this client's whole mask on the window, so the earlier bits are
        // passed along with the new one.
        XSelectInput(m_display, cover.root, cover.maskBefore | SubstructureNotifyMask);
        XMapRaised(m_display, cover.window);
    }
    XFlush(m_display);
}

void X11OtherScreens::uncover()
{
    if (!m_covering)
        return;
    m_covering = false;
    for (const Cover &cover : std::as_const(m_covers)) {
        XSelectInput(m_display, cover.root, cover.maskBefore);
        XUnmapWindow(m_display, cover.window);
    }
    XFlush(m_display);
}

bool X11OtherScreens::restackOn(XWindow root)
{
    for (const Cover &cover : std::as_const(m_covers)) {
        if (cover.root != root)
            continue;
        // When not covering, the root is still reported as another screen's, but nothing is
        // raised.
        if (m_covering) {
            XRaiseWindow(m_display, cover.window);
            XFlush(m_display);
        }
        return true;
    }
    return false;
}
