#include "EarlyCover.h"

#include "common/Logging.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

constexpr char kClass[] = "tollvane\0tollvane"; // WM_CLASS: instance and class, each ended

bool xcbPlatform()
{
    // Offscreen and other platforms have no screen of ours to cover.
    const char *platform = std::getenv("QT_QPA_PLATFORM");
    return platform == nullptr || *platform == '\0' || std::strncmp(platform, "xcb", 3) == 0;
}

const char *grabAnswer(uint8_t status)
{
    switch (status) {
    case XCB_GRAB_STATUS_SUCCESS:
        return "held";
    case XCB_GRAB_STATUS_ALREADY_GRABBED:
        return "another client holds it";
    default:
        return "refused";
    }
}

} // namespace

std::unique_ptr<EarlyCover> EarlyCover::take()
{
    if (!xcbPlatform() || std::getenv("DISPLAY") == nullptr)
        return nullptr;
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        qCDebug(lcPlatform) << "No X display to cover before the lock window";
        return nullptr;
    }
    std::unique_ptr<EarlyCover> early(new EarlyCover(connection));
    if (!early->cover()) {
        // Another client holds the screen already (watchdog.exe's cover after a crash): it
        // stays in charge until the lock window asks for keyboard and pointer.
        return nullptr;
    }
    return early;
}

EarlyCover::EarlyCover(xcb_connection_t *connection) : m_connection(connection) {}

EarlyCover::~EarlyCover()
{
    // Closing the connection destroys the window and ends any grab still held.
    xcb_disconnect(m_connection);
}

bool EarlyCover::cover()
{
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    const xcb_intern_atom_cookie_t pidAtom = xcb_intern_atom(m_connection, 0, 11, "_NET_WM_PID");

    m_window = xcb_generate_id(m_connection);
    const uint32_t values[] = {screen->black_pixel, 1};
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0,
                      screen->width_in_pixels, screen->height_in_pixels, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_CLASS,
                        XCB_ATOM_STRING, 8, sizeof kClass, kClass);
    xcb_map_window(m_connection, m_window);
    // On the root window, as the lock window will: always viewable, so no wait for the map.
    const xcb_grab_keyboard_cookie_t keyboardGrab = xcb_grab_keyboard(m_connection, 1, screen->root, XCB_CURRENT_TIME,
                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    const xcb_grab_pointer_cookie_t pointerGrab = xcb_grab_pointer(
            m_connection, 1, screen->root, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE,
            XCB_NONE, XCB_CURRENT_TIME);
    xcb_flush(m_connection);

    // Who owns the cover is told once the screen is covered; the answer was on its way.
    if (xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(m_connection, pidAtom, nullptr)) {
        const uint32_t pid = static_cast<uint32_t>(::getpid());
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, reply->atom,
                            XCB_ATOM_CARDINAL, 32, 1, &pid);
        xcb_flush(m_connection);
        std::free(reply);
    }

    xcb_grab_keyboard_reply_t *keyboard = xcb_grab_keyboard_reply(m_connection, keyboardGrab, nullptr);
    xcb_grab_pointer_reply_t *pointer = xcb_grab_pointer_reply(m_connection, pointerGrab, nullptr);
    const bool keyboardHeld = keyboard && keyboard->status == XCB_GRAB_STATUS_SUCCESS;
    qCInfo(lcPlatform) << "Screen covered before start-up; keyboard:"
                       << grabAnswer(keyboard ? keyboard->status : 0xff)
                       << "- pointer:" << grabAnswer(pointer ? pointer->status : 0xff);
    std::free(keyboard);
    std::free(pointer);
    return keyboardHeld;
}

void EarlyCover::handOverGrabs()
{
    xcb_ungrab_keyboard(m_connection, XCB_CURRENT_TIME);
    xcb_ungrab_pointer(m_connection, XCB_CURRENT_TIME);
    // A round trip: once it is answered, the server has let both go.
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}
