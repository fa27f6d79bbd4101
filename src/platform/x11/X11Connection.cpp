#include "X11Connection.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>

bool x11ConnectionBroken()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return false;
    if (xcb_connection_has_error(connection))
        return true;
    // Another connection of ours (the shell lock's) may have seen the server go first; one
    // round trip tells. A live server answers at once, whatever ended that other connection.
    xcb_generic_error_t *error = nullptr;
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), &error));
    std::free(error);
    return xcb_connection_has_error(connection) != 0;
}

bool x11DisplayReachable()
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    const bool reachable = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return reachable;
}
