#pragma once

#include "X11Types.h"

// The lock client's half of the handover with watchdog.exe (LockHandover.h): says on the root
// window which lock window is engaged and whether keyboard and pointer are held, and spots the
// moment the watchdog lets them go.
class X11LockAnnouncement
{
public:
    X11LockAnnouncement() = default;
    explicit X11LockAnnouncement(Display *display);

    // This lock window is engaged; held when keyboard and pointer are ours. Writes changes only.
    void announce(XWindow lockWindow, bool held);
    // The lock window let go.
    void withdraw();
    // True for the event that tells the watchdog just gave keyboard and pointer up.
    bool isCoverReleased(const void *xcbEvent) const;

private:
    Display *m_display = nullptr;
    XWindow m_root = 0;
    XAtom m_lockAtom = 0;
    XAtom m_coverAtom = 0;
    XWindow m_announcedWindow = 0;
    bool m_announcedHeld = false;
};
