/*
 * Wraps the XCB requests used to find and end X clients. It interns atoms, checks for X-Resource
 * 1.2 and lists clients with their pids. It also walks the top of the window tree for panels and
 * for windows that accept WM_DELETE_WINDOW, and finds selection owners. Finally it picks a
 * resource KillClient accepts, sends close requests and kills connections. Each function sends all
 * requests of a step before waiting on any reply, so a step costs one round trip, not one per
 * request. Replies are held in Reply and freed with free, and take drops the error, so a failed
 * request reads as a null reply.
 */
#include "X11ClientScan.h"

#include <QByteArray>
#include <QHash>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include <xcb/res.h>

namespace X11ClientScan {

namespace {

// The identifying part that leads each X-Resource reply entry.
const xcb_res_client_id_spec_t &idOf(const xcb_res_client_id_value_t &value)
{
    // The value struct begins with its spec, so the spec is read from the start of the value.
    return *reinterpret_cast<const xcb_res_client_id_spec_t *>(&value);
}

xcb_res_resource_id_spec_t leading(const xcb_res_resource_size_spec_t &size)
{
    // The size spec begins with the resource id spec (resource and type).
    return *reinterpret_cast<const xcb_res_resource_id_spec_t *>(&size);
}

quint32 resourceOf(const xcb_res_resource_size_value_t &value)
{
    // Reached through the size spec that begins the value.
    return leading(*reinterpret_cast<const xcb_res_resource_size_spec_t *>(&value)).resource;
}


// XCB hands replies and errors over in malloc'ed memory.
struct FreeDeleter
{
    void operator()(void *memory) const { std::free(memory); }
};
template<typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// Ids the server makes for its own bookkeeping in a client's range (an event selection on
// someone else's window, for instance); KillClient refuses them.
constexpr quint32 kServerBit = 0x40000000;

// Root children, what sits in their frames, and one level below for nesting window managers.
constexpr int kSearchDepth = 3;

template<typename T>
Reply<T> take(T *reply, xcb_generic_error_t *error)
{
    // Callers only look at whether the reply is null, which is how XCB reports a failed request,
    // so the error itself is just freed.
    std::free(error);
    return Reply<T>(reply);
}

bool holds(const xcb_get_property_reply_t *reply, xcb_atom_t wanted)
{
    // A missing property comes back with type None and is refused here like a wrongly typed one.
    if (!reply || reply->type != XCB_ATOM_ATOM || reply->format != 32)
        return false;
    const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply));
    // The value length is in bytes, so 12 bytes hold 3 atoms.
    const int count = xcb_get_property_value_length(reply) / 4;
    return std::find(atoms, atoms + count, wanted) != atoms + count;
}

xcb_get_property_cookie_t atomList(xcb_connection_t *connection, xcb_window_t window,
                                   xcb_atom_t property)
{
    // Asks from offset 0 for up to 32 four-byte units, that is, at most 32 atoms.
    return xcb_get_property(connection, 0, window, property, XCB_ATOM_ATOM, 0, 32);
}

} // namespace

Atoms Atoms::intern(xcb_connection_t *connection, int screen)
{
    // The manager selection is per screen, for example WM_S0 for screen 0.
    const QByteArray manager = "WM_S" + QByteArray::number(screen);
    const QByteArray names[] = {"WM_PROTOCOLS",
                                "WM_DELETE_WINDOW",
                                "_NET_WM_WINDOW_TYPE",
                                "_NET_WM_WINDOW_TYPE_DOCK",
                                "_NET_WM_WINDOW_TYPE_DESKTOP",
                                manager};
    xcb_intern_atom_cookie_t cookies[std::size(names)];
    for (size_t i = 0; i < std::size(names); ++i)
        cookies[i] = xcb_intern_atom(connection, 0, static_cast<quint16>(names[i].size()),
                                     names[i].constData());
    xcb_atom_t values[std::size(names)] = {};
    for (size_t i = 0; i < std::size(names); ++i) {
        xcb_generic_error_t *error = nullptr;
        const auto reply = take(xcb_intern_atom_reply(connection, cookies[i], &error), error);
        // A failed intern leaves None, which selectionOwner answers with no owner.
        values[i] = reply ? reply->atom : xcb_atom_t {XCB_ATOM_NONE};
    }
    // The order matches the names array and the field order of Atoms.
    return Atoms {values[0], values[1], values[2], values[3], values[4], values[5]};
}

