#pragma once

// True when the application's X connection has broken: the X server went away, or another
// client closed it (asked of the server once when the connection has not noticed yet). False
// while it works, and when the application has no X connection.
bool x11ConnectionBroken();

// True when a fresh connection to the display in DISPLAY succeeds: a connection of ours that
// broke may have been closed by another client (XKillClient) while the X session goes on.
bool x11DisplayReachable();
