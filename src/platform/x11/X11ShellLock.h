#pragma once

#include "X11KeyGrabs.h"
#include "lockdown/ShellLock.h"

#include <QByteArray>
#include <QHash>
#include <QTimer>

#include <memory>

class QSocketNotifier;
class X11DockHider;
class X11ServerKeys;

// The shell lock of an X11 desktop. Taskbar: the desktop's panels (EWMH dock windows).
// Start button: the application-menu keys (Super, Menu), which X has instead of a button.
// The key combinations are held by passive grabs on the root window, in every variant of the
// lock modifiers. It works through a connection of its own, read from the event loop, so it
// needs no Qt GUI. Everything it changed is given back when enabled again and when it ends.
class X11ShellLock : public ShellLock
{
public:
    // Opens the display (DISPLAY when empty); without one every operation only logs.
    // Keeps the panels it hides in panelsFile (nowhere when empty).
    explicit X11ShellLock(X11ServerKeys &serverKeys, const QByteArray &displayName = {},
                          const QString &panelsFile = {});
    ~X11ShellLock() override;
    X11ShellLock(const X11ShellLock &) = delete;
    X11ShellLock &operator=(const X11ShellLock &) = delete;

    void showStartButton(bool show) override;
    void showTaskbar(bool show) override;
    void enableAltTab1(bool enable) override;
    void enableAltTab2(WindowId window, bool enable) override;
    void enableTaskManager(bool enable) override;
    void enableTaskSwitching(bool enable) override;
    void enableCtrlAltDel(bool enable) override;

    int majorVersion() override { return 0; }
    WindowId findWindow(const QString &className, const QString &windowName) override;
    void showWindow(WindowId window, int cmd) override;

    bool isConnected() const { return m_display != nullptr; }
    // Combinations asked for but held only in part or not at all (another client owns them).
    QStringList notEnforced() const;

private:
    void setGrabbed(X11KeyGrabs &grabs, bool grab, const QList<KeyCombination> &keys);
    void watchRoot(bool watch);
    void handleQueuedXEvents();
    void regrabAll();

    X11ServerKeys &m_serverKeys;
    Display *m_display = nullptr;
    int m_xkbEventBase = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::unique_ptr<X11DockHider> m_docks;
    QTimer m_dockRecheck;
    std::unique_ptr<X11KeyGrabs> m_menuKeys;
    std::unique_ptr<X11KeyGrabs> m_altTab1;
    std::unique_ptr<X11KeyGrabs> m_altTab2;
    std::unique_ptr<X11KeyGrabs> m_taskManager;
    std::unique_ptr<X11KeyGrabs> m_taskSwitching;
    std::unique_ptr<X11KeyGrabs> m_ctrlAltDel;
    QHash<X11KeyGrabs *, QStringList> m_notEnforced;
};
