/*
 * Keeps the desktop's dock windows unmapped while the lock stands and gives them back afterwards.
 * The constructor reads the state file and adopts panels that an earlier run left unmapped. hide()
 * raises a flag and unmaps every mapped dock found by a depth-limited walk down from the root
 * window. show() maps every listed panel again. Each change to m_hiddenDocks is written out by
 * publish(), and the file is removed once the list is empty, so the file always matches the list.
 */
#include "X11DockHider.h"

#include "X11ErrorTrap.h"
#include "X11Property.h"
#include "common/Logging.h"
#include "platform/process/PrivateStateFile.h"

#include <algorithm>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// Root child (a frame or an unmanaged window), the client inside a frame, and one more level
// for window managers that nest their decorations.
constexpr int kSearchDepth = 3;
// Size limit, in bytes, passed to PrivateStateFile::read for the list; each line of the list holds
// one window id in hex.
constexpr qint64 kMaxListSize = 64 * 1024;

} // namespace

X11DockHider::X11DockHider(Display *display, const QString &stateFile)
    : m_display(display), m_windowType(XInternAtom(display, "_NET_WM_WINDOW_TYPE", False)),
      m_dockType(XInternAtom(display, "_NET_WM_WINDOW_TYPE_DOCK", False)),
      m_stateFile(stateFile)
{
    // Runs before any hide(), so panels adopted from an earlier run are mapped again by the first
    // show().
    adoptLeftovers();
}

// show() also publishes the emptied list, which removes the state file.
X11DockHider::~X11DockHider() { show(); }

void X11DockHider::hide()
{
    m_hidden = true;
    hideMapped();
}

void X11DockHider::show()
{
    m_hidden = false;
    // With nothing hidden there is no server traffic, and the state file is left as it is.
    if (m_hiddenDocks.isEmpty())
        return;
    X11ErrorTrap trap(m_display);
    for (Window dock : std::as_const(m_hiddenDocks))
        XMapWindow(m_display, dock);
    // A panel that exited meanwhile is gone: BadWindow, nothing to give back.
    const int gone = trap.sync().size();
    qCInfo(lcLockdown) << "Panels shown again:" << m_hiddenDocks.size() - gone
                       << (gone ? "(some had ended meanwhile)" : "");
    // Cleared before publish(), so publish() removes the file instead of rewriting it.
    m_hiddenDocks.clear();
    publish();
}

bool X11DockHider::mayConcernDocks(int eventType) const
{
    // While the shell is shown, no event leads to a tree walk.
    if (!m_hidden)
        return false;
    switch (eventType) {
    case CreateNotify:
    case MapNotify:
    case ReparentNotify:
        return true;
    default:
        return false;
    }
}

int X11DockHider::hideMapped()
{
    if (!m_hidden)
        return 0;
    // Hidden panels are unmapped, and collectDocks() skips unmapped windows, so only docks mapped
    // since the last pass are found and counted.
    const QList<Window> docks = mappedDocks();
    if (docks.isEmpty())
        return 0;
    X11ErrorTrap trap(m_display);
    for (Window dock : docks) {
        XUnmapWindow(m_display, dock);
        // A panel that mapped itself again is unmapped again but listed once.
        if (!m_hiddenDocks.contains(dock))
            m_hiddenDocks.append(dock);
    }
    if (!trap.sync().isEmpty())
        qCWarning(lcLockdown) << "Some panels could not be hidden (they ended meanwhile?)";
    publish();
    qCInfo(lcLockdown) << "Panels hidden:" << docks.size();
    return static_cast<int>(docks.size());
}

void X11DockHider::adoptLeftovers()
{
    const std::optional<QByteArray> listed
            = m_stateFile.isEmpty() ? std::nullopt : PrivateStateFile::read(m_stateFile, kMaxListSize);
    if (listed) {
        X11ErrorTrap trap(m_display); // a listed panel may have ended since
        for (const QByteArray &line : listed->split('\n')) {
            bool ok = false;
            // Lines are hex, as publish() writes them. "1a00003\n" splits into "1a00003" and "",
            // and the empty tail fails to parse (ok false), so it is skipped.
            const Window window = line.toULong(&ok, 16);
            XWindowAttributes attributes;
            // Only windows that still exist and are still unmapped are adopted; one mapped
            // meanwhile is left alone.
            if (ok && XGetWindowAttributes(m_display, window, &attributes)
                && attributes.map_state == IsUnmapped && !m_hiddenDocks.contains(window))
                m_hiddenDocks.append(window);
        }
        trap.sync();
    }
    if (!m_hiddenDocks.isEmpty())
        qCWarning(lcLockdown) << m_hiddenDocks.size()
                              << "panel(s) left hidden by an earlier run; they are shown again"
                                 " when the shell is given back";
}

void X11DockHider::publish()
{
    if (m_stateFile.isEmpty())
        return;
    // An empty list removes the file, so a later run adopts nothing.
    if (m_hiddenDocks.isEmpty()) {
        PrivateStateFile::remove(m_stateFile);
        return;
    }
    QByteArray list;
    for (Window dock : std::as_const(m_hiddenDocks))
        list += QByteArray::number(quint64(dock), 16) + '\n';
    if (const std::optional<QString> error = PrivateStateFile::write(m_stateFile, list))
        qCWarning(lcLockdown).noquote() << "Cannot keep the hidden panels in" << m_stateFile << ":"
                                        << *error << "- a client started after a crash cannot show them";
}

QList<Window> X11DockHider::mappedDocks() const
{
    QList<Window> docks;
    X11ErrorTrap trap(m_display); // windows may vanish while we look
    collectDocks(DefaultRootWindow(m_display), 0, docks);
    trap.sync();
    return docks;
}

void X11DockHider::collectDocks(Window window, int depth, QList<Window> &docks) const
{
    Window root = 0, parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    // A window that vanished fails here, and its subtree is skipped.
    if (!XQueryTree(m_display, window, &root, &parent, &children, &count))
        return;
    for (unsigned int i = 0; i < count; ++i) {
        const Window child = children[i];
        XWindowAttributes attributes;
        // Unmapped windows are skipped together with everything below them.
        if (!XGetWindowAttributes(m_display, child, &attributes)
            || attributes.map_state == IsUnmapped)
            continue;
        // A dock's own children are not searched. Calls at depth 0, 1 and 2 list children, so
        // windows up to three levels below the root are examined.
        if (isDock(child))
            docks.append(child);
        else if (depth + 1 < kSearchDepth)
            collectDocks(child, depth + 1, docks);
    }
    if (children)
        XFree(children);
}

bool X11DockHider::isDock(Window window) const
{
    // Absent, or not 32-bit atoms: not a dock.
    const X11Property types(m_display, window, m_windowType, XA_ATOM, 32);
    if (!types.is(XA_ATOM, 32))
        return false;
    const unsigned long *atoms = types.longs();
    // A window may list several types; any one equal to the dock type counts.
    return std::find(atoms, atoms + types.count(), m_dockType) != atoms + types.count();
}
