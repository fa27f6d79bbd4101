#pragma once

#include <QList>
#include <QString>

#include "X11Types.h"

// Hides the desktop's panels: every EWMH dock window (_NET_WM_WINDOW_TYPE_DOCK), wherever it
// sits in the window tree (a window manager may have put it in a frame), is unmapped and
// remembered; show() maps them again. While hidden, a panel that is started or shown again
// is hidden as well: the owner feeds the root window's substructure events to handleEvent().
// The hidden panels are also listed in a file of the client's runtime folder (never a root
// property, which any client may rewrite), so that a lock client started after a crash of the
// previous one finds them and gives them back.
class X11DockHider
{
public:
    // Keeps the hidden panels in stateFile (nowhere when empty).
    explicit X11DockHider(Display *display, const QString &stateFile = {});
    ~X11DockHider();
    X11DockHider(const X11DockHider &) = delete;
    X11DockHider &operator=(const X11DockHider &) = delete;

    void hide();
    void show();
    bool isHidden() const { return m_hidden; }
    // True when the event may have brought a panel back; the owner then calls hideMapped().
    bool mayConcernDocks(int eventType) const;
    // Unmaps every mapped dock not yet hidden; returns how many.
    int hideMapped();

    // Mapped dock windows now, wherever they sit; exposed for tests and diagnostics.
    QList<XWindow> mappedDocks() const;

private:
    bool isDock(XWindow window) const;
    void collectDocks(XWindow window, int depth, QList<XWindow> &docks) const;
    void adoptLeftovers();
    void publish();

    Display *m_display;
    XAtom m_windowType;
    XAtom m_dockType;
    QString m_stateFile;
    bool m_hidden = false;
    QList<XWindow> m_hiddenDocks;
};
