#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include "X11Types.h"

// The X server's own key actions that act before any grab: switching to a text console
// (Ctrl+Alt+F1..F12), killing the server (Ctrl+Alt+Backspace, when the server allows it) and
// the XFree86 private actions, which include breaking every grab. They are switched off in
// the server's keyboard map while anyone holds them off and given back when the last holder
// lets go, or when this object ends. Shared by the shell lock and the screen hold. The
// actions taken away are also kept in a file of the client's runtime folder (never a root
// property, which any client may rewrite), so that a lock client started after a crash of the
// previous one can give them back.
class X11ServerKeys
{
public:
    // Opens its own connection to the display (the one in DISPLAY when empty); keeps what it
    // switched off in stateFile (nowhere when empty).
    explicit X11ServerKeys(const QByteArray &displayName = {}, const QString &stateFile = {});
    ~X11ServerKeys();
    X11ServerKeys(const X11ServerKeys &) = delete;
    X11ServerKeys &operator=(const X11ServerKeys &) = delete;

    // Switches the actions off on behalf of holder; idempotent per holder.
    void holdOff(const void *holder);
    // Gives them back once no holder is left.
    void letGo(const void *holder);
    // Switches off again what a reloaded keyboard map brought back, while anyone holds.
    void reassert();
    bool isOff() const { return !m_saved.isEmpty(); }

private:
    struct SavedKey
    {
        XKeyCode keycode;
        QByteArray actions; // the key's XkbAction records as they were
    };

    void switchOff();
    void restore();
    void adoptLeftovers();
    void publish();

    Display *m_display = nullptr;
    bool m_haveXkb = false;
    QString m_stateFile;
    QSet<const void *> m_holders;
    QList<SavedKey> m_saved;
};
