#pragma once

#include <QList>
#include <QString>

#include "X11Types.h"

// One key combination in modifier names that do not depend on the keyboard map; the real
// modifier bits are looked up from the server's modifier map when the combination is grabbed.
struct KeyCombination
{
    enum Modifier : unsigned {
        Shift = 1u << 0,
        Control = 1u << 1,
        Alt = 1u << 2,
        Super = 1u << 3,
        WithAnyModifier = 1u << 4, // the key whatever else is held
    };

    XKeySym keysym;
    unsigned modifiers;

    QString text() const; // "Ctrl+Alt+Delete"
};

// The server's modifier bits for the names above and for the lock keys that must not make a
// combination slip through (NumLock, CapsLock, ScrollLock).
struct X11ModifierMasks
{
    unsigned shift = 1u << 0; // ShiftMask
    unsigned control = 1u << 2; // ControlMask
    unsigned alt = 0;
    unsigned super = 0;
    unsigned numLock = 0;
    unsigned capsLock = 0;
    unsigned scrollLock = 0;

    static X11ModifierMasks query(Display *display);
    // Every combination of the lock modifiers, the empty one first.
    QList<unsigned> lockVariants() const;
};

// Passive grabs of key combinations on the root window of one connection: while held, the
// combinations reach no other client. A combination another client already owns cannot be
// taken; it is logged as not enforced. ungrab() releases exactly the grabs that were taken.
class X11KeyGrabs
{
public:
    X11KeyGrabs(Display *display, QString what);
    ~X11KeyGrabs();
    X11KeyGrabs(const X11KeyGrabs &) = delete;
    X11KeyGrabs &operator=(const X11KeyGrabs &) = delete;

    // Takes the combinations (again, after a keyboard map change); returns the texts of those
    // not fully enforced.
    QStringList grab(const QList<KeyCombination> &combinations);
    void ungrab();
    bool isGrabbed() const { return m_active; }
    // The combinations last asked for, to take them again after the keyboard map changed.
    const QList<KeyCombination> &combinations() const { return m_combinations; }

private:
    struct Grab
    {
        XKeyCode keycode;
        unsigned modifiers;
    };

    Display *m_display;
    QString m_what;
    bool m_active = false;
    QList<KeyCombination> m_combinations;
    QList<Grab> m_grabs;
};

// Key codes whose unshifted symbol is this keysym (a symbol can sit on several keys).
QList<XKeyCode> keycodesForKeysym(Display *display, XKeySym keysym);
