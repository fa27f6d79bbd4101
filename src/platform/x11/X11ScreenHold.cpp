#include "X11ScreenHold.h"

#include "X11ServerKeys.h"
#include "common/Logging.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <xcb/xproto.h>

namespace {

constexpr int kRetryFastMs = 50;
constexpr int kRetryFastCount = 20; // about a second
constexpr int kRetrySlowMs = 1000; // then keep trying, quietly
constexpr int kRemapDelayMs = 20; // let the window manager finish withdrawing it first
constexpr int kRemapMaxAttempts = 50;
constexpr int kMapCheckMs = 1000; // after engage: the window shown has been mapped by then
constexpr int kSettleMs = 10;
constexpr int kRestackBurstLimit = 20; // per second
constexpr int kRestackBackoffMs = 250;
constexpr int kRestackCheckMs = 100;
constexpr int kSettleMaxAttempts = 100;
constexpr int kFollowCheckMs = 20; // a grown desktop is covered again within a few of these
constexpr int kFollowMaxChecks = 100;
constexpr long kPointerEvents = ButtonPressMask | ButtonReleaseMask | PointerMotionMask
        | EnterWindowMask | LeaveWindowMask;

const char *grabStatusText(int status)
{
    switch (status) {
    case GrabSuccess:
        return "held";
    case AlreadyGrabbed:
        return "another client holds it";
    case GrabInvalidTime:
        return "invalid time";
    case GrabNotViewable:
        return "window not viewable";
    case GrabFrozen:
        return "frozen by another grab";
    default:
        return "unknown answer";
    }
}

} // namespace

X11ScreenHold::X11ScreenHold(X11ServerKeys &serverKeys, QObject *parent)
    : QObject(parent), m_serverKeys(serverKeys)
{
    if (auto *x11
        = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr)
        m_display = x11->display();
    if (!m_display) {
        qCCritical(lcPlatform) << "Not running on X11 (platform" << QGuiApplication::platformName()
                               << "): the lock window cannot hold keyboard and pointer";
        return;
    }
    m_root = DefaultRootWindow(m_display);
    m_announcement = X11LockAnnouncement(m_display);
    m_otherScreens = std::make_unique<X11OtherScreens>(m_display);

    for (QTimer *timer : {&m_retryTimer, &m_remapTimer, &m_restackTimer, &m_focusTimer,
                          &m_settleTimer, &m_regrabTimer, &m_screenTimer})
        timer->setSingleShot(true);
    m_regrabTimer.setInterval(0);
    m_screenTimer.setInterval(0);
    connect(&m_regrabTimer, &QTimer::timeout, this, &X11ScreenHold::tryGrab);
    connect(&m_screenTimer, &QTimer::timeout, this, &X11ScreenHold::followScreen);
    m_remapTimer.setInterval(kRemapDelayMs);
    m_settleTimer.setInterval(kSettleMs);
    m_restackTimer.setInterval(0);
    m_focusTimer.setInterval(0);
    connect(&m_retryTimer, &QTimer::timeout, this, &X11ScreenHold::retryGrab);
    connect(&m_remapTimer, &QTimer::timeout, this, &X11ScreenHold::remapIfNeeded);
    connect(&m_restackTimer, &QTimer::timeout, this, &X11ScreenHold::restack);
    connect(&m_focusTimer, &QTimer::timeout, this, &X11ScreenHold::reclaimFocus);
    connect(&m_settleTimer, &QTimer::timeout, this, &X11ScreenHold::onLockMapped);
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow *focus) {
        if (m_engaged && !focus)
            m_focusTimer.start();
    });
    qGuiApp->installNativeEventFilter(this);
}

X11ScreenHold::~X11ScreenHold()
{
    release();
    if (qGuiApp)
        qGuiApp->removeNativeEventFilter(this);
}

