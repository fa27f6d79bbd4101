#pragma once

#include <QList>

#include "X11Types.h"

// Black covers on every X screen of the display but the lock's own: each screen has a root
// window of its own, and a window of the session on another screen would stay in view while
// the lock stands. Input stays with the lock window's screen (the pointer grab keeps the
// pointer there).
class X11OtherScreens
{
public:
    // On Qt's connection: the covers go with the program.
    explicit X11OtherScreens(Display *display);
    ~X11OtherScreens();
    X11OtherScreens(const X11OtherScreens &) = delete;
    X11OtherScreens &operator=(const X11OtherScreens &) = delete;

    bool any() const { return !m_covers.isEmpty(); }
    // Maps the covers above everything and follows what is stacked on those screens.
    void cover();
    void uncover();
    // A window on another screen was mapped or restacked: the covers go on top again. True
    // when root is another screen's.
    bool restackOn(XWindow root);

private:
    struct Cover
    {
        XWindow root = 0;
        XWindow window = 0;
        long maskBefore = 0;
    };

    Display *m_display;
    QList<Cover> m_covers;
    bool m_covering = false;
};
