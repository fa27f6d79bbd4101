#include "ScreenCover.h"

#include "WatchdogLog.h"
#include "platform/handover/LockHandover.h"

#include <QSocketNotifier>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr int kFastGrabRetryMs = 1; // the dead client's grab ends as soon as the server sees it
constexpr int kFastGrabRetries = 200;
constexpr int kSlowGrabRetryMs = 50; // someone else holds it: keep trying, quietly

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> reply(T *value)
{
    return Reply<T>(value, &std::free);
}

const char *grabStatusText(uint8_t status)
{
    switch (status) {
    case XCB_GRAB_STATUS_SUCCESS:
        return "held";
    case XCB_GRAB_STATUS_ALREADY_GRABBED:
        return "another client holds it";
    case XCB_GRAB_STATUS_FROZEN:
        return "frozen by another grab";
    default:
        return "refused";
    }
}

} // namespace

ScreenCover::ScreenCover(QObject *parent) : QObject(parent)
{
    m_grabRetry.setSingleShot(true);
    connect(&m_grabRetry, &QTimer::timeout, this, [this] {
        tryGrab();
        readEvents();
    });
    m_restack.setSingleShot(true);
    m_restack.setInterval(0);
    connect(&m_restack, &QTimer::timeout, this, [this] {
        placeCover();
        readEvents();
    });
}

ScreenCover::~ScreenCover()
{
    // Closing the connection gives back the cover, the grabs and our property at once.
    if (m_connection)
        xcb_disconnect(m_connection);
}

bool ScreenCover::connectToDisplay(StartCover *startCover)
{
    const bool adopted = startCover && startCover->connection;
    int screenNumber = 0; // the launcher covers the first screen
    m_connection = adopted ? startCover->connection : xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(m_connection)) {
        qCCritical(lcWatchdog) << "Cannot connect to the X display" << qgetenv("DISPLAY")
                               << ": the screen will not be covered when the client dies";
        xcb_disconnect(m_connection);
        m_connection = nullptr;
        return false;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    const xcb_screen_t *screen = screens.data;
    m_root = screen->root;
    m_lockAtom = atom(LockHandover::kLockProperty);
    m_coverAtom = atom(LockHandover::kCoverProperty);

    if (adopted) {
        m_cover = startCover->window;
    } else {
        m_cover = xcb_generate_id(m_connection);
        const uint32_t values[] = {screen->black_pixel, 1};
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_cover, m_root, 0, 0,
                          screen->width_in_pixels, screen->height_in_pixels, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    }
    setCoverProperties();
    // One left by a watchdog that died while it held the screen speaks for no one.
    xcb_delete_property(m_connection, m_root, m_coverAtom);
    watchStacking(false);
    xcb_flush(m_connection);

    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(m_connection),
                                     QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ScreenCover::readEvents);
    if (adopted) {
        holdFromStart(*startCover);
        *startCover = StartCover{};
    }
    return true;
}

void ScreenCover::holdFromStart(const StartCover &startCover)
{
    qCInfo(lcWatchdog) << "Screen covered before start-up; keyboard:"
                       << grabStatusText(startCover.keyboardStatus)
                       << "- pointer:" << grabStatusText(startCover.pointerStatus);
    // Held as after a client's death: the first client's lock window is handed both.
    m_mapped = true;
    m_keyboardHeld = startCover.keyboardStatus == XCB_GRAB_STATUS_SUCCESS;
    m_pointerHeld = startCover.pointerStatus == XCB_GRAB_STATUS_SUCCESS;
    coverAndHold("start-up");
}

xcb_atom_t ScreenCover::atom(const char *name)
{
    const auto answer = reply(xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name),
            nullptr));
    return answer ? answer->atom : xcb_atom_t(XCB_ATOM_NONE);
}

void ScreenCover::setCoverProperties()
{
    // Like the lock window's, so that tools that spare the lock spare the cover too.
    static constexpr char kClass[] = "tollvane\0tollvane";
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_cover, XCB_ATOM_WM_CLASS,
                        XCB_ATOM_STRING, 8, sizeof kClass, kClass);
    static constexpr char kName[] = "tollvane cover";
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_cover, XCB_ATOM_WM_NAME,
                        XCB_ATOM_STRING, 8, sizeof kName - 1, kName);
    const uint32_t pid = uint32_t(::getpid());
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_cover, atom("_NET_WM_PID"),
                        XCB_ATOM_CARDINAL, 32, 1, &pid);
}

void ScreenCover::watchStacking(bool watch)
{
    // Substructure events only while the cover has a lock window to stay beneath (or holds
    // the screen): during a session the desktop's own traffic never wakes us.
    m_watchingStacking = watch;
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY
            | (watch ? XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY : 0);
    xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
}

void ScreenCover::setClient(pid_t pid)
{
    m_client = pid;
    if (!m_connection)
        return;
    // A client we found may have announced its lock before we looked.
    readAnnouncement();
    readEvents();
}

