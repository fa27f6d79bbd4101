#pragma once

#include "X11ClientScan.h"
#include "lockdown/SessionClients.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

// The session's X clients found with the X-Resource extension, on a connection of its own.
// A client is known by its resource-id base and its pid: a base reused during the session by
// a new process is a new client. Left alone at the end: the clients of the snapshot, the
// window manager (owner of WM_S<screen>), the owners of a dock or desktop window, and our own
// clients (our pid, or a process whose executable lies in our program folder: the companion).
// The others get WM_DELETE_WINDOW on every top-level window that takes it and, after the
// grace, KillClient; one that holds no resource KillClient could name is signalled instead,
// unless its process also owns a client that is left alone.
class X11SessionClients : public QObject, public SessionClients
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds DefaultGrace {2000};

    // Uses a connection of its own to the display (the one in DISPLAY when empty).
    explicit X11SessionClients(const QString &programFolder,
                               std::chrono::milliseconds grace = DefaultGrace,
                               const QByteArray &displayName = {});
    ~X11SessionClients() override;
    X11SessionClients(const X11SessionClients &) = delete;
    X11SessionClients &operator=(const X11SessionClients &) = delete;

    void snapshot() override;
    void endNewClients() override;

    // Keeps each snapshot in this file until its session's programs are ended. A file found
    // here at the call was left by a client that died during a session: what that session
    // left is ended once the event loop runs.
    void keepSnapshotIn(const QString &path);

    // The end of the grace: ends the session's clients still connected. Runs from the timer;
    // tests call it directly.
    void endRemaining();
    bool graceRunning() const { return m_grace.isActive(); }

private:
    struct Leftovers;

    bool connectOnce();
    // Connected, and the server answers; logs once when not.
    bool usable();
    Leftovers findLeftovers();
    bool isOurs(qint64 pid) const;
    void endLeftoversOfEarlierRun();
    void endingDone();

    xcb_connection_t *m_connection = nullptr;
    int m_screen = 0;
    xcb_window_t m_root = XCB_WINDOW_NONE;
    X11ClientScan::Atoms m_atoms;
    bool m_broken = false; // logged once
    QByteArray m_displayName;
    QString m_programFolder;
    QHash<quint32, qint64> m_atLogin; // resource-id base -> pid (0: unknown)
    bool m_haveSnapshot = false;
    bool m_sessionOpen = false; // snapshot taken, session not ended yet
    QString m_snapshotFile;
    QTimer m_grace;
};