bool X11ScreenHold::engage(QWidget &window)
{
    if (!m_display)
        return false;
    const Window id = static_cast<Window>(window.winId());
    if (m_engaged && id == m_lockWindow)
        return tryGrab();
    if (m_engaged)
        release();

    m_window = &window;
    m_lockWindow = id;
    m_engaged = true;
    m_retries = 0;
    m_warnedNotHeld = false;
    m_nanosecondsToHold = -1;
    m_remapAttempts = 0;
    m_sinceEngage.start();

    // The root window is always viewable: no need to wait for a map or a paint, nor for
    // anything else below.
    if (m_earlyCover)
        m_earlyCover->handOverGrabs();
    const bool held = tryGrab();

    // Substructure events of the root window tell of windows mapped or raised over ours.
    // Qt's own selection on the root window is kept and given back on release.
    XWindowAttributes rootAttributes;
    if (XGetWindowAttributes(m_display, m_root, &rootAttributes)) {
        m_rootMaskBefore = rootAttributes.your_event_mask;
        m_rootSize = QSize(rootAttributes.width, rootAttributes.height);
    } else {
        m_rootMaskBefore = StructureNotifyMask | PropertyChangeMask;
    }
    XSelectInput(m_display, m_root,
                 m_rootMaskBefore | SubstructureNotifyMask | StructureNotifyMask);
    m_otherScreens->cover();
    m_serverKeys.holdOff(this);
    m_remapTimer.start(kMapCheckMs);
    if (isViewable(m_lockWindow))
        onLockMapped();
    return held;
}

void X11ScreenHold::release()
{
    if (!m_engaged)
        return;
    m_engaged = false;
    m_earlyCover.reset();
    for (QTimer *timer : {&m_retryTimer, &m_remapTimer, &m_restackTimer, &m_focusTimer,
                          &m_settleTimer, &m_regrabTimer, &m_screenTimer})
        timer->stop();
    if (m_display) {
        XUngrabKeyboard(m_display, CurrentTime);
        XUngrabPointer(m_display, CurrentTime);
        XSelectInput(m_display, m_root, m_rootMaskBefore);
        m_otherScreens->uncover();
        XFlush(m_display);
    }
    m_keyboardHeld = false;
    m_pointerHeld = false;
    m_announcement.withdraw();
    m_serverKeys.letGo(this);
    m_window = nullptr;
    m_lockWindow = 0;
    qCInfo(lcPlatform) << "Keyboard and pointer released";
}

bool X11ScreenHold::isHeld() const { return m_engaged && m_keyboardHeld && m_pointerHeld; }

bool X11ScreenHold::tryGrab()
{
    if (!m_engaged)
        return false;
    // Asking again while holding is harmless: the server keeps the grab with this client.
    const int keyboard
            = XGrabKeyboard(m_display, m_root, True, GrabModeAsync, GrabModeAsync, CurrentTime);
    // With several screens the pointer is kept on the lock's: the others show only covers.
    const int pointer = XGrabPointer(m_display, m_root, True, kPointerEvents, GrabModeAsync,
                                     GrabModeAsync, m_otherScreens->any() ? m_root : None, None,
                                     CurrentTime);
    XFlush(m_display);
    m_keyboardHeld = keyboard == GrabSuccess;
    m_pointerHeld = pointer == GrabSuccess;
    m_announcement.announce(m_lockWindow, isHeld());
    if (isHeld()) {
        m_retryTimer.stop();
        m_warnedNotHeld = false;
        if (m_nanosecondsToHold < 0) {
            m_nanosecondsToHold = m_sinceEngage.nsecsElapsed();
            qCInfo(lcPlatform) << "Keyboard and pointer held" << m_nanosecondsToHold / 1000
                               << "us after engage";
        }
        return true;
    }
    // The half we have is kept: given back, it would let a held mouse button open the way to
    // the window manager's keys (Alt+F4) for as long as the button is down.
    if (!m_warnedNotHeld) {
        m_warnedNotHeld = true;
        m_retries = 0;
        qCWarning(lcPlatform) << "Keyboard:" << grabStatusText(keyboard)
                              << "- pointer:" << grabStatusText(pointer)
                              << "; keeping what is held and trying again";
    }
    scheduleRetry();
    return false;
}

