#pragma once

// True when the application's X connection has broken: the X server went away, and with it
// the X session (asked of the server once when the connection has not noticed yet). False
// while it works, and when the application has no X connection.
bool X11ConnectionBroken();