bool haveResourceExtension(xcb_connection_t *connection)
{
    const xcb_query_extension_reply_t *extension = xcb_get_extension_data(connection, &xcb_res_id);
    if (!extension || !extension->present)
        return false;
    xcb_generic_error_t *error = nullptr;
    // Asks for 1.2, the version that carries client ids and resource sizes; the reply states what
    // the server has.
    const auto version = take(xcb_res_query_version_reply(
                                      connection, xcb_res_query_version(connection, 1, 2), &error),
                              error);
    // For example, 1.1 fails while 1.2 and 2.0 pass.
    return version
            && (version->server_major > 1
                || (version->server_major == 1 && version->server_minor >= 2));
}

QList<Client> clients(xcb_connection_t *connection)
{
    // A client of 0 with the pid mask asks for the pid of every client at once.
    const xcb_res_client_id_spec_t everyPid {0, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    const auto listCookie = xcb_res_query_clients(connection);
    const auto pidCookie = xcb_res_query_client_ids(connection, 1, &everyPid);

    xcb_generic_error_t *error = nullptr;
    const auto list = take(xcb_res_query_clients_reply(connection, listCookie, &error), error);
    error = nullptr;
    const auto pids = take(xcb_res_query_client_ids_reply(connection, pidCookie, &error), error);
    // Without the list there is nothing to report; without pids, clients still come back with pid
    // 0.
    if (!list)
        return {};

    QHash<quint32, qint64> pidOf;
    if (pids) {
        for (auto it = xcb_res_query_client_ids_ids_iterator(pids.get()); it.rem;
             xcb_res_client_id_value_next(&it)) {
            const xcb_res_client_id_spec_t &id = idOf(*it.data);
            // Only entries flagged with the local pid and a 4-byte value carry a pid; each is
            // keyed by the client id given back, which is matched against resource bases below.
            if ((id.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) && it.data->length == 4)
                pidOf.insert(id.client, *xcb_res_client_id_value_value(it.data));
        }
    }
    QList<Client> result;
    const xcb_res_client_t *entries = xcb_res_query_clients_clients(list.get());
    const int count = xcb_res_query_clients_clients_length(list.get());
    for (int i = 0; i < count; ++i)
        result.append(Client {entries[i].resource_base, entries[i].resource_mask,
                              pidOf.value(entries[i].resource_base, 0)});
    return result;
}

TopWindows topWindows(xcb_connection_t *connection, xcb_window_t root, const Atoms &atoms)
{
    TopWindows found;
    // Each pass queries the children of all windows of one level, then reads two properties of
    // every child, each in one batch.
    QList<xcb_window_t> level {root};
    // Three passes read the root's children, their children and one level more; the search stops
    // early once a level is empty.
    for (int depth = 0; depth < kSearchDepth && !level.isEmpty(); ++depth) {
        QList<xcb_query_tree_cookie_t> trees;
        for (xcb_window_t window : std::as_const(level))
            trees.append(xcb_query_tree(connection, window));
        QList<xcb_window_t> children;
        for (const xcb_query_tree_cookie_t &cookie : std::as_const(trees)) {
            xcb_generic_error_t *error = nullptr; // the window may be gone meanwhile
            const auto tree = take(xcb_query_tree_reply(connection, cookie, &error), error);
            // A window destroyed between listing and query answers with an error and is skipped.
            if (!tree)
                continue;
            const xcb_window_t *list = xcb_query_tree_children(tree.get());
            children.append(
                    QList<xcb_window_t>(list, list + xcb_query_tree_children_length(tree.get())));
        }

        QList<xcb_get_property_cookie_t> types, protocols;
        for (xcb_window_t window : std::as_const(children)) {
            types.append(atomList(connection, window, atoms.windowType));
            protocols.append(atomList(connection, window, atoms.protocols));
        }
        level.clear();
        for (qsizetype i = 0; i < children.size(); ++i) {
            xcb_generic_error_t *error = nullptr;
            const auto type = take(xcb_get_property_reply(connection, types[i], &error), error);
            error = nullptr;
            const auto takes
                    = take(xcb_get_property_reply(connection, protocols[i], &error), error);
            // A dock or desktop window counts as a panel and its subtree is not searched; every
            // other child joins the next level.
            if (holds(type.get(), atoms.dockType) || holds(type.get(), atoms.desktopType))
                found.panels.append(children[i]);
            else
                level.append(children[i]); // a panel's own children are of no interest
            // Checked for every child, so a panel that takes WM_DELETE_WINDOW is also closable.
            if (holds(takes.get(), atoms.deleteWindow))
                found.closable.append(children[i]);
        }
    }
    return found;
}

xcb_window_t selectionOwner(xcb_connection_t *connection, xcb_atom_t selection)
{
    // No request is sent for an atom that failed to intern.
    if (selection == XCB_ATOM_NONE)
        return XCB_WINDOW_NONE;
    xcb_generic_error_t *error = nullptr;
    const auto reply
            = take(xcb_get_selection_owner_reply(
                           connection, xcb_get_selection_owner(connection, selection), &error),
                   error);
    return reply ? reply->owner : xcb_window_t {XCB_WINDOW_NONE};
}

quint32 killableResource(xcb_connection_t *connection, const Client &client)
{
    // Resource 0 with type 0 matches every resource of the client.
    const xcb_res_resource_id_spec_t everyResource {0, 0};
    xcb_generic_error_t *error = nullptr;
    const auto reply
            = take(xcb_res_query_resource_bytes_reply(
                           connection,
                           xcb_res_query_resource_bytes(connection, client.base, 1, &everyResource),
                           &error),
                   error);
    if (!reply)
        return 0;
    for (auto it = xcb_res_query_resource_bytes_sizes_iterator(reply.get()); it.rem;
         xcb_res_resource_size_value_next(&it)) {
        const quint32 resource = resourceOf(*it.data);
        // For base 0x1a00000 and mask 0x1fffff, 0x1a00005 & ~mask is 0x1a00000, so that id is the
        // client's and is returned.
        if (resource != 0 && !(resource & kServerBit) && client.owns(resource))
            return resource;
    }
    return 0;
}

int askToClose(xcb_connection_t *connection, const QList<xcb_window_t> &windows, const Atoms &atoms)
{
    QList<xcb_void_cookie_t> sent;
    for (xcb_window_t window : windows) {
        // Zero-initialised, so the unused data words are sent as 0.
        xcb_client_message_event_t message {};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = atoms.protocols;
        message.data.data32[0] = atoms.deleteWindow;
        message.data.data32[1] = XCB_CURRENT_TIME;
        // Propagate 0 with an empty event mask delivers the event to the client that created the
        // window.
        sent.append(xcb_send_event_checked(connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                                           reinterpret_cast<const char *>(&message)));
    }
    int delivered = 0;
    // Every send goes out before the first check, so all checks together cost about one round
    // trip; a cookie with an error counts as not delivered.
    for (const xcb_void_cookie_t &cookie : std::as_const(sent)) {
        xcb_generic_error_t *error = xcb_request_check(connection, cookie);
        delivered += error ? 0 : 1;
        std::free(error);
    }
    return delivered;
}

bool killClient(xcb_connection_t *connection, quint32 resource)
{
    // The checked form brings a refusal back as an error, read synchronously here.
    xcb_generic_error_t *error
            = xcb_request_check(connection, xcb_kill_client_checked(connection, resource));
    const bool killed = error == nullptr;
    std::free(error);
    return killed;
}

} // namespace X11ClientScan
