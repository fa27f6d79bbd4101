#pragma once

#include "X11ClientScan.h"
#include "lockdown/SessionClients.h"
#include "platform/process/SessionProcesses.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>

// What a session started, ended at two levels. The processes of the session's account (when
// one is given) that are not kept are killed at the session's end, and while the lock stands
// within a watch period of their start. The X clients are found with the X-Resource extension,
// on a connection of its own; a client is known by its resource-id base and its pid (a base
// reused by a new process is a new client). Left alone: the clients of the snapshot and our
// own (our pid, or a process the lock started); never a client for its window types or the
// selections it owns. The others with windows that take WM_DELETE_WINDOW are asked to close
// and ended after the grace, the rest at once: KillClient, or the process when the client
// holds no resource KillClient could name and its process owns no client left alone.
class X11SessionClients : public QObject, public SessionClients
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds DefaultGrace {2000};
    // How often the standing lock looks for new processes of the session's account.
    static constexpr std::chrono::milliseconds WatchPeriod {500};

    // Uses a connection of its own to the display (the one in DISPLAY when empty).
    explicit X11SessionClients(std::chrono::milliseconds grace = DefaultGrace,
                               const QByteArray &displayName = {});
    ~X11SessionClients() override;
    X11SessionClients(const X11SessionClients &) = delete;
    X11SessionClients &operator=(const X11SessionClients &) = delete;

    void snapshot() override;
    void endNewClients() override;
    bool ending() const override { return m_grace.isActive(); }
    void keepCompanion(qint64 pid) override;

    // Ends the processes of this account's too; what runs of it once the event loop runs is
    // kept, unless a snapshot file says what an earlier client kept.
    void endProcessesOf(std::unique_ptr<SessionProcesses> processes);
    // The lock stands: kills a process of the session's account that started since the last
    // look. Runs from a timer; tests call it directly.
    void endNewcomers();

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
    void scheduleTakeOver();
    void takeOverFromEarlierRun();
    void endClients(const QList<X11ClientScan::Client> &clients, const QSet<qint64> &keptPids);
    void endingDone();
    void writeSnapshot(qint64 serverPid);

    xcb_connection_t *m_connection = nullptr;
    int m_screen = 0;
    xcb_window_t m_root = XCB_WINDOW_NONE;
    X11ClientScan::Atoms m_atoms;
    bool m_broken = false; // logged once
    QByteArray m_displayName;
    QHash<quint32, qint64> m_atLogin; // resource-id base -> pid (0: unknown)
    bool m_haveSnapshot = false;
    bool m_sessionOpen = false; // snapshot taken, session not ended yet
    QString m_snapshotFile;
    QTimer m_grace;
    std::unique_ptr<SessionProcesses> m_processes; // null: the X level alone
    bool m_baselineDue = false;
    bool m_takeOverScheduled = false;
    QList<SessionProcesses::Identity> m_companions;
    QTimer m_watch;
};