void ScreenCover::coverAndHold(const char *since)
{
    if (!m_connection)
        return;
    m_sinceDeath.start();
    m_heldSince = since;
    m_holding = true;
    m_lockWindow = 0;
    setLockHeld(false);
    raiseCover();
    tryGrab(); // flushes
    const uint32_t pid = uint32_t(::getpid());
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_root, m_coverAtom,
                        XCB_ATOM_CARDINAL, 32, 1, &pid);
    // The dead client's announcement stays on the root window: it speaks for no one now.
    xcb_delete_property(m_connection, m_root, m_lockAtom);
    xcb_flush(m_connection);
    readEvents();
}

void ScreenCover::raiseCover()
{
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(m_connection, m_cover, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    xcb_map_window(m_connection, m_cover);
    m_mapped = true;
    watchStacking(true);
}

void ScreenCover::hideCover()
{
    if (m_mapped)
        xcb_unmap_window(m_connection, m_cover);
    m_mapped = false;
    watchStacking(false);
    xcb_flush(m_connection);
}

void ScreenCover::tryGrab()
{
    if (!m_holding || (m_keyboardHeld && m_pointerHeld))
        return;
    // Both asked at once, one round trip; a half already held is kept.
    xcb_grab_keyboard_cookie_t keyboard {};
    xcb_grab_pointer_cookie_t pointer {};
    if (!m_keyboardHeld)
        keyboard = xcb_grab_keyboard(m_connection, 0, m_root, XCB_CURRENT_TIME,
                                     XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    if (!m_pointerHeld)
        pointer = xcb_grab_pointer(m_connection, 0, m_root, 0, XCB_GRAB_MODE_ASYNC,
                                   XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME);
    uint8_t keyboardStatus = XCB_GRAB_STATUS_SUCCESS;
    uint8_t pointerStatus = XCB_GRAB_STATUS_SUCCESS;
    if (!m_keyboardHeld) {
        const auto answer = reply(xcb_grab_keyboard_reply(m_connection, keyboard, nullptr));
        keyboardStatus = answer ? answer->status : uint8_t(XCB_GRAB_STATUS_NOT_VIEWABLE);
        m_keyboardHeld = keyboardStatus == XCB_GRAB_STATUS_SUCCESS;
    }
    if (!m_pointerHeld) {
        const auto answer = reply(xcb_grab_pointer_reply(m_connection, pointer, nullptr));
        pointerStatus = answer ? answer->status : uint8_t(XCB_GRAB_STATUS_NOT_VIEWABLE);
        m_pointerHeld = pointerStatus == XCB_GRAB_STATUS_SUCCESS;
    }
    if (m_keyboardHeld && m_pointerHeld) {
        qCInfo(lcWatchdog).noquote()
                << QStringLiteral("Screen covered, keyboard and pointer held %1 ms after %2")
                           .arg(double(m_sinceDeath.nsecsElapsed()) / 1e6, 0, 'f', 1)
                           .arg(QLatin1String(m_heldSince));
        m_grabAttempts = 0;
        return;
    }
    ++m_grabAttempts;
    if (m_grabAttempts == kFastGrabRetries)
        qCWarning(lcWatchdog) << "Keyboard:" << grabStatusText(keyboardStatus)
                              << "- pointer:" << grabStatusText(pointerStatus)
                              << "; the cover keeps trying";
    m_grabRetry.start(m_grabAttempts < kFastGrabRetries ? kFastGrabRetryMs : kSlowGrabRetryMs);
}

void ScreenCover::letGo()
{
    m_grabRetry.stop();
    m_grabAttempts = 0;
    if (m_keyboardHeld)
        xcb_ungrab_keyboard(m_connection, XCB_CURRENT_TIME);
    if (m_pointerHeld)
        xcb_ungrab_pointer(m_connection, XCB_CURRENT_TIME);
    // Deleted after the ungrabs: the client that waits for this grabs at once.
    xcb_delete_property(m_connection, m_root, m_coverAtom);
    xcb_flush(m_connection);
    m_keyboardHeld = m_pointerHeld = false;
    m_holding = false;
    qCInfo(lcWatchdog).noquote()
            << QStringLiteral("Keyboard and pointer handed to the lock client %1 ms after %2")
                       .arg(double(m_sinceDeath.nsecsElapsed()) / 1e6, 0, 'f', 1)
                       .arg(QLatin1String(m_heldSince));
}

void ScreenCover::readAnnouncement()
{
    const auto answer = reply(xcb_get_property_reply(
            m_connection,
            xcb_get_property(m_connection, 0, m_root, m_lockAtom, XCB_ATOM_CARDINAL, 0,
                             LockHandover::kLockFields),
            nullptr));
    const uint32_t *value = nullptr;
    if (answer && answer->format == 32
        && xcb_get_property_value_length(answer.get()) == 4 * LockHandover::kLockFields)
        value = static_cast<const uint32_t *>(xcb_get_property_value(answer.get()));
    if (!value || m_client <= 0 || pid_t(value[LockHandover::LockPid]) != m_client) {
        // No lock of our client (a session, or not announced yet).
        m_lockWindow = 0;
        setLockHeld(false);
        if (!m_holding)
            hideCover();
        return;
    }
    m_lockWindow = value[LockHandover::LockWindow];
    const bool held = value[LockHandover::LockHeld] != 0;
    // The client we started is ready for keyboard and pointer: it grabs when we let go.
    if (m_holding)
        letGo();
    setLockHeld(held);
    watchStacking(true);
    placeCover();
}

void ScreenCover::setLockHeld(bool held)
{
    if (held == m_lockHeld)
        return;
    m_lockHeld = held;
    Q_EMIT clientLockChanged(held);
}

void ScreenCover::placeCover()
{
    if (m_holding || !m_lockWindow || !m_lockHeld) {
        xcb_flush(m_connection);
        return;
    }
    const xcb_window_t top = topLevelOf(m_lockWindow);
    if (!top || !isViewable(top)) {
        // Not shown yet: the map of its frame brings us back here.
        xcb_flush(m_connection);
        return;
    }
    const auto tree = reply(
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr));
    if (tree) {
        const xcb_window_t *children = xcb_query_tree_children(tree.get());
        const int count = xcb_query_tree_children_length(tree.get());
        for (int i = 1; i < count; ++i) {
            // Bottom to top: already right beneath the lock window's frame.
            if (children[i] == top && children[i - 1] == m_cover && m_mapped)
                return;
        }
    }
    const uint32_t below[] = {top, XCB_STACK_MODE_BELOW};
    xcb_configure_window(m_connection, m_cover,
                         XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, below);
    if (!m_mapped)
        xcb_map_window(m_connection, m_cover);
    m_mapped = true;
    xcb_flush(m_connection);
}

xcb_window_t ScreenCover::topLevelOf(xcb_window_t window)
{
    // The root's child that holds it: the window manager's frame, or the window itself.
    xcb_window_t current = window;
    for (int depth = 0; depth < 8; ++depth) {
        const auto tree = reply(xcb_query_tree_reply(
                m_connection, xcb_query_tree(m_connection, current), nullptr));
        if (!tree)
            return 0;
        if (tree->parent == m_root || tree->parent == XCB_NONE)
            return current;
        current = tree->parent;
    }
    return current;
}

bool ScreenCover::isViewable(xcb_window_t window)
{
    const auto attributes = reply(xcb_get_window_attributes_reply(
            m_connection, xcb_get_window_attributes(m_connection, window), nullptr));
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

void ScreenCover::readEvents()
{
    if (!m_connection || m_lost)
        return;
    while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
        handle(event);
        std::free(event);
    }
    if (xcb_connection_has_error(m_connection)) {
        m_notifier->setEnabled(false);
        m_grabRetry.stop();
        m_restack.stop();
        if (!reconnect()) {
            m_lost = true;
            Q_EMIT displayLost();
        }
    }
}

bool ScreenCover::reconnect()
{
    // Only a display that a fresh connection cannot reach is gone: another client may have
    // closed ours (XKillClient) while the X session goes on.
    m_notifier->deleteLater();
    m_notifier = nullptr;
    xcb_disconnect(m_connection);
    m_connection = nullptr;
    const bool holding = m_holding;
    m_holding = m_keyboardHeld = m_pointerHeld = false;
    m_mapped = m_watchingStacking = false;
    m_lockWindow = 0;
    m_grabAttempts = 0;
    if (!connectToDisplay())
        return false;
    qCWarning(lcWatchdog) << "Our X connection was closed while the display stays: connected again";
    // The lock comes back as it stood: beneath the client's lock window, or held by us.
    setLockHeld(false);
    if (holding)
        coverAndHold();
    else
        setClient(m_client);
    return true;
}

void ScreenCover::handle(const xcb_generic_event_t *event)
{
    switch (event->response_type & 0x7f) {
    case 0: // an error of a request that went without an answer: windows come and go
        break;
    case XCB_PROPERTY_NOTIFY: {
        const auto *property = reinterpret_cast<const xcb_property_notify_event_t *>(event);
        if (property->window == m_root && property->atom == m_lockAtom)
            readAnnouncement();
        break;
    }
    case XCB_CONFIGURE_NOTIFY: {
        const auto *configure = reinterpret_cast<const xcb_configure_notify_event_t *>(event);
        if (configure->window == m_root) {
            // The desktop changed size: the cover follows.
            const uint32_t size[] = {configure->width, configure->height};
            xcb_configure_window(m_connection, m_cover,
                                 XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
            xcb_flush(m_connection);
        } else if (configure->event == m_root && configure->window != m_cover) {
            m_restack.start();
        }
        break;
    }
    case XCB_MAP_NOTIFY:
    case XCB_UNMAP_NOTIFY:
    case XCB_REPARENT_NOTIFY:
    case XCB_CIRCULATE_NOTIFY:
    case XCB_DESTROY_NOTIFY:
        if (m_watchingStacking)
            m_restack.start();
        break;
    default:
        break;
    }
}
