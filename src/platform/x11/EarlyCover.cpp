#include "EarlyCover.h"

#include "common/Logging.h"

#include <cstdlib>

namespace {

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

std::unique_ptr<EarlyCover> EarlyCover::adopt(StartCover *cover)
{
    if (!cover || !cover->connection)
        return nullptr;
    qCInfo(lcPlatform) << "Screen covered before start-up; keyboard:" << grabAnswer(cover->keyboardStatus)
                       << "- pointer:" << grabAnswer(cover->pointerStatus);
    std::unique_ptr<EarlyCover> early(new EarlyCover(*cover));
    *cover = StartCover{};
    return early;
}

EarlyCover::~EarlyCover()
{
    // Closing the connection destroys the window and ends any grab still held.
    xcb_disconnect(m_cover.connection);
}

void EarlyCover::handOverGrabs()
{
    xcb_connection_t *connection = m_cover.connection;
    xcb_ungrab_keyboard(connection, XCB_CURRENT_TIME);
    xcb_ungrab_pointer(connection, XCB_CURRENT_TIME);
    // A round trip: once it is answered, the server has let both go.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}
