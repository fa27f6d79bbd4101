/*
 * Asks every ordinary top-level window except the lock client's to close, and counts the windows
 * spared, asked and unable to be asked. The top-level windows come from the EWMH window manager's
 * client list when one is running. Otherwise they are the root's viewable children, each mapped to
 * the client window that holds WM_STATE. Normal windows not matching kClientName are then sent
 * _NET_CLOSE_WINDOW through the window manager, when it lists that atom as supported, or
 * WM_DELETE_WINDOW directly, when the window accepts it.
 */
#include "platform/process/ProcessTable.h"
#include "platform/x11/X11Property.h"

#include "WindowCloser.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <cstring>

namespace {

const QString kClientName = QStringLiteral("tollvane");

// Passes False for only_if_exists, so the atom is created when the server does not know it yet.
Atom atom(Display *display, const char *name) { return XInternAtom(display, name, False); }

} // namespace

WindowCloser::WindowCloser(Display *display)
    : m_display(display), m_root(DefaultRootWindow(display)),
      m_clientList(atom(display, "_NET_CLIENT_LIST")), m_supported(atom(display, "_NET_SUPPORTED")),
      m_supportingCheck(atom(display, "_NET_SUPPORTING_WM_CHECK")),
      m_closeWindow(atom(display, "_NET_CLOSE_WINDOW")),
      m_windowType(atom(display, "_NET_WM_WINDOW_TYPE")),
      m_typeNormal(atom(display, "_NET_WM_WINDOW_TYPE_NORMAL")),
      m_pid(atom(display, "_NET_WM_PID")), m_protocols(atom(display, "WM_PROTOCOLS")),
      m_deleteWindow(atom(display, "WM_DELETE_WINDOW")), m_wmState(atom(display, "WM_STATE"))
{
}

WindowCloser::Result WindowCloser::closeAll()
{
    Result result;
    bool fromWindowManager = false;
    const std::vector<Window> windows = topLevelWindows(&fromWindowManager);
    // The window manager is asked only when the list came from it and it advertises
    // _NET_CLOSE_WINDOW.
    const bool throughWindowManager = fromWindowManager && windowManagerSupports(m_closeWindow);
    for (Window window : windows) {
        if (!isNormal(window))
            continue;
        if (isLockClients(window)) {
            ++result.spared;
            continue;
        }
        if (throughWindowManager) {
            askWindowManager(window);
            ++result.asked;
        } else if (supportsDelete(window)) {
            sendDelete(window);
            ++result.asked;
        } else {
            ++result.unable;
        }
    }
    // Flushes the queued ClientMessages and waits until the server has handled them before the
    // counts are returned.
    XSync(m_display, False);
    return result;
}

std::vector<unsigned long> WindowCloser::cardinals(Window window, Atom property, Atom type)
{
    const X11Property read(m_display, window, property, type, 4096);
    if (!read.is(type, 32))
        return {};
    return {read.longs(), read.longs() + read.count()};
}

bool WindowCloser::hasProperty(Window window, Atom property)
{
    // Type 0 is AnyPropertyType and length 0 reads no data, so this only asks whether the property
    // is present.
    return X11Property(m_display, window, property, 0, 0).exists();
}

std::vector<Window> WindowCloser::topLevelWindows(bool *fromWindowManager)
{
    // An EWMH window manager names its check window on the root and on that window itself.
    const std::vector<unsigned long> check = cardinals(m_root, m_supportingCheck, XA_WINDOW);
    if (!check.empty()) {
        const std::vector<unsigned long> self
                = cardinals(check.front(), m_supportingCheck, XA_WINDOW);
        // A check property left behind names a window that no longer carries the same property, so
        // it fails this test.
        if (!self.empty() && self.front() == check.front() && hasProperty(m_root, m_clientList)) {
            *fromWindowManager = true;
            const std::vector<unsigned long> clients = cardinals(m_root, m_clientList, XA_WINDOW);
            return {clients.begin(), clients.end()};
        }
    }

    *fromWindowManager = false;
    std::vector<Window> windows;
    Window rootReturn = None;
    Window parent = None;
    Window *children = nullptr;
    unsigned int count = 0;
    // Without such a window manager, the root's children are filtered: unmapped, override-redirect
    // and input-only windows are skipped.
    if (!XQueryTree(m_display, m_root, &rootReturn, &parent, &children, &count))
        return windows;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(m_display, children[i], &attributes))
            continue;
        if (attributes.map_state != IsViewable || attributes.override_redirect
            || attributes.c_class != InputOutput)
            continue;
        windows.push_back(clientOf(children[i]));
    }
    if (children)
        XFree(children);
    return windows;
}

