#pragma once

#include <QtGlobal>

// The window-system clients of a session. What a session started must not outlive it: a
// program left connected could read the next user's keys at the lock window.
class SessionClients
{
public:
    virtual ~SessionClients() = default;

    // Remembers the clients connected now (at login); they are left alone at the end.
    virtual void snapshot() = 0;
    // Ends what the session started: its processes at once, X clients with no window at
    // once, X clients with windows asked to close first and ended after a grace that runs on
    // the event loop. Only what was there at login and our own programs are left alone.
    virtual void endNewClients() = 0;
    // True while the programs of the session that ended are still being ended.
    virtual bool ending() const { return false; }
    // A program the lock itself has just started: ours, not the session's.
    virtual void keepCompanion(qint64 pid) { Q_UNUSED(pid) }
};
