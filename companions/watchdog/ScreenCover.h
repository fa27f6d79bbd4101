#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include "launcher/StartCover.h"

#include <xcb/xcb.h>

#include <sys/types.h>

class QSocketNotifier;

// The watchdog's own hold on the screen, through a plain xcb connection (no Qt GUI here): a
// full-screen override-redirect window of class "tollvane". While the supervised client holds
// its lock the cover lies mapped just beneath the lock window, so that a dying client uncovers
// nothing; the moment the client dies it is raised and keyboard and pointer are grabbed,
// until the next client announces its lock window (LockHandover.h). During a session it is
// unmapped. When the display goes away, displayLost() is emitted; when only our connection
// was closed, the cover connects again.
class ScreenCover : public QObject
{
    Q_OBJECT

public:
    explicit ScreenCover(QObject *parent = nullptr);
    ~ScreenCover() override;

    // Connects to $DISPLAY; false (logged) when that fails. With the launcher's cover from
    // before start-up, its connection is taken over and the screen held from the start, as
    // after a client's death, until the first client's lock window asks for it.
    bool connectToDisplay(StartCover *startCover = nullptr);

    // From now on the lock announcements of this process count.
    void setClient(pid_t pid);
    // The client died: cover everything and hold keyboard and pointer until the next client
    // asks for them. `since` names the moment the log's times count from.
    void coverAndHold(const char *since = "the client ended");
    bool isHolding() const { return m_holding; }

Q_SIGNALS:
    // The supervised client holds keyboard and pointer (true), or no longer (a session).
    void clientLockChanged(bool held);
    void displayLost();

private:
    void readEvents();
    // After our connection broke: true when connected again to a display that stays.
    bool reconnect();
    void handle(const xcb_generic_event_t *event);
    void readAnnouncement();
    void tryGrab();
    void letGo();
    void placeCover();
    void raiseCover();
    void hideCover();
    void watchStacking(bool watch);
    bool isViewable(xcb_window_t window);
    xcb_window_t topLevelOf(xcb_window_t window);
    xcb_atom_t atom(const char *name);
    void setCoverProperties();
    void holdFromStart(const StartCover &startCover);
    void setLockHeld(bool held);

    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = 0;
    xcb_window_t m_cover = 0;
    xcb_atom_t m_lockAtom = 0;
    xcb_atom_t m_coverAtom = 0;
    QSocketNotifier *m_notifier = nullptr;
    bool m_lost = false;

    pid_t m_client = 0;
    xcb_window_t m_lockWindow = 0; // from the client's announcement
    bool m_lockHeld = false;
    bool m_mapped = false;
    bool m_watchingStacking = false;

    bool m_holding = false;
    bool m_keyboardHeld = false;
    bool m_pointerHeld = false;
    int m_grabAttempts = 0;
    QTimer m_grabRetry;
    QTimer m_restack; // coalesces stacking changes into one look
    QElapsedTimer m_sinceDeath; // or since start-up, for the launcher's cover
    const char *m_heldSince = "";
};