void X11ScreenHold::scheduleRetry()
{
    ++m_retries;
    // A held mouse button is let go sooner or later: the pointer alone is asked for often.
    const bool often = m_retries <= kRetryFastCount || (m_keyboardHeld && !m_pointerHeld);
    m_retryTimer.start(often ? kRetryFastMs : kRetrySlowMs);
}

void X11ScreenHold::retryGrab()
{
    if (tryGrab())
        qCInfo(lcPlatform) << "Keyboard and pointer held after" << m_retries << "attempts";
}

void X11ScreenHold::onLockMapped()
{
    if (!m_engaged)
        return;
    if (!isViewable(m_lockWindow)) {
        // Mapped inside a frame the window manager has not shown yet.
        if (++m_settleAttempts < kSettleMaxAttempts)
            m_settleTimer.start();
        return;
    }
    m_settleAttempts = 0;
    m_remapAttempts = 0;
    announceStates();
    activate();
    restack();
    if (!isHeld())
        tryGrab();
    m_earlyCover.reset(); // the lock window covers the screen now
}

void X11ScreenHold::remapIfNeeded()
{
    if (!m_engaged || !m_window)
        return;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(m_display, m_lockWindow, &attributes))
        return;
    if (attributes.map_state != IsUnmapped)
        return;
    if (++m_remapAttempts > kRemapMaxAttempts) {
        qCCritical(lcPlatform) << "The lock window keeps being unmapped; keyboard and pointer"
                                  " stay held";
        return;
    }
    // Unmapped by another client, or never mapped: a window manager that was still starting
    // can drop the request.
    qCWarning(lcPlatform) << "The lock window is not mapped; mapping it again";
    XMapRaised(m_display, m_lockWindow);
    XFlush(m_display);
    m_remapTimer.start(kRemapDelayMs * 10); // check that it came back
}

