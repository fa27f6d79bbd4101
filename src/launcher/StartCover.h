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

// Whether a program of the lock starting now should cover the screen before it loads Qt: an X
// display is named, this is no Wayland session nor another Qt platform, and no lock client of
// this account (a process running clientFile) holds the display: a second start during a
// session must not black the patron's screen.
bool coverAtStartWanted(const char *clientFile);

// Covers the screen and asks for keyboard and pointer; false, with the connection closed and
// nothing left on the screen, when there is no display, or when another client holds the
// keyboard (watchdog.exe's cover after a crash: it stays in charge) and keepWithoutKeyboard is
// false. A cover kept without the keyboard is for its holder to grab again (a lock that was
// killed a moment ago lets go once the server has seen it end).
bool coverTheScreen(StartCover &cover, bool keepWithoutKeyboard = false);
