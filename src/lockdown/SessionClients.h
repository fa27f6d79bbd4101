#pragma once

// The window-system clients of a session. What a session started must not outlive it: a
// program left connected could read the next user's keys at the lock window.
class SessionClients
{
public:
    virtual ~SessionClients() = default;

    // Remembers the clients connected now (at login); they are left alone at the end.
    virtual void snapshot() = 0;
    // Asks every client connected since the snapshot to close and ends those still there
    // after a grace; the window manager, panels, desktops and our own clients are left
    // alone. Returns at once: the grace runs on the event loop.
    virtual void endNewClients() = 0;
};