void X11ScreenHold::announceStates()
{
    // Above other windows, and (on a single screen) the window manager's full-screen layer,
    // which sits above windows that only ask to be above.
    const Atom state = XInternAtom(m_display, "_NET_WM_STATE", False);
    const Atom above = XInternAtom(m_display, "_NET_WM_STATE_ABOVE", False);
    const Atom fullScreen = XInternAtom(m_display, "_NET_WM_STATE_FULLSCREEN", False);
    const bool single = QGuiApplication::screens().size() == 1;
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = m_lockWindow;
    event.xclient.message_type = state;
    event.xclient.format = 32;
    event.xclient.data.l[0] = 1; // add
    event.xclient.data.l[1] = static_cast<long>(above);
    event.xclient.data.l[2] = single ? static_cast<long>(fullScreen) : 0;
    event.xclient.data.l[3] = 1; // from an application
    XSendEvent(m_display, m_root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(m_display);
    if (!single)
        followScreen();
}

void X11ScreenHold::followScreen()
{
    // The root window's size is the whole desktop, whatever Qt's screens make of a change.
    if (!m_engaged || !m_window)
        return;
    // As the server has it now: Qt hands on only the last of several root ConfigureNotify
    // events waiting together.
    if (const QSize root = serverRootSize(); !root.isEmpty() && root != m_rootSize) {
        m_rootSize = root;
        m_followChecks = 0; // a new size, whether its event reached us or not
    }
    if (m_rootSize.isEmpty())
        return;
    const qreal ratio = m_window->devicePixelRatioF();
    const QRect desktop(QPoint(0, 0), (QSizeF(m_rootSize) / ratio).toSize());
    if (m_window->geometry() != desktop) {
        if (m_followChecks == 0)
            qCInfo(lcPlatform) << "The desktop is now" << desktop.size() << "; the lock window follows";
        m_window->setGeometry(desktop);
        XFlush(m_display);
    } else if (!coversRoot(m_rootSize)) {
        // Qt has the size and the server has not: a window manager that had not seen the
        // larger screen yet kept the window to the old one. Asked again.
        XMoveResizeWindow(m_display, m_lockWindow, 0, 0, unsigned(m_rootSize.width()),
                          unsigned(m_rootSize.height()));
        XFlush(m_display);
    }
    // Looked at again until the server has it: the part of a grown desktop left over would
    // show what is beneath. A window manager that brings it back later is answered from the
    // window's ConfigureNotify, within the same number of tries.
    qCDebug(lcPlatform) << "Follow check" << m_followChecks << "root" << m_rootSize << "Qt geometry"
                        << m_window->geometry() << "covers" << coversRoot(m_rootSize);
    if (coversRoot(m_rootSize))
        return;
    if (++m_followChecks < kFollowMaxChecks)
        m_screenTimer.start(kFollowCheckMs);
    else
        qCWarning(lcPlatform) << "The lock window does not cover the desktop of" << m_rootSize
                              << "; it is asked again at the next change";
}

QSize X11ScreenHold::serverRootSize() const
{
    Window root = 0;
    int x = 0, y = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    if (!XGetGeometry(m_display, m_root, &root, &x, &y, &width, &height, &border, &depth))
        return {};
    return QSize(int(width), int(height));
}

bool X11ScreenHold::coversRoot(const QSize &root) const
{
    Window parent = 0, child = 0;
    int x = 0, y = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    if (!XGetGeometry(m_display, m_lockWindow, &parent, &x, &y, &width, &height, &border, &depth)
        || !XTranslateCoordinates(m_display, m_lockWindow, m_root, 0, 0, &x, &y, &child))
        return true; // nothing to ask for: the window is gone
    return x <= 0 && y <= 0 && x + int(width) >= root.width() && y + int(height) >= root.height();
}

void X11ScreenHold::restack()
{
    if (!m_engaged || !isViewable(m_lockWindow))
        return;
    Window rootReturn = 0, parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(m_display, m_root, &rootReturn, &parent, &children, &count))
        return;
    const QList<Window> stack(children, children + count); // bottom to top
    XFree(children);

    const Window lockTop = topLevelAncestor(m_lockWindow);
    const qsizetype lockIndex = stack.indexOf(lockTop);
    if (lockIndex < 0)
        return;
    QList<Window> ours;
    for (Window window : ourOtherWindows())
        ours << topLevelAncestor(window);

    QList<Window> over;
    for (qsizetype i = lockIndex + 1; i < stack.size(); ++i) {
        const Window window = stack.at(i);
        if (ours.contains(window) || (m_earlyCover && window == m_earlyCover->window()))
            continue;
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(m_display, window, &attributes)
            || attributes.map_state != IsViewable || attributes.c_class == InputOnly)
            continue;
        // Window managers keep tiny helper windows off screen; they cover nothing.
        const QRect area(attributes.x, attributes.y, attributes.width + 2 * attributes.border_width,
                         attributes.height + 2 * attributes.border_width);
        if (!area.intersects(QRect(QPoint(0, 0), m_rootSize)))
            continue;
        over << window;
        qCDebug(lcPlatform) << "Over the lock window:" << Qt::hex << window;
    }
    if (over.isEmpty())
        return;
    // Someone that raises itself at every turn is not fought at full speed.
    if (!m_restackBurst.isValid() || m_restackBurst.elapsed() > 1000) {
        m_restackBurst.start();
        m_restacksInBurst = 0;
    }
    if (++m_restacksInBurst > kRestackBurstLimit) {
        m_restackTimer.start(kRestackBackoffMs);
        if (m_restacksInBurst == kRestackBurstLimit + 1)
            qCWarning(lcPlatform) << "Another client keeps raising itself over the lock window";
        return;
    }

    qCInfo(lcPlatform) << over.size()
                       << "window(s) of other clients over the lock window;"
                          " raising it";
    // Ask the window manager (a request on a managed window goes to it), raise the frame
    // directly for what it does not manage, and push the others down under us.
    XRaiseWindow(m_display, m_lockWindow);
    if (lockTop != m_lockWindow)
        XRaiseWindow(m_display, lockTop);
    for (Window window : std::as_const(over)) {
        XWindowChanges changes {};
        changes.sibling = lockTop;
        changes.stack_mode = Below;
        XConfigureWindow(m_display, window, CWSibling | CWStackMode, &changes);
    }
    // Our own windows (the balloon) stay above the lock window.
    for (Window window : std::as_const(ours)) {
        if (isViewable(window))
            XRaiseWindow(m_display, window);
    }
    XFlush(m_display);
    // The window manager applies its layers after our requests; look again once it has.
    m_restackTimer.start(kRestackCheckMs);
}

