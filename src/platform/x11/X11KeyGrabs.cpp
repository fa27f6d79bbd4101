/*
 * Turns key combinations written with abstract modifier names into passive XGrabKey grabs on the
 * root window. Modifier names become server bits through the modifier map, and each keysym becomes
 * every keycode that carries it unshifted. Each combination is grabbed once for every mix of lock
 * modifiers, so NumLock or CapsLock being on does not let it slip through. Errors are matched to
 * requests by serial through X11ErrorTrap. Only the accepted grabs are kept, and ungrab() releases
 * exactly those. grab() first drops the previous set, so calling it again after a keyboard map
 * change replaces the grabs.
 */
#include "X11KeyGrabs.h"

#include "X11ErrorTrap.h"
#include "common/Logging.h"

#include <utility>

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

// The modifier bit (ShiftMask .. Mod5Mask) a keysym is bound to; 0 when it is on none.
unsigned modifierBitOf(Display *display, XModifierKeymap *map, KeySym keysym)
{
    // The map has 8 rows (Shift, Lock, Control, Mod1..Mod5) of max_keypermod keycodes each, and
    // row n gives bit 1 << n. Alt_L in row 3 gives 8, which is Mod1Mask.
    const QList<KeyCode> keycodes = keycodesForKeysym(display, keysym);
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int i = 0; i < map->max_keypermod; ++i) {
            const KeyCode code = map->modifiermap[modifier * map->max_keypermod + i];
            // Zero entries are unused slots in a row.
            if (code != 0 && keycodes.contains(code))
                return 1u << modifier;
        }
    }
    return 0;
}

} // namespace

QString KeyCombination::text() const
{
    QStringList parts;
    if (modifiers & Control)
        parts << QStringLiteral("Ctrl");
    if (modifiers & Alt)
        parts << QStringLiteral("Alt");
    if (modifiers & Shift)
        parts << QStringLiteral("Shift");
    if (modifiers & Super)
        parts << QStringLiteral("Super");
    const char *name = XKeysymToString(keysym);
    // A keysym with no name is shown in hex.
    parts << (name ? QString::fromLatin1(name) : QStringLiteral("0x%1").arg(keysym, 0, 16));
    QString text = parts.join(QLatin1Char('+'));
    if (modifiers & WithAnyModifier)
        text += QStringLiteral(" (with any modifier)");
    return text;
}

X11ModifierMasks X11ModifierMasks::query(Display *display)
{
    X11ModifierMasks masks;
    XModifierKeymap *map = XGetModifierMapping(display);
    // Without a map, the common layout is assumed, and ScrollLock stays 0.
    if (!map) {
        qCWarning(lcPlatform) << "Cannot read the modifier map; assuming Alt=Mod1, Super=Mod4";
        masks.alt = Mod1Mask;
        masks.super = Mod4Mask;
        masks.numLock = Mod2Mask;
        masks.capsLock = LockMask;
        return masks;
    }
    masks.alt = modifierBitOf(display, map, XK_Alt_L);
    // Some layouts put only Meta_L on the Alt modifier.
    if (!masks.alt)
        masks.alt = modifierBitOf(display, map, XK_Meta_L);
    masks.super = modifierBitOf(display, map, XK_Super_L);
    masks.numLock = modifierBitOf(display, map, XK_Num_Lock);
    masks.capsLock = modifierBitOf(display, map, XK_Caps_Lock);
    // CapsLock keeps LockMask when no key with that symbol is on a modifier.
    if (!masks.capsLock)
        masks.capsLock = LockMask;
    masks.scrollLock = modifierBitOf(display, map, XK_Scroll_Lock);
    XFreeModifiermap(map);
    return masks;
}

QList<unsigned> X11ModifierMasks::lockVariants() const
{
    QList<unsigned> locks;
    // Zero and duplicate masks are skipped. NumLock=16, CapsLock=2, ScrollLock=0 gives locks {16,
    // 2}, and variants grow {0} → {0,16} → {0,16,2,18}: 2^n sets.
    for (unsigned mask : {numLock, capsLock, scrollLock}) {
        if (mask && !locks.contains(mask))
            locks << mask;
    }
    QList<unsigned> variants {0};
    for (unsigned lock : locks) {
        const qsizetype count = variants.size();
        for (qsizetype i = 0; i < count; ++i)
            variants << (variants.at(i) | lock);
    }
    return variants;
}

