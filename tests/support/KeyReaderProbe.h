#pragma once

// A bare XCB client in a process of its own, the program a test runs as a patron's key
// reader: it reads every key typed anywhere through XInput2 raw events. Run it with
// "--probe MODE" from a test's main().
#include <QByteArray>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

namespace KeyReaderProbe {

inline xcb_atom_t internAtom(xcb_connection_t *connection, const char *name)
{
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            connection,
            xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
            nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t {XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

inline void setAtom(xcb_connection_t *connection, xcb_window_t window, const char *property,
             const char *value)
{
    const xcb_atom_t atom = internAtom(connection, value);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, internAtom(connection, property),
                        XCB_ATOM_ATOM, 32, 1, &atom);
}

// One connection set up as the mode says: "rawkeys" selects XInput2 raw key events on the
// root window and does nothing else; "rawkeys-window" also shows a window that announces
// WM_DELETE_WINDOW and ignores it; "dock" and "desktop" show a window of that EWMH type.
inline xcb_connection_t *probeConnection(const QByteArray &mode)
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection))
        return nullptr;
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (mode.startsWith("rawkeys")) {
        std::free(xcb_input_xi_query_version_reply(
                connection, xcb_input_xi_query_version(connection, 2, 2), nullptr));
        struct
        {
            xcb_input_event_mask_t head;
            uint32_t bits;
        } mask {{XCB_INPUT_DEVICE_ALL_MASTER, 1},
                XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE};
        xcb_input_xi_select_events(connection, screen->root, 1, &mask.head);
    }
    if (mode != "rawkeys") {
        const xcb_window_t window = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 200, 60, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        if (mode == "rawkeys-window")
            setAtom(connection, window, "WM_PROTOCOLS", "WM_DELETE_WINDOW");
        else if (mode == "dock")
            setAtom(connection, window, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DOCK");
        else if (mode == "desktop")
            setAtom(connection, window, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DESKTOP");
        else
            return nullptr;
        xcb_map_window(connection, window);
    }
    // A round trip: everything above has reached the server.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    return connection;
}

// Prints "ready <resource base>" once connected as the mode says; "rawkeys-later" is a
// "rawkeys-window" that, on a line from the test, opens a second, bare "rawkeys" connection
// and prints "second <resource base>"; "rawkeys-fork" is a "rawkeys" whose connection is
// left to a child (the server still names the parent, which has ended); "wm" is a "dock" that
// takes the WM_S0 selection. Exits with 3 when the server closes the first one.
inline int probe(const QByteArray &mode)
{
    const bool later = mode == "rawkeys-later";
    const bool forks = mode == "rawkeys-fork";
    const QByteArray connected = later ? QByteArray("rawkeys-window")
            : forks                    ? QByteArray("rawkeys")
            : mode == "wm"             ? QByteArray("dock")
                                       : mode;
    xcb_connection_t *connection = probeConnection(connected);
    if (!connection)
        return 2;
    if (mode == "wm") {
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        const xcb_window_t window = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_set_selection_owner(connection, window, internAtom(connection, "WM_S0"),
                                XCB_CURRENT_TIME);
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }
    std::printf("ready 0x%x\n", xcb_get_setup(connection)->resource_id_base);
    std::fflush(stdout);
    if (forks && ::fork() > 0)
        ::_exit(0);
    if (later) {
        char line[8];
        xcb_connection_t *second
                = std::fgets(line, sizeof line, stdin) ? probeConnection("rawkeys") : nullptr;
        if (!second)
            return 2;
        std::printf("second 0x%x\n", xcb_get_setup(second)->resource_id_base);
        std::fflush(stdout);
    }
    while (xcb_generic_event_t *event = xcb_wait_for_event(connection))
        std::free(event); // close requests included: this one does not listen
    return 3;
}

// True when the arguments ask for a probe; then run() is main's result.
inline bool isAsked(int argc, char **argv)
{
    return argc == 3 && std::strcmp(argv[1], "--probe") == 0;
}
inline int run(char **argv) { return probe(argv[2]); }

} // namespace KeyReaderProbe
