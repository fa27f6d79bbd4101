#include "StartCover.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// No C++ library here: the launcher loads none before the screen is covered.

constexpr char kClass[] = "tollvane\0tollvane"; // WM_CLASS: instance and class, each ended

const char *environment(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

bool waylandSession()
{
    // XDG_SESSION_TYPE as the client reads it: blanks around it and case do not count.
    char type[16] = {};
    size_t length = 0;
    for (const char *c = environment("XDG_SESSION_TYPE"); *c; ++c) {
        if (std::isspace(static_cast<unsigned char>(*c)))
            continue;
        if (length + 1 == sizeof type)
            return false; // longer than any type we know
        type[length++] = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    }
    return std::strcmp(type, "wayland") == 0 || *environment("WAYLAND_DISPLAY") != '\0';
}

// True when pid runs the program file clientFile.
bool runsProgram(pid_t pid, const char *clientFile)
{
    char exe[32];
    std::snprintf(exe, sizeof exe, "/proc/%d/exe", static_cast<int>(pid));
    struct stat client {};
    struct stat other {};
    return ::stat(clientFile, &client) == 0 && ::stat(exe, &other) == 0
           && client.st_dev == other.st_dev && client.st_ino == other.st_ino;
}

// The instance lock files a lock client of this account may hold for this display, in the
// order the client picks its runtime folder. Only read here: the client itself takes the lock.
bool lockClientHoldsTheDisplay(const char *clientFile)
{
    char display[256];
    std::snprintf(display, sizeof display, "%s", environment("DISPLAY"));
    for (char *c = display; *c; ++c) {
        if (*c == '/')
            *c = '_';
    }
    const unsigned uid = ::geteuid();
    char folders[3][PATH_MAX];
    std::snprintf(folders[0], PATH_MAX, "%s", environment("XDG_RUNTIME_DIR"));
    std::snprintf(folders[1], PATH_MAX, "/run/user/%u/tollvane", uid);
    std::snprintf(folders[2], PATH_MAX, "/tmp/tollvane-%u", uid);
    for (const char *folder : folders) {
        char path[PATH_MAX];
        if (*folder == '\0'
            || std::snprintf(path, sizeof path, "%s/tollvane-%s.lock", folder, display) >= int(sizeof path))
            continue;
        const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        const bool held = ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK
                          && runsProgram(lock.l_pid, clientFile);
        ::close(fd);
        if (held)
            return true;
    }
    return false;
}

} // namespace

bool coverAtStartWanted(const char *clientFile)
{
    if (*environment("DISPLAY") == '\0' || waylandSession())
        return false;
    // Offscreen and other platforms have no screen of ours to cover.
    const char *platform = environment("QT_QPA_PLATFORM");
    if (*platform != '\0' && std::strncmp(platform, "xcb", 3) != 0)
        return false;
    return !lockClientHoldsTheDisplay(clientFile);
}

bool coverTheScreen(StartCover &cover, bool keepWithoutKeyboard)
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_intern_atom_cookie_t pidAtom = xcb_intern_atom(connection, 0, 11, "_NET_WM_PID");

    const xcb_window_t window = xcb_generate_id(connection);
    const uint32_t values[] = {screen->black_pixel, 1};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0,
                      screen->width_in_pixels, screen->height_in_pixels, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS,
                        XCB_ATOM_STRING, 8, sizeof kClass, kClass);
    xcb_map_window(connection, window);
    // On the root window, as the lock window will: always viewable, so no wait for the map.
    const xcb_grab_keyboard_cookie_t keyboardGrab = xcb_grab_keyboard(
            connection, 1, screen->root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    const xcb_grab_pointer_cookie_t pointerGrab = xcb_grab_pointer(
            connection, 1, screen->root, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE,
            XCB_NONE, XCB_CURRENT_TIME);
    xcb_flush(connection);

    // Who owns the cover is told once the screen is covered; the answer was on its way.
    if (xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, pidAtom, nullptr)) {
        const uint32_t pid = static_cast<uint32_t>(::getpid());
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, reply->atom,
                            XCB_ATOM_CARDINAL, 32, 1, &pid);
        xcb_flush(connection);
        std::free(reply);
    }

    xcb_grab_keyboard_reply_t *keyboard = xcb_grab_keyboard_reply(connection, keyboardGrab, nullptr);
    xcb_grab_pointer_reply_t *pointer = xcb_grab_pointer_reply(connection, pointerGrab, nullptr);
    cover = StartCover{connection, window, keyboard ? keyboard->status : uint8_t(0xff),
                       pointer ? pointer->status : uint8_t(0xff)};
    std::free(keyboard);
    std::free(pointer);
    if (cover.keyboardStatus != XCB_GRAB_STATUS_SUCCESS && !keepWithoutKeyboard) {
        // Another client holds the screen already: closing the connection takes ours away.
        xcb_disconnect(connection);
        cover = StartCover{};
        return false;
    }
    return true;
}
