/*
 * Locks the desktop shell on X. X11DockHider hides the dock windows, one X11KeyGrabs holds each
 * group of key combinations, and for the session keys X11ServerKeys also switches off the server's
 * own key actions. Everything works on one Xlib connection opened in the constructor; when it
 * cannot be opened, grabs, docks and windows are left alone. handleQueuedXEvents reads that
 * connection's events, both from a socket notifier and whenever the event loop is about to block.
 * A keyboard map change makes it grab the held groups again and reassert the server keys, and a
 * root substructure event makes it hide docks at once and again after a short delay. The
 * destructor gives everything back before closing the connection.
 */
#include "X11ShellLock.h"

#include "X11DockHider.h"
#include "X11ErrorTrap.h"
#include "X11ServerKeys.h"
#include "common/Logging.h"
#include "X11Property.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {

using K = KeyCombination;

// A restarted panel may set its window type only after its first map; look once more later.
constexpr int kDockRecheckMs = 200;

// With any modifier, so these keys stay held whatever else is pressed with them.
const QList<KeyCombination> kMenuKeys {{XK_Super_L, K::WithAnyModifier},
                                       {XK_Super_R, K::WithAnyModifier},
                                       {XK_Menu, K::WithAnyModifier}};
const QList<KeyCombination> kAltTab1Keys {{XK_Tab, K::Alt}, {XK_Tab, K::Alt | K::Shift}};
const QList<KeyCombination> kAltTab2Keys {
        {XK_Escape, K::Alt}, {XK_Escape, K::Alt | K::Shift}, {XK_Tab, K::Super}};
const QList<KeyCombination> kTaskManagerKeys {{XK_Escape, K::Control | K::Shift}};
const QList<KeyCombination> kTaskSwitchingKeys {
        {XK_Escape, K::Control}, {XK_F1, K::Alt}, {XK_F2, K::Alt}};
// Ctrl+Alt with Delete, Backspace and each of F1 to F12, 14 combinations; the F-key keysyms are
// consecutive, so the loop covers all twelve.
const QList<KeyCombination> kCtrlAltDelKeys = [] {
    QList<KeyCombination> keys {{XK_Delete, K::Control | K::Alt},
                                {XK_BackSpace, K::Control | K::Alt}};
    for (KeySym f = XK_F1; f <= XK_F12; ++f)
        keys.append({f, K::Control | K::Alt});
    return keys;
}();

// WM_NAME first, decoded in the locale's encoding. When that is absent, _NET_WM_NAME read as 8-bit
// UTF8_STRING. Empty when neither is set.
QString windowName(Display *display, Window window)
{
    char *name = nullptr;
    QString text;
    if (XFetchName(display, window, &name) && name) {
        text = QString::fromLocal8Bit(name);
        XFree(name);
        return text;
    }
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const X11Property netName(display, window, XInternAtom(display, "_NET_WM_NAME", False), utf8,
                              1024);
    if (netName.is(utf8, 8))
        text = QString::fromUtf8(reinterpret_cast<const char *>(netName.data()),
                                 static_cast<qsizetype>(netName.count()));
    return text;
}

// Compares only the class part of WM_CLASS, and the name only when one is given, exactly. It looks
// at the root's children and two levels below them (depth 0 to 2), searching a window's subtree
// before its next lower sibling. It returns 0 when nothing matches.
Window findByClass(Display *display, Window parent, int depth, const QByteArray &className,
                   const QString &name)
{
    Window root = 0, up = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count))
        return 0;
    Window found = 0;
    // Topmost first: the window a person sees wins when several match.
    for (unsigned int i = count; i-- > 0 && !found;) {
        XClassHint hint {};
        if (XGetClassHint(display, children[i], &hint)) {
            const bool classMatches = className == hint.res_class;
            XFree(hint.res_name);
            XFree(hint.res_class);
            if (classMatches && (name.isEmpty() || windowName(display, children[i]) == name)) {
                found = children[i];
                break;
            }
        }
        if (depth < 2)
            found = findByClass(display, children[i], depth + 1, className, name);
    }
    if (children)
        XFree(children);
    return found;
}

} // namespace

