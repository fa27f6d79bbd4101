#pragma once

// A second X client for the tests: a connection of its own, as another program has. Include
// it after every Qt header (Xlib's macros break Qt headers that follow them).

#include "platform/x11/X11ErrorTrap.h"

#include <QByteArray>
#include <QList>
#include <QPoint>
#include <QString>

#include <dlfcn.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

class X11TestClient
{
public:
    // The display in DISPLAY, or the one named.
    explicit X11TestClient(const char *displayName = nullptr) : m_display(XOpenDisplay(displayName)) { }
    ~X11TestClient()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    X11TestClient(const X11TestClient &) = delete;
    X11TestClient &operator=(const X11TestClient &) = delete;

    Display *display() const { return m_display; }
    Window root() const { return DefaultRootWindow(m_display); }

    Atom atom(const char *name) const { return XInternAtom(m_display, name, False); }

    Window inputFocus() const
    {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(m_display, &focus, &revert);
        return focus;
    }

    // A top-level window with a class and a name; mapped unless told otherwise.
    Window createWindow(const char *className, const char *name, bool overrideRedirect = false,
                        int x = 100, int y = 100, unsigned width = 300, unsigned height = 200)
    {
        XSetWindowAttributes attributes {};
        attributes.override_redirect = overrideRedirect ? True : False;
        attributes.background_pixel = 0x3366cc;
        const Window window = XCreateWindow(m_display, root(), x, y, width, height, 0,
                                            CopyFromParent, InputOutput, CopyFromParent,
                                            CWOverrideRedirect | CWBackPixel, &attributes);
        XClassHint hint {const_cast<char *>("probe"), const_cast<char *>(className)};
        XSetClassHint(m_display, window, &hint);
        XStoreName(m_display, window, name);
        XSync(m_display, False);
        return window;
    }

    // A panel as desktops have them: an EWMH dock along the bottom of the screen.
    Window createDock(bool map = true)
    {
        const int height = 30;
        const Window dock = createWindow("ProbePanel", "panel", false, 0,
                                         DisplayHeight(m_display, 0) - height,
                                         static_cast<unsigned>(DisplayWidth(m_display, 0)), height);
        const Atom dockType = atom("_NET_WM_WINDOW_TYPE_DOCK");
        XChangeProperty(m_display, dock, atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(&dockType), 1);
        if (map)
            XMapWindow(m_display, dock);
        XSync(m_display, False);
        return dock;
    }

