/*
 * Switches off the keyboard map's console-switching, server-kill and XFree86 private key actions
 * while any holder wants them off, and puts the originals back when the last holder lets go.
 * holdOff() and letGo() keep the set of holders. switchOff() reads the map over a display
 * connection of its own, blanks the matching actions and saves each changed key's original action
 * bytes in m_saved. publish() mirrors m_saved into a state file after each change, and
 * adoptLeftovers() reads that file at start, so a later run can give back what an earlier one left
 * off.
 */
#include "X11ServerKeys.h"

#include "X11ErrorTrap.h"
#include "common/Logging.h"
#include "platform/process/PrivateStateFile.h"

#include <algorithm>
#include <cstring>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace {

// Types and syms are read along with actions because the per-key action count macros work through
// the key's symbol map.
constexpr unsigned kMapParts = XkbKeyTypesMask | XkbKeySymsMask | XkbKeyActionsMask;
constexpr qint64 kMaxSaved = 65536;

// Sends the changed range of key actions; false when the server refused.
bool sendActions(Display *display, XkbDescPtr xkb, int first, int last)
{
    // Only the key actions are marked changed, for keys first to last inclusive: with first 9 and
    // last 12, four keys are sent, including any unchanged ones between them.
    XkbMapChangesRec changes {};
    changes.changed = XkbKeyActionsMask;
    changes.first_key_act = static_cast<KeyCode>(first);
    changes.num_key_acts = static_cast<unsigned char>(last - first + 1);
    // Success needs both the request going out and nothing reported by the trap's sync().
    X11ErrorTrap trap(display);
    const Bool sent = XkbChangeMap(display, xkb, &changes);
    return sent && trap.sync().isEmpty();
}

// Console switching, server kill and the XFree86 private actions (grab breaking among them).
bool isServerKeyAction(const XkbAction &action)
{
    return action.type == XkbSA_Terminate || action.type == XkbSA_SwitchScreen
            || action.type == XkbSA_XFree86Private;
}

QByteArray actionBytes(const XkbAction *actions, int count)
{
    // Copies count whole XkbAction records as raw bytes, which restore() later compares by size
    // and writes back.
    return QByteArray(reinterpret_cast<const char *>(actions),
                      static_cast<qsizetype>(count * sizeof(XkbAction)));
}

} // namespace

X11ServerKeys::X11ServerKeys(const QByteArray &displayName, const QString &stateFile)
    : m_stateFile(stateFile)
{
    // An empty name passes null, so XOpenDisplay falls back to the DISPLAY environment variable.
    m_display = XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData());
    if (!m_display) {
        qCWarning(lcLockdown) << "Cannot open the X display for the server keys;"
                                 " console switching and server kill keys stay as they are";
        return;
    }
    int opcode = 0, eventBase = 0, errorBase = 0;
    int major = XkbMajorVersion, minor = XkbMinorVersion;
    m_haveXkb = XkbQueryExtension(m_display, &opcode, &eventBase, &errorBase, &major, &minor);
    if (!m_haveXkb)
        qCWarning(lcLockdown) << "The X server has no XKB; console switching and server kill"
                                 " keys cannot be switched off from here";
    else
        adoptLeftovers();
}

X11ServerKeys::~X11ServerKeys()
{
    // Holders are dropped first so the saved actions come back on destruction whatever holds were
    // still open.
    m_holders.clear();
    restore();
    if (m_display)
        XCloseDisplay(m_display);
}

void X11ServerKeys::holdOff(const void *holder)
{
    // The first holder also catches actions a reloaded keyboard map brought back.
    const bool first = m_holders.isEmpty();
    m_holders.insert(holder);
    // A later holder arriving while the keys are still off causes no new pass over the map.
    if (first || !isOff())
        switchOff();
}

void X11ServerKeys::letGo(const void *holder)
{
    m_holders.remove(holder);
    if (m_holders.isEmpty())
        restore();
}

void X11ServerKeys::reassert()
{
    // Does nothing with no holders, so a reload noticed while nothing is locked leaves the map
    // alone.
    if (!m_holders.isEmpty())
        switchOff();
}

void X11ServerKeys::switchOff()
{
    if (!m_haveXkb)
        return;
    XkbDescPtr xkb = XkbGetMap(m_display, kMapParts, XkbUseCoreKbd);
    if (!xkb || !xkb->server || !xkb->map) {
        qCWarning(lcLockdown) << "Cannot read the keyboard map; server keys stay on";
        if (xkb)
            XkbFreeKeyboard(xkb, 0, True);
        return;
    }
    // The keys are walked upward, so first is set once and last is the highest key changed.
    int first = -1, last = -1;
    QList<SavedKey> saved;
    for (int key = xkb->min_key_code; key <= xkb->max_key_code; ++key) {
        if (!XkbKeyHasActions(xkb, key))
            continue;
        const int count = XkbKeyNumActions(xkb, key);
        XkbAction *actions = XkbKeyActionsPtr(xkb, key);
        // Keys with no server action stay out of the saved list and do not widen the range.
        if (std::none_of(actions, actions + count, isServerKeyAction))
            continue;
        // Saved before the loop below blanks them, so these bytes are the originals.
        saved.append({static_cast<KeyCode>(key), actionBytes(actions, count)});
        for (int i = 0; i < count; ++i) {
            if (isServerKeyAction(actions[i])) {
                // Zeroed first so no bytes of the old action remain in the union.
                actions[i] = XkbAction {};
                actions[i].type = XkbSA_NoAction;
            }
        }
        first = first < 0 ? key : first;
        last = key;
    }
    if (first >= 0) {
        if (sendActions(m_display, xkb, first, last)) {
            // A key already saved, from an earlier pass or from an earlier run's file, keeps that
            // record rather than one taken from an already changed map.
            for (const SavedKey &key : std::as_const(saved)) {
                const bool known
                        = std::any_of(m_saved.cbegin(), m_saved.cend(), [&key](const SavedKey &k) {
                              return k.keycode == key.keycode;
                          });
                if (!known)
                    m_saved.append(key);
            }
            // Written only after the server took the change, so keys the server refused never
            // reach the file.
            publish();
            qCInfo(lcLockdown) << "Server key actions switched off on" << saved.size() << "keys";
        } else {
            qCWarning(lcLockdown) << "The server refused to switch off its key actions"
                                     " (console switching, server kill, grab breaking)";
        }
    }
    XkbFreeKeyboard(xkb, 0, True);
}

