#include "StartCover.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr char kClass[] = "tollvane\0tollvane"; // WM_CLASS: instance and class, each ended

std::string environment(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

bool waylandSession()
{
    std::string type = environment("XDG_SESSION_TYPE");
    std::string trimmed;
    for (const char c : type) {
        if (!std::isspace(static_cast<unsigned char>(c)))
            trimmed += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return trimmed == "wayland" || !environment("WAYLAND_DISPLAY").empty();
}

// True when pid runs the program file clientFile.
bool runsProgram(pid_t pid, const std::string &clientFile)
{
    struct stat client {};
    struct stat other {};
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    return ::stat(clientFile.c_str(), &client) == 0 && ::stat(exe.c_str(), &other) == 0
           && client.st_dev == other.st_dev && client.st_ino == other.st_ino;
}

bool lockClientHoldsTheDisplay(const std::string &clientFile)
{
    std::string display = environment("DISPLAY");
    for (char &c : display) {
        if (c == '/')
            c = '_';
    }
    const std::string uid = std::to_string(::geteuid());
    const std::string name = "/tollvane-" + display + ".lock";
    std::string candidates[] = {environment("XDG_RUNTIME_DIR"), "/run/user/" + uid + "/tollvane",
                                "/tmp/tollvane-" + uid};
    for (const std::string &folder : candidates) {
        if (folder.empty())
            continue;
        const int fd = ::open((folder + name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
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

bool coverAtStartWanted(const std::string &clientFile)
{
    if (environment("DISPLAY").empty() || waylandSession())
        return false;
    // Offscreen and other platforms have no screen of ours to cover.
    const std::string platform = environment("QT_QPA_PLATFORM");
    if (!platform.empty() && platform.compare(0, 3, "xcb") != 0)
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
