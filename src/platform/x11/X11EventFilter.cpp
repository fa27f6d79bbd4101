/*
 * Keeps a list of client-message type atoms, interned once on the application's xcb connection.
 * Every raw event is then checked: input events carrying the send_event bit are dropped, as are
 * client messages whose type is not on the list. Each kind of drop is counted. Returning true from
 * the filter stops Qt from processing the event.
 */
#include "X11EventFilter.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// Client message types Qt's xcb platform acts on: the window manager's protocols, drag and
// drop, embedding, activation, and its own wake-up of the event reader.
constexpr std::array kHandledTypes = {
    "WM_PROTOCOLS", "_XEMBED",     "XdndEnter",          "XdndPosition",         "XdndStatus",
    "XdndLeave",    "XdndDrop",    "XdndFinished",       "_NET_ACTIVE_WINDOW",   "MANAGER",
    "_QT_CLOSE_CONNECTION"};

// Null without a GUI application or off X11. The filter then has no atoms and lets every client
// message through.
xcb_connection_t *applicationConnection()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

} // namespace

X11EventFilter::X11EventFilter()
{
    xcb_connection_t *connection = applicationConnection();
    if (connection == nullptr)
        return;
    // Every intern request is sent before any reply is read, so all of them cost one round trip.
    std::array<xcb_intern_atom_cookie_t, kHandledTypes.size()> cookies {};
    for (std::size_t i = 0; i < kHandledTypes.size(); ++i)
        cookies[i] = xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(kHandledTypes[i])), kHandledTypes[i]);
    for (const xcb_intern_atom_cookie_t cookie : cookies) {
        // An atom whose interning failed is simply left out of the list.
        if (xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr)) {
            m_handledTypes << reply->atom;
            std::free(reply);
        }
    }
}

bool X11EventFilter::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The top bit of response_type marks an event sent with SendEvent; it is masked off to get the
    // event type.
    const bool sent = (event->response_type & 0x80) != 0;
    switch (event->response_type & ~0x80) {
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE:
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE:
    case XCB_MOTION_NOTIFY:
        // Typed or clicked by a program, not by the person at the screen.
        if (sent)
            ++m_droppedSentInput;
        // True drops synthetic input; input from the server passes.
        return sent;
    case XCB_CLIENT_MESSAGE: {
        const auto *clientMessage = reinterpret_cast<const xcb_client_message_event_t *>(event);
        // An empty list would drop every client message, including those Qt needs, so nothing is
        // dropped then.
        if (m_handledTypes.isEmpty() || m_handledTypes.contains(clientMessage->type))
            return false;
        ++m_droppedClientMessages;
        return true;
    }
    default:
        return false;
    }
}