// The constructor leaves every member null when the display cannot be opened, which is what the
// null checks of the other methods rely on.
X11ShellLock::X11ShellLock(X11ServerKeys &serverKeys, const QByteArray &displayName,
                           const QString &panelsFile)
    : m_serverKeys(serverKeys)
{
    m_display = XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData());
    if (!m_display) {
        qCCritical(lcLockdown) << "Cannot open the X display" << displayName
                               << "- the taskbar and the key combinations cannot be locked";
        return;
    }
    m_docks = std::make_unique<X11DockHider>(m_display, panelsFile);
    m_menuKeys = std::make_unique<X11KeyGrabs>(m_display, QStringLiteral("Application menu key"));
    m_altTab1 = std::make_unique<X11KeyGrabs>(m_display, QStringLiteral("Window switching:"));
    m_altTab2 = std::make_unique<X11KeyGrabs>(m_display, QStringLiteral("Window switching:"));
    m_taskManager = std::make_unique<X11KeyGrabs>(m_display, QStringLiteral("Task manager:"));
    m_taskSwitching = std::make_unique<X11KeyGrabs>(m_display, QStringLiteral("Task switching:"));
    m_ctrlAltDel = std::make_unique<X11KeyGrabs>(m_display, QStringLiteral("Session keys:"));

    // Keyboard map changes: with XKB the server tells of them by its own events (the core
    // MappingNotify is not sent to XKB clients, which Xlib makes of every connection).
    int opcode = 0, errorBase = 0;
    int major = XkbMajorVersion, minor = XkbMinorVersion;
    // m_xkbEventBase of -1 marks no XKB; handleQueuedXEvents then only reads the core
    // MappingNotify.
    if (XkbQueryExtension(m_display, &opcode, &m_xkbEventBase, &errorBase, &major, &minor)) {
        const unsigned long events = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
        XkbSelectEvents(m_display, XkbUseCoreKbd, events, events);
    } else {
        m_xkbEventBase = -1;
    }

    // Xlib may read events into its queue during any request, where the socket notifier
    // cannot see them: the queue is also emptied whenever the event loop goes idle.
    m_notifier
            = std::make_unique<QSocketNotifier>(ConnectionNumber(m_display), QSocketNotifier::Read);
    // The notifier is the context of both connections, so resetting it first in the destructor
    // stops every handler before teardown.
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(),
                     [this] { handleQueuedXEvents(); });
    if (auto *dispatcher = QAbstractEventDispatcher::instance()) {
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, m_notifier.get(),
                         [this] {
                             if (XQLength(m_display) > 0)
                                 handleQueuedXEvents();
                         });
    }
    m_dockRecheck.setSingleShot(true);
    m_dockRecheck.setInterval(kDockRecheckMs);
    // hideMapped is called again after the delay, for panels that set their type late.
    QObject::connect(&m_dockRecheck, &QTimer::timeout, &m_dockRecheck,
                     [this] { m_docks->hideMapped(); });
}

X11ShellLock::~X11ShellLock()
{
    if (!m_display)
        return;
    // Orderly end: everything taken is given back before the connection closes.
    m_dockRecheck.stop();
    // The notifier goes first so no event handler runs against the half-dismantled members below.
    m_notifier.reset();
    m_docks->show();
    m_docks.reset();
    watchRoot(false);
    for (auto *grabs :
         {&m_menuKeys, &m_altTab1, &m_altTab2, &m_taskManager, &m_taskSwitching, &m_ctrlAltDel})
        grabs->reset();
    // Only this holder lets go; the server keys come back once no other holder remains.
    m_serverKeys.letGo(this);
    XCloseDisplay(m_display);
}

// Showing the button releases the menu keys; hiding it grabs them.
void X11ShellLock::showStartButton(bool show) { setGrabbed(*m_menuKeys, !show, kMenuKeys); }

void X11ShellLock::showTaskbar(bool show)
{
    if (!m_display)
        return;
    if (show) {
        // The pending recheck is stopped first so it cannot hide the docks again after they are
        // shown.
        m_dockRecheck.stop();
        m_docks->show();
        watchRoot(false);
    } else {
        watchRoot(true); // before the scan, so a panel starting meanwhile is not missed
        m_docks->hide();
    }
    XFlush(m_display);
}

void X11ShellLock::enableAltTab1(bool enable)
{
    setGrabbed(*m_altTab1, !enable, kAltTab1Keys);
}

void X11ShellLock::enableAltTab2(WindowId window, bool enable)
{
    // Held on the root window, so whichever window has the focus, this one included.
    qCDebug(lcLockdown) << "Window switching keys" << (enable ? "enabled" : "disabled")
                        << "for window" << Qt::hex << window;
    // The window is only logged; the grab does not depend on it.
    setGrabbed(*m_altTab2, !enable, kAltTab2Keys);
}

void X11ShellLock::enableTaskManager(bool enable)
{
    setGrabbed(*m_taskManager, !enable, kTaskManagerKeys);
}

void X11ShellLock::enableTaskSwitching(bool enable)
{
    setGrabbed(*m_taskSwitching, !enable, kTaskSwitchingKeys);
}