void X11ScreenHold::reclaimFocus()
{
    if (!m_engaged || !isViewable(m_lockWindow))
        return;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(m_display, &focus, &revert);
    if (focus == m_lockWindow || isOurs(focus))
        return;
    qCInfo(lcPlatform) << "Focus went to another window; taking it back";
    activate();
}

void X11ScreenHold::activate()
{
    // The focus directly, at once; and the window manager asked, as a pager asks (no
    // focus-stealing rules), to make it its active window once it can.
    XSetInputFocus(m_display, m_lockWindow, RevertToParent, CurrentTime);
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = m_lockWindow;
    event.xclient.message_type = XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(m_display, m_root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(m_display);
}

bool X11ScreenHold::isViewable(Window window) const
{
    XWindowAttributes attributes;
    return window && XGetWindowAttributes(m_display, window, &attributes)
            && attributes.map_state == IsViewable;
}

bool X11ScreenHold::isOurs(Window window) const
{
    if (window == 0 || window == PointerRoot)
        return false;
    const auto windows = QGuiApplication::allWindows();
    return std::any_of(windows.cbegin(), windows.cend(), [window](const QWindow *w) {
        return w->handle() && static_cast<Window>(w->winId()) == window;
    });
}

QList<Window> X11ScreenHold::ourOtherWindows() const
{
    QList<Window> windows;
    for (const QWindow *window : QGuiApplication::allWindows()) {
        if (!window->isTopLevel() || !window->handle() || !window->isVisible())
            continue;
        const auto id = static_cast<Window>(window->winId());
        if (id != m_lockWindow)
            windows << id;
    }
    return windows;
}

Window X11ScreenHold::topLevelAncestor(Window window) const
{
    // The child of the root window that holds it: a window manager's frame, or itself.
    Window current = window;
    for (int depth = 0; depth < 8; ++depth) {
        Window rootReturn = 0, parent = 0;
        Window *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(m_display, current, &rootReturn, &parent, &children, &count))
            return window;
        if (children)
            XFree(children);
        if (parent == m_root || parent == 0)
            return current;
        current = parent;
    }
    return current;
}