QList<KeyCode> keycodesForKeysym(Display *display, KeySym keysym)
{
    int minCode = 0;
    int maxCode = 0;
    XDisplayKeycodes(display, &minCode, &maxCode);
    int perCode = 0;
    // The map holds perCode keysyms per keycode, row after row, from minCode.
    KeySym *map = XGetKeyboardMapping(display, static_cast<KeyCode>(minCode), maxCode - minCode + 1,
                                      &perCode);
    QList<KeyCode> keycodes;
    if (!map)
        return keycodes;
    for (int code = minCode; code <= maxCode; ++code) {
        const KeySym *syms = map + (code - minCode) * perCode;
        // The unshifted symbol decides; a key with none takes its first shifted one.
        const KeySym primary = (syms[0] == NoSymbol && perCode > 1) ? syms[1] : syms[0];
        if (primary == keysym)
            keycodes << static_cast<KeyCode>(code);
    }
    XFree(map);
    return keycodes;
}

X11KeyGrabs::X11KeyGrabs(Display *display, QString what)
    : m_display(display), m_what(std::move(what))
{
}

X11KeyGrabs::~X11KeyGrabs() { ungrab(); }

QStringList X11KeyGrabs::grab(const QList<KeyCombination> &combinations)
{
    // m_active stays true even with no display, and nothing is then reported as unenforced.
    ungrab();
    m_active = true;
    m_combinations = combinations;
    QStringList notEnforced;
    if (!m_display)
        return notEnforced;

    const Window root = DefaultRootWindow(m_display);
    const X11ModifierMasks masks = X11ModifierMasks::query(m_display);
    const QList<unsigned> variants = masks.lockVariants();
    // One trap serves every combination; each sync() below drains only that combination's errors.
    X11ErrorTrap trap(m_display);

    for (const KeyCombination &combination : combinations) {
        unsigned base = 0;
        bool resolvable = true;
        if (combination.modifiers & KeyCombination::Shift)
            base |= masks.shift;
        if (combination.modifiers & KeyCombination::Control)
            base |= masks.control;
        if (combination.modifiers & KeyCombination::Alt) {
            base |= masks.alt;
            // A 0 bit would grab the key without Alt or Super held, which is wider than the
            // combination asked for.
            resolvable = resolvable && masks.alt;
        }
        if (combination.modifiers & KeyCombination::Super) {
            base |= masks.super;
            resolvable = resolvable && masks.super;
        }
        const QList<KeyCode> keycodes = keycodesForKeysym(m_display, combination.keysym);
        // Logged only; such a combination is not returned as unenforced.
        if (keycodes.isEmpty() || !resolvable) {
            // Nothing on this keyboard produces it, so there is nothing to hold.
            qCInfo(lcLockdown).noquote()
                    << m_what << combination.text() << "is not on this keyboard; nothing to hold";
            continue;
        }

        QList<std::pair<unsigned long, Grab>> sent;
        // AnyModifier is a single grab. Otherwise the base is joined with each lock variant:
        // Ctrl+Alt = 4|8 = 12 with {0,16,2,18} gives 12, 28, 14 and 30.
        const QList<unsigned> modifierSets
                = (combination.modifiers & KeyCombination::WithAnyModifier)
                ? QList<unsigned> {AnyModifier}
                : [&] {
                      QList<unsigned> sets;
                      for (unsigned variant : variants)
                          sets << (base | variant);
                      return sets;
                  }();
        for (KeyCode keycode : keycodes) {
            for (unsigned modifiers : modifierSets) {
                // NextRequest read just before XGrabKey is that request's serial, which codeFor()
                // looks up.
                sent.append({NextRequest(m_display), Grab {keycode, modifiers}});
                XGrabKey(m_display, keycode, modifiers, root, False, GrabModeAsync, GrabModeAsync);
            }
        }
        const QList<X11ErrorTrap::Error> errors = trap.sync();
        int refused = 0;
        for (const auto &[serial, grab] : sent) {
            const unsigned char code = X11ErrorTrap::codeFor(errors, serial);
            // Accepted grabs are kept even when others of the same combination were refused, so
            // ungrab() can release them.
            if (code == 0)
                m_grabs.append(grab);
            else
                ++refused;
        }
        if (refused) {
            notEnforced << combination.text();
            qCWarning(lcLockdown).noquote()
                    << m_what << combination.text() << "not enforced: another client holds"
                    << refused << "of its" << sent.size() << "key grabs";
        }
    }
    return notEnforced;
}

void X11KeyGrabs::ungrab()
{
    m_active = false;
    // Nothing is sent when no grab was accepted.
    if (!m_display || m_grabs.isEmpty())
        return;
    const Window root = DefaultRootWindow(m_display);
    X11ErrorTrap trap(m_display);
    for (const Grab &grab : std::as_const(m_grabs))
        XUngrabKey(m_display, grab.keycode, grab.modifiers, root);
    if (!trap.sync().isEmpty())
        qCWarning(lcLockdown).noquote() << m_what << "some key grabs could not be released";
    // Cleared even when some releases failed.
    m_grabs.clear();
}