void X11ServerKeys::restore()
{
    if (m_saved.isEmpty() || !m_display)
        return;
    // m_saved is emptied and the file updated before the server is asked, so a failure below is
    // not tried again by a later restore().
    const QList<SavedKey> saved = std::exchange(m_saved, {});
    publish();
    XkbDescPtr xkb = XkbGetMap(m_display, kMapParts, XkbUseCoreKbd);
    if (!xkb || !xkb->server || !xkb->map) {
        qCWarning(lcLockdown) << "Cannot read the keyboard map; server key actions stay off";
        if (xkb)
            XkbFreeKeyboard(xkb, 0, True);
        return;
    }
    int first = -1, last = -1;
    // Only the action count is compared, through the byte size: a key whose count changed is
    // skipped, and one with the same count gets its saved bytes back whatever it holds now.
    for (const SavedKey &key : saved) {
        // A map replaced meanwhile brought its own actions; only ours are put back.
        if (!XkbKeyHasActions(xkb, key.keycode)
            || actionBytes(XkbKeyActionsPtr(xkb, key.keycode), XkbKeyNumActions(xkb, key.keycode))
                            .size()
                    != key.actions.size()) {
            qCInfo(lcLockdown) << "Key" << key.keycode << "changed meanwhile; not restored";
            continue;
        }
        std::memcpy(XkbKeyActionsPtr(xkb, key.keycode), key.actions.constData(),
                    static_cast<size_t>(key.actions.size()));
        // min is needed because records adopted from the file and those added later need not be in
        // key order.
        first = first < 0 ? key.keycode : std::min<int>(first, key.keycode);
        last = std::max<int>(last, key.keycode);
    }
    if (first >= 0 && !sendActions(m_display, xkb, first, last))
        qCWarning(lcLockdown) << "The server refused to restore its key actions";
    else
        qCInfo(lcLockdown) << "Server key actions restored";
    XkbFreeKeyboard(xkb, 0, True);
}

void X11ServerKeys::adoptLeftovers()
{
    // Records of: key code, number of actions, the actions as they were.
    const std::optional<QByteArray> saved
            = m_stateFile.isEmpty() ? std::nullopt : PrivateStateFile::read(m_stateFile, kMaxSaved);
    if (saved) {
        const QByteArray &bytes = *saved;
        // Each record is a keycode byte, a count byte, then that many XkbAction records: a key
        // with 2 actions takes 2 + 2 * sizeof(XkbAction) bytes.
        qsizetype at = 0;
        while (at + 2 <= bytes.size()) {
            const auto keycode = static_cast<XKeyCode>(bytes.at(at));
            const qsizetype size = static_cast<unsigned char>(bytes.at(at + 1))
                    * static_cast<qsizetype>(sizeof(XkbAction));
            // A truncated last record ends the read; the records before it are kept.
            if (at + 2 + size > bytes.size())
                break;
            m_saved.append({keycode, bytes.mid(at + 2, size)});
            at += 2 + size;
        }
    }
    // Adopted records are given back by restore() once the last holder lets go.
    if (!m_saved.isEmpty())
        qCWarning(lcLockdown) << "Server key actions left off by an earlier run on"
                              << m_saved.size() << "keys; they are given back when released";
}

void X11ServerKeys::publish()
{
    if (m_stateFile.isEmpty())
        return;
    // With nothing left off, the file goes, so the next start adopts nothing.
    if (m_saved.isEmpty()) {
        PrivateStateFile::remove(m_stateFile);
        return;
    }
    QByteArray bytes;
    for (const SavedKey &key : std::as_const(m_saved)) {
        bytes.append(static_cast<char>(key.keycode));
        // The count byte is the action bytes divided by one XkbAction, the inverse of the size
        // adoptLeftovers() works out.
        bytes.append(static_cast<char>(key.actions.size() / sizeof(XkbAction)));
        bytes.append(key.actions);
    }
    if (const std::optional<QString> error = PrivateStateFile::write(m_stateFile, bytes))
        qCWarning(lcLockdown).noquote()
                << "Cannot keep the switched-off server key actions in" << m_stateFile << ":"
                << *error << "- a client started after a crash cannot give them back";
}