Window WindowCloser::clientOf(Window frame)
{
    // Under a window manager without EWMH the root's children are frames; the client window
    // inside is the one carrying WM_STATE. Without any window manager it is the window itself.
    const Window client = withState(frame);
    return client != None ? client : frame;
}

// A depth-first search: the first window carrying WM_STATE wins, and None comes back when no
// descendant has it.
Window WindowCloser::withState(Window window)
{
    if (hasProperty(window, m_wmState))
        return window;
    Window rootReturn = None;
    Window parent = None;
    Window *children = nullptr;
    unsigned int count = 0;
    Window found = None;
    if (XQueryTree(m_display, window, &rootReturn, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && found == None; ++i)
            found = withState(children[i]);
        if (children)
            XFree(children);
    }
    return found;
}

bool WindowCloser::windowManagerSupports(Atom feature)
{
    for (unsigned long supported : cardinals(m_root, m_supported, XA_ATOM)) {
        if (supported == feature)
            return true;
    }
    return false;
}

bool WindowCloser::isNormal(Window window)
{
    const std::vector<unsigned long> types = cardinals(window, m_windowType, XA_ATOM);
    if (types.empty())
        return true;
    // Types come in order of preference; the first standard one decides.
    for (unsigned long type : types) {
        if (type == m_typeNormal)
            return true;
        char *name = XGetAtomName(m_display, type);
        // 20 is the length of the _NET_WM_WINDOW_TYPE_ prefix.
        const bool standard = name && std::strncmp(name, "_NET_WM_WINDOW_TYPE_", 20) == 0;
        if (name)
            XFree(name);
        if (standard)
            return false;
    }
    return false;
}

bool WindowCloser::isLockClients(Window window)
{
    XClassHint hint = {};
    // Either the class or the instance name matching kClientName, in any case, is enough; the
    // strings from XGetClassHint are freed with XFree.
    if (XGetClassHint(m_display, window, &hint)) {
        const bool ours = (hint.res_class
                           && QString::fromLocal8Bit(hint.res_class)
                                           .compare(kClientName, Qt::CaseInsensitive)
                                   == 0)
                || (hint.res_name
                    && QString::fromLocal8Bit(hint.res_name)
                                    .compare(kClientName, Qt::CaseInsensitive)
                            == 0);
        if (hint.res_name)
            XFree(hint.res_name);
        if (hint.res_class)
            XFree(hint.res_class);
        if (ours)
            return true;
    }
    // Otherwise the window's _NET_WM_PID is looked up, and the process image name must equal
    // kClientName exactly.
    const std::vector<unsigned long> pid = cardinals(window, m_pid, XA_CARDINAL);
    return !pid.empty() && pid.front() > 0
            && ProcessTable::imageNameOf(pid_t(pid.front())) == kClientName;
}

bool WindowCloser::supportsDelete(Window window)
{
    Atom *protocols = nullptr;
    int count = 0;
    bool found = false;
    if (XGetWMProtocols(m_display, window, &protocols, &count)) {
        for (int i = 0; i < count; ++i)
            found = found || protocols[i] == m_deleteWindow;
        XFree(protocols);
    }
    return found;
}

void WindowCloser::askWindowManager(Window window)
{
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = m_closeWindow;
    event.xclient.format = 32;
    // data.l[0] is the timestamp and data.l[1] the source indication of the EWMH request.
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 2; // the request comes from a tool acting for the user
    // EWMH requests go to the root with substructure masks, so the window manager, which selects
    // redirect there, receives the request.
    XSendEvent(m_display, m_root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

void WindowCloser::sendDelete(Window window)
{
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = m_protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(m_deleteWindow);
    event.xclient.data.l[1] = CurrentTime;
    // NoEventMask sends the event to the client that created the window.
    XSendEvent(m_display, window, False, NoEventMask, &event);
}
