#pragma once

#include <xcb/xcb.h>

#include <cstdint>

// The screen as the launcher hands it to the lock client: a black full-screen window on an
// xcb connection of its own, keyboard and pointer asked for. Plain data, made before any Qt
// library is loaded and adopted by the client once Qt runs (EarlyCover).
struct StartCover
{
    xcb_connection_t *connection = nullptr;
    xcb_window_t window = 0;
    // The servers' answers to the grabs (xcb_grab_status_t); 0xff when none came.
    uint8_t keyboardStatus = 0xff;
    uint8_t pointerStatus = 0xff;
};

// Whether a start of the lock client with these arguments and this environment should cover
// the screen first: not for --help and the like, not without an X display or on another Qt
// platform, not in a Wayland session, and not while a lock client of this account already
// holds the display (a second one ends at once and must show nothing).
bool coverAtStartWanted(int argc);

// Covers the screen and asks for keyboard and pointer; false, with the connection closed and
// nothing left on the screen, when there is no display or another client holds the keyboard
// (watchdog.exe's cover after a crash: it stays in charge).
bool coverTheScreen(StartCover &cover);

// The lock client's entry in kClientLibrary: main() with the cover (null when none).
using ClientEntry = int(int argc, char **argv, StartCover *cover);
inline constexpr char kClientEntry[] = "tollvane_client_main";
inline constexpr char kClientLibrary[] = "tollvane-client.so";
