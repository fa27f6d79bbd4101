/*
 * Interns the lock and cover property names in one request. announce() writes the lock property on
 * the root window as a 32-bit CARDINAL array of kLockFields entries: window, held flag and process
 * id. withdraw() deletes it. isCoverReleased() recognises the deletion of the cover property in a
 * raw xcb event. Without a display, every method does nothing.
 */
#include "X11LockAnnouncement.h"

#include "platform/handover/LockHandover.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <xcb/xproto.h>

#include <unistd.h>

X11LockAnnouncement::X11LockAnnouncement(Display *display) : m_display(display)
{
    if (!m_display)
        return;
    m_root = DefaultRootWindow(m_display);
    char *names[] = {const_cast<char *>(LockHandover::kLockProperty),
                     const_cast<char *>(LockHandover::kCoverProperty)};
    Atom atoms[2] = {};
    XInternAtoms(m_display, names, 2, False, atoms); // one round trip for both
    m_lockAtom = atoms[0];
    m_coverAtom = atoms[1];
}

void X11LockAnnouncement::announce(XWindow lockWindow, bool held)
{
    // A repeat of the last window and state writes nothing and causes no PropertyNotify.
    if (!m_display || (lockWindow == m_announcedWindow && held == m_announcedHeld))
        return;
    // Any further fields stay 0.
    long value[LockHandover::kLockFields] = {};
    value[LockHandover::LockWindow] = long(lockWindow);
    value[LockHandover::LockHeld] = held ? 1 : 0;
    value[LockHandover::LockPid] = long(::getpid());
    XChangeProperty(m_display, m_root, m_lockAtom, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(value), LockHandover::kLockFields);
    // Flushed so that other clients see the change now, not at the next queue flush.
    XFlush(m_display);
    m_announcedWindow = lockWindow;
    m_announcedHeld = held;
}

void X11LockAnnouncement::withdraw()
{
    // Nothing was announced (window 0), so there is no property to delete.
    if (!m_display || !m_announcedWindow)
        return;
    XDeleteProperty(m_display, m_root, m_lockAtom);
    XFlush(m_display);
    m_announcedWindow = 0;
    m_announcedHeld = false;
}

bool X11LockAnnouncement::isCoverReleased(const void *xcbEvent) const
{
    const auto *event = static_cast<const xcb_generic_event_t *>(xcbEvent);
    // Masking with 0x7f removes the send_event bit, so sent and server events are compared alike.
    if (!m_display || (event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
        return false;
    const auto *property = static_cast<const xcb_property_notify_event_t *>(xcbEvent);
    // Only the deletion of the cover property on this root counts; a new value written to it does
    // not.
    return property->window == m_root && property->atom == m_coverAtom
            && property->state == XCB_PROPERTY_DELETE;
}