    int mapState(Window window) const
    {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(m_display, window, &attributes))
            return -1;
        return attributes.map_state;
    }
    bool isViewable(Window window) const { return mapState(window) == IsViewable; }
    bool isUnmapped(Window window) const { return mapState(window) == IsUnmapped; }

    // Tries a passive grab as another program would; returns the X error (0: it was free, and
    // is given back at once).
    int tryGrabKey(KeySym keysym, unsigned modifiers)
    {
        const KeyCode code = XKeysymToKeycode(m_display, keysym);
        if (code == 0)
            return -1;
        X11ErrorTrap trap(m_display);
        const unsigned long serial = NextRequest(m_display);
        XGrabKey(m_display, code, modifiers, root(), False, GrabModeAsync, GrabModeAsync);
        const int error = X11ErrorTrap::codeFor(trap.sync(), serial);
        if (error == 0) {
            XUngrabKey(m_display, code, modifiers, root());
            trap.sync();
        }
        return error;
    }

    // Tries an active keyboard grab; returns the status and gives a taken grab back.
    int tryGrabKeyboard()
    {
        const int status = XGrabKeyboard(m_display, root(), False, GrabModeAsync, GrabModeAsync,
                                         CurrentTime);
        if (status == GrabSuccess)
            XUngrabKeyboard(m_display, CurrentTime);
        XSync(m_display, False);
        return status;
    }
    int tryGrabPointer()
    {
        const int status = XGrabPointer(m_display, root(), False, ButtonPressMask, GrabModeAsync,
                                        GrabModeAsync, None, None, CurrentTime);
        if (status == GrabSuccess)
            XUngrabPointer(m_display, CurrentTime);
        XSync(m_display, False);
        return status;
    }

    // Root children from bottom to top.
    QList<Window> stacking() const
    {
        Window rootReturn = 0, parent = 0;
        Window *children = nullptr;
        unsigned int count = 0;
        QList<Window> stack;
        if (XQueryTree(m_display, root(), &rootReturn, &parent, &children, &count)) {
            stack = QList<Window>(children, children + count);
            XFree(children);
        }
        return stack;
    }

    // The root child holding this window (a window manager's frame, or the window itself).
    Window topLevelAncestor(Window window) const
    {
        Window current = window;
        for (int depth = 0; depth < 8; ++depth) {
            Window rootReturn = 0, parent = 0;
            Window *children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(m_display, current, &rootReturn, &parent, &children, &count))
                return 0;
            if (children)
                XFree(children);
            if (parent == root())
                return current;
            current = parent;
        }
        return current;
    }

    // True when the root child holding `upper` is stacked above the one holding `lower`.
    bool isAbove(Window upper, Window lower) const
    {
        const QList<Window> stack = stacking();
        return stack.indexOf(topLevelAncestor(upper)) > stack.indexOf(topLevelAncestor(lower));
    }

    // How many key actions of the server switch consoles, kill the server or break grabs.
    int serverKeyActionCount() const
    {
        XkbDescPtr xkb = XkbGetMap(m_display, XkbKeyTypesMask | XkbKeySymsMask | XkbKeyActionsMask,
                                   XkbUseCoreKbd);
        if (!xkb)
            return -1;
        int count = 0;
        for (int key = xkb->min_key_code; key <= xkb->max_key_code; ++key) {
            if (!XkbKeyHasActions(xkb, key))
                continue;
            const XkbAction *actions = XkbKeyActionsPtr(xkb, key);
            for (int i = 0; i < XkbKeyNumActions(xkb, key); ++i) {
                const int type = actions[i].type;
                count += type == XkbSA_SwitchScreen || type == XkbSA_Terminate
                        || type == XkbSA_XFree86Private;
            }
        }
        XkbFreeKeyboard(xkb, 0, True);
        return count;
    }

    void destroy(Window window)
    {
        XDestroyWindow(m_display, window);
        XSync(m_display, False);
    }

    // Synthetic input through XTEST on this connection, as a person types and clicks: no
    // program is started for it. The lock ends a program of the session's account started
    // while it stands, and a client with no window still connected when a session ends (an
    // xdotool clicking Exit); this connection, opened before, is neither.
    bool typeText(const QString &text) const
    {
        const FakeInput fake;
        if (!fake.usable())
            return false;
        const KeyCode shift = XKeysymToKeycode(m_display, XK_Shift_L);
        for (const QChar c : text) {
            const KeySym symbol = c == u'\n' ? KeySym(XK_Return) : KeySym(c.unicode());
            const KeyCode code = XKeysymToKeycode(m_display, symbol);
            if (code == 0)
                return false;
            const bool shifted = XkbKeycodeToKeysym(m_display, code, 0, 0) != symbol;
            if (shifted)
                fake.key(m_display, shift, True, 0);
            fake.key(m_display, code, True, 20); // one key after another
            fake.key(m_display, code, False, 0);
            if (shifted)
                fake.key(m_display, shift, False, 0);
            XSync(m_display, False);
        }
        return true;
    }
    bool click(QPoint at) const
    {
        const FakeInput fake;
        if (!fake.usable())
            return false;
        fake.motion(m_display, 0, at.x(), at.y(), 0);
        fake.button(m_display, 1, True, 20);
        fake.button(m_display, 1, False, 0);
        XSync(m_display, False);
        return true;
    }

private:
    // The XTEST calls, from the library xdotool uses (its headers need not be installed).
    struct FakeInput
    {
        using KeyEvent = int (*)(Display *, unsigned, Bool, unsigned long);
        using MotionEvent = int (*)(Display *, int, int, int, unsigned long);
        using ButtonEvent = int (*)(Display *, unsigned, Bool, unsigned long);

        FakeInput()
        {
            static void *const library = ::dlopen("libXtst.so.6", RTLD_NOW);
            if (!library)
                return;
            key = reinterpret_cast<KeyEvent>(::dlsym(library, "XTestFakeKeyEvent"));
            motion = reinterpret_cast<MotionEvent>(::dlsym(library, "XTestFakeMotionEvent"));
            button = reinterpret_cast<ButtonEvent>(::dlsym(library, "XTestFakeButtonEvent"));
        }
        bool usable() const { return key && motion && button; }

        KeyEvent key = nullptr;
        MotionEvent motion = nullptr;
        ButtonEvent button = nullptr;
    };

    Display *m_display;
};
