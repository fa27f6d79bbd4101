#pragma once

#include <QList>

#include "X11Types.h"

// Catches the X errors of one connection while it lives, so that a refused request (a key
// another client owns, a window that is gone) is reported to the caller instead of ending
// the process. Errors of other connections go to the handler that was installed before.
// Use it only on a connection whose event queue Xlib owns (not Qt's).
class X11ErrorTrap
{
public:
    struct Error
    {
        unsigned long serial;
        unsigned char code;
    };

    explicit X11ErrorTrap(Display *display);
    ~X11ErrorTrap();
    X11ErrorTrap(const X11ErrorTrap &) = delete;
    X11ErrorTrap &operator=(const X11ErrorTrap &) = delete;

    // Waits until the server has answered every request sent so far; returns the errors
    // collected since the last call.
    QList<Error> sync();
    // The error code of the request sent with this serial in the list; 0 for none.
    static unsigned char codeFor(const QList<Error> &errors, unsigned long serial);

private:
    friend struct X11ErrorTrapAccess;

    Display *m_display;
    void *m_previousHandler; // Xlib's XErrorHandler
    X11ErrorTrap *m_outer;
    QList<Error> m_errors;
};
