#pragma once

#include "lockdown/ScreenHold.h"

#include <QAbstractNativeEventFilter>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QTimer>

#include <memory>

#include "EarlyCover.h"
#include "X11LockAnnouncement.h"
#include "X11OtherScreens.h"
#include "X11Types.h"

class QWidget;
class X11ServerKeys;

// Keeps the lock window in charge of an X11 screen while it stands: the keyboard and the
// pointer are actively grabbed on the root window through Qt's own connection, with owner
// events on, so the lock window and the program's other windows (the balloon) still get their
// input and nothing else does. Grabbing the root window rather than the lock window means the
// grab needs no paint or map first and survives the window being unmapped by someone else.
// While engaged it also keeps the lock window mapped, focused, active and above every other
// client's window, sized to the whole screen, and the server's grab-breaking keys off; the
// display's other screens, if any, are covered black.
class X11ScreenHold : public QObject, public ScreenHold, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    explicit X11ScreenHold(X11ServerKeys &serverKeys, QObject *parent = nullptr);
    ~X11ScreenHold() override;

    // The cover taken before Qt started: its grabs pass to the first engage(), its window
    // goes once the lock window is viewable.
    void takeOverFrom(std::unique_ptr<EarlyCover> cover) { m_earlyCover = std::move(cover); }

    bool engage(QWidget &window) override;
    void release() override;
    bool isHeld() const override;

    // Time from engage() until keyboard and pointer were both held; -1 while not yet.
    qint64 nanosecondsToHold() const { return m_nanosecondsToHold; }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    bool tryGrab();
    void scheduleRetry();
    void retryGrab();
    void onLockMapped();
    void remapIfNeeded();
    void restack();
    void reclaimFocus();
    void activate();
    void announceStates();
    void followScreen();
    QSize serverRootSize() const; // empty when the server does not answer
    bool coversRoot(const QSize &root) const; // the lock window, as the server has it
    bool isViewable(XWindow window) const;
    bool isOurs(XWindow window) const;
    QList<XWindow> ourOtherWindows() const;
    XWindow topLevelAncestor(XWindow window) const;

    X11ServerKeys &m_serverKeys;
    Display *m_display = nullptr; // Qt's connection; not ours to close
    XWindow m_root = 0;
    long m_rootMaskBefore = 0;

    QPointer<QWidget> m_window;
    XWindow m_lockWindow = 0;
    bool m_engaged = false;
    bool m_keyboardHeld = false;
    bool m_pointerHeld = false;
    int m_retries = 0;
    bool m_warnedNotHeld = false;
    QElapsedTimer m_sinceEngage;
    qint64 m_nanosecondsToHold = -1;

    QTimer m_retryTimer; // another client holds a grab: try again shortly
    QTimer m_remapTimer; // the lock window may be unmapped, or never mapped
    QTimer m_restackTimer; // coalesces stacking changes
    QTimer m_focusTimer; // focus went to another client
    QTimer m_settleTimer; // mapped, waiting until viewable
    QTimer m_regrabTimer; // a grab of ours may have ended
    QTimer m_screenTimer; // the desktop changed size
    QSize m_rootSize;
    int m_remapAttempts = 0;
    int m_settleAttempts = 0;
    int m_followChecks = 0;
    QElapsedTimer m_restackBurst;
    int m_restacksInBurst = 0;
    X11LockAnnouncement m_announcement; // tells watchdog.exe what we hold
    std::unique_ptr<EarlyCover> m_earlyCover;
    std::unique_ptr<X11OtherScreens> m_otherScreens; // covers of the display's other screens
};
