#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>

class ProcessTable;

// The processes of the session's account. What is kept is known by its identity (pid, start
// time and executable) from the time it was kept: what the X session ran before any patron
// came, and the programs the lock itself started. Everything else of the account is the
// patron's and is killed, X connection or not, whatever it is called or whatever windows it
// owns. Root's processes and, when they differ, the lock's own account's are never touched.
class SessionProcesses
{
public:
    struct Identity
    {
        pid_t pid = 0;
        unsigned long long startTime = 0; // clock ticks after boot
        QByteArray executable; // the exe link, or "comm:" and the name when it cannot be read
        bool operator==(const Identity &) const = default;
    };

    SessionProcesses(uid_t account, std::shared_ptr<ProcessTable> table);

    // The account of the X session: TOLLVANE_SESSION_USER (a name or a uid) when set, else
    // our own (a hand install); nothing (logged) when it is set but empty, root or unknown.
    static std::optional<uid_t> accountFromEnvironment();
    // The identity of a live process read now; nothing when it is gone or a zombie.
    static std::optional<Identity> identityOf(pid_t pid);

    uid_t account() const { return m_account; }
    // Keeps every process of the account that runs now.
    void keepRunning();
    // Keeps a process the lock has just started; false when it is gone already.
    bool keepStarted(pid_t pid);
    const QList<Identity> &kept() const { return m_kept; }
    void setKept(const QList<Identity> &kept) { m_kept = kept; }

    // Kills every process of the account that is not kept (SIGKILL, no grace), list after list
    // until one finds none left, so that what forks meanwhile goes too; then waits up to wait
    // for them to be gone. Returns how many were killed.
    int endTheRest(std::chrono::milliseconds wait);
    // The same, cheap enough for a timer: nothing is read while no process was started since
    // the last look. Logged at most once a minute.
    int endNewcomers();

private:
    bool isKept(pid_t pid, unsigned long long startTime, bool checkExecutable) const;
    void logKilled(int killed);

    uid_t m_account;
    std::shared_ptr<ProcessTable> m_table;
    QList<Identity> m_kept;
    size_t m_lastListing = 0;
    bool m_refusalLogged = false;
    QElapsedTimer m_lastKillLogged;
    int m_killedUnlogged = 0;
};