void X11ShellLock::enableCtrlAltDel(bool enable)
{
    setGrabbed(*m_ctrlAltDel, !enable, kCtrlAltDelKeys);
    // Besides the key grabs, this object becomes or stops being a holder of the server's own key
    // actions.
    if (enable)
        m_serverKeys.letGo(this);
    else
        m_serverKeys.holdOff(this);
}

ShellLock::WindowId X11ShellLock::findWindow(const QString &className, const QString &windowName)
{
    if (!m_display)
        return 0;
    // The trap is synced before returning, so errors from windows that vanished mid-search are
    // caught here instead of reaching the default handler.
    X11ErrorTrap trap(m_display); // windows may vanish while we look
    const Window found = findByClass(m_display, DefaultRootWindow(m_display), 0,
                                     className.toLocal8Bit(), windowName);
    trap.sync();
    return found;
}

void X11ShellLock::showWindow(WindowId window, int cmd)
{
    if (!m_display || window == 0)
        return;
    X11ErrorTrap trap(m_display);
    // A cmd of 0 unmaps the window; any other value maps it.
    if (cmd == 0)
        XUnmapWindow(m_display, static_cast<Window>(window));
    else
        XMapWindow(m_display, static_cast<Window>(window));
    if (!trap.sync().isEmpty())
        qCWarning(lcLockdown) << "Cannot" << (cmd == 0 ? "hide" : "show") << "window" << Qt::hex
                              << window;
}

// Gathers what each currently held group reported it could not grab; groups that were released are
// no longer in the map.
QStringList X11ShellLock::notEnforced() const
{
    QStringList all;
    for (auto it = m_notEnforced.cbegin(); it != m_notEnforced.cend(); ++it)
        all << it.value();
    return all;
}

void X11ShellLock::setGrabbed(X11KeyGrabs &grabs, bool grab, const QList<KeyCombination> &keys)
{
    if (!m_display)
        return;
    if (grab)
        m_notEnforced.insert(&grabs, grabs.grab(keys));
    else {
        grabs.ungrab();
        m_notEnforced.remove(&grabs);
    }
}

void X11ShellLock::watchRoot(bool watch)
{
    // This connection's own mask on the root window: nobody else's selection is touched.
    XSelectInput(m_display, DefaultRootWindow(m_display), watch ? SubstructureNotifyMask : 0);
}

void X11ShellLock::handleQueuedXEvents()
{
    if (!m_display)
        return;
    bool keysMoved = false;
    bool actionsChanged = false;
    bool docksMayHaveChanged = false;
    // Flags are gathered over the whole queue, so a burst of events regrabs and reasserts once.
    while (XPending(m_display)) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
            // A pointer mapping change moves no keys.
            keysMoved = keysMoved || event.xmapping.request != MappingPointer;
        } else if (m_xkbEventBase >= 0 && event.type == m_xkbEventBase) {
            const auto &xkb = reinterpret_cast<const XkbEvent &>(event);
            if (xkb.any.xkb_type == XkbNewKeyboardNotify) {
                // XkbMapNotify with key symbols changed means a regrab only, with key actions
                // changed a reassert only, and a new keyboard means both.
                keysMoved = actionsChanged = true;
            } else if (xkb.any.xkb_type == XkbMapNotify) {
                const unsigned changed = xkb.map.changed;
                keysMoved = keysMoved || (changed & (XkbKeySymsMask | XkbModifierMapMask));
                actionsChanged = actionsChanged || (changed & XkbKeyActionsMask);
            }
        } else if (m_docks && m_docks->mayConcernDocks(event.type)) {
            docksMayHaveChanged = true;
        }
    }
    if (docksMayHaveChanged) {
        m_docks->hideMapped();
        // Starting the single-shot timer again postpones the recheck to 200 ms after the last dock
        // event.
        m_dockRecheck.start();
    }
    if (keysMoved)
        regrabAll();
    // A reloaded keyboard map brings the server's own key actions back. (Our own switching
    // off is seen here too; it finds nothing left to do.)
    if (actionsChanged)
        m_serverKeys.reassert();
}

void X11ShellLock::regrabAll()
{
    // Key codes and modifier bits may have moved; the held combinations follow them.
    for (auto *grabs : {m_menuKeys.get(), m_altTab1.get(), m_altTab2.get(), m_taskManager.get(),
                        m_taskSwitching.get(), m_ctrlAltDel.get()}) {
        // Only the groups still grabbed are redone, with their own combinations; the new result
        // replaces the old entry in m_notEnforced.
        if (grabs->isGrabbed())
            m_notEnforced.insert(grabs, grabs->grab(grabs->combinations()));
    }
}