bool X11ScreenHold::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (!m_engaged || eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The watchdog's cover just gave keyboard and pointer up: take them now, not at the
    // next retry.
    if (!isHeld() && m_announcement.isCoverReleased(message)) {
        m_retryTimer.stop();
        retryGrab();
    }
    switch (event->response_type & 0x7f) {
    case XCB_MAP_NOTIFY: {
        const auto *map = static_cast<const xcb_map_notify_event_t *>(message);
        if (map->window == m_lockWindow) {
            qCDebug(lcPlatform) << "Lock window mapped" << m_sinceEngage.nsecsElapsed() / 1000
                                << "us after engage";
            m_settleAttempts = 0;
            onLockMapped();
        } else if (map->event == m_root) {
            m_restackTimer.start();
        } else {
            m_otherScreens->restackOn(map->event);
        }
        break;
    }
    case XCB_UNMAP_NOTIFY: {
        const auto *unmap = static_cast<const xcb_unmap_notify_event_t *>(message);
        if (unmap->window == m_lockWindow)
            m_remapTimer.start(kRemapDelayMs);
        break;
    }
    case XCB_CONFIGURE_NOTIFY: {
        const auto *configure = static_cast<const xcb_configure_notify_event_t *>(message);
        if (configure->window == m_root) {
            qCDebug(lcPlatform) << "Root window configured to" << configure->width << "x" << configure->height;
            m_rootSize = QSize(configure->width, configure->height);
            m_followChecks = 0;
            m_screenTimer.start(0);
        } else if (configure->event == m_root) {
            // Qt drops the root window's own ConfigureNotify when one of a child of the root
            // waits behind it (it compresses by the window an event is reported on): a window
            // manager's answer to a new screen size can hide the change itself. Looked at here
            // too, unless the follow has given up on a size it already knows.
            if (!m_screenTimer.isActive()
                && (m_followChecks < kFollowMaxChecks || serverRootSize() != m_rootSize))
                m_screenTimer.start(0);
            m_restackTimer.start();
        } else if (configure->window == m_lockWindow) {
            qCDebug(lcPlatform) << "Lock window configured to" << configure->width << "x" << configure->height
                                << "timer" << m_screenTimer.isActive() << "checks" << m_followChecks;
            // A window manager that has not seen a larger screen yet may bring the window
            // back to the old one after it followed.
            if (!m_screenTimer.isActive() && m_followChecks < kFollowMaxChecks
                && !coversRoot(serverRootSize())) {
                ++m_followChecks;
                m_screenTimer.start(kFollowCheckMs);
            }
        } else {
            m_otherScreens->restackOn(configure->event);
        }
        break;
    }
    case XCB_CIRCULATE_NOTIFY: {
        const auto *circulate = static_cast<const xcb_circulate_notify_event_t *>(message);
        if (!m_otherScreens->restackOn(circulate->event))
            m_restackTimer.start();
        break;
    }
    case XCB_FOCUS_OUT: {
        const auto *focus = static_cast<const xcb_focus_out_event_t *>(message);
        if (!isOurs(focus->event))
            break;
        // Our own grab moves the focus to the root window for the server, not for the
        // person: Qt must not see it, or the lock window goes inactive (no caret, no frame).
        if (focus->mode == XCB_NOTIFY_MODE_GRAB)
            return true;
        if (focus->detail != XCB_NOTIFY_DETAIL_POINTER
            && focus->detail != XCB_NOTIFY_DETAIL_INFERIOR)
            m_focusTimer.start();
        break;
    }
    case XCB_FOCUS_IN: {
        // A keyboard grab ended: ours (a closing popup of ours releases it) or the one another
        // client held. Either way the keyboard may be ours to take now.
        const auto *focus = static_cast<const xcb_focus_in_event_t *>(message);
        if (focus->mode == XCB_NOTIFY_MODE_UNGRAB && !m_regrabTimer.isActive()) {
            // The early cover's hand-over ends a grab too, and that is no news.
            if (isHeld() && !m_earlyCover)
                qCWarning(lcPlatform) << "Keyboard grab ended; taking it again";
            m_regrabTimer.start();
        }
        break;
    }
    case XCB_ENTER_NOTIFY:
    case XCB_LEAVE_NOTIFY: {
        // Likewise for the pointer: a mouse button held at another window is let go.
        const auto *crossing = static_cast<const xcb_enter_notify_event_t *>(message);
        if (crossing->mode == XCB_NOTIFY_MODE_UNGRAB && !m_regrabTimer.isActive()) {
            qCDebug(lcPlatform) << "A pointer grab may have ended; taking it again";
            m_regrabTimer.start();
        }
        break;
    }
    default:
        break;
    }
    return false;
}
