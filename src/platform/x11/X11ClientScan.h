#pragma once

#include <QList>
#include <QtGlobal>

#include <xcb/xcb.h>

// What the X server tells about its clients (X-Resource 1.2) and about the top-level
// windows, read on an XCB connection with the requests of each step sent together.
namespace X11ClientScan {

// One connection to the server: the range of resource ids it allocates from, and the pid of
// its process when the server knows it (a local client; 0 otherwise).
struct Client
{
    quint32 base = 0;
    quint32 mask = 0;
    qint64 pid = 0;

    bool owns(quint32 resource) const { return (resource & ~mask) == base; }
    // Client 0 is the server itself.
    bool isServer() const { return base == 0; }
};

// The atoms the scan and the close request need, interned once.
struct Atoms
{
    xcb_atom_t protocols = XCB_ATOM_NONE;
    xcb_atom_t deleteWindow = XCB_ATOM_NONE;
    xcb_atom_t windowType = XCB_ATOM_NONE;
    xcb_atom_t dockType = XCB_ATOM_NONE;
    xcb_atom_t desktopType = XCB_ATOM_NONE;
    xcb_atom_t windowManager = XCB_ATOM_NONE; // WM_S<screen>

    static Atoms intern(xcb_connection_t *connection, int screen);
};

// The windows near the top of the tree (root children, the clients inside window-manager
// frames and one level below), mapped or not: a hidden panel still counts.
struct TopWindows
{
    QList<xcb_window_t> panels; // EWMH dock or desktop windows
    QList<xcb_window_t> closable; // windows that take WM_DELETE_WINDOW
};

// True when the server has X-Resource 1.2 (client pids and resource lists).
bool haveResourceExtension(xcb_connection_t *connection);

// Every client connected now, the server included; empty when the server does not answer.
QList<Client> clients(xcb_connection_t *connection);

TopWindows topWindows(xcb_connection_t *connection, xcb_window_t root, const Atoms &atoms);

// The window owning a selection, or XCB_WINDOW_NONE.
xcb_window_t selectionOwner(xcb_connection_t *connection, xcb_atom_t selection);

// A resource of the client that KillClient accepts; 0 when it holds none (a connection that
// only selected events on windows of others holds only the server's own bookkeeping ids).
quint32 killableResource(xcb_connection_t *connection, const Client &client);

// Sends the ICCCM close request (WM_DELETE_WINDOW) to each window; returns to how many it
// went (the others were gone).
int askToClose(xcb_connection_t *connection, const QList<xcb_window_t> &windows,
               const Atoms &atoms);

// Closes the client's connection (KillClient); false when the server refused.
bool killClient(xcb_connection_t *connection, quint32 resource);

} // namespace X11ClientScan
