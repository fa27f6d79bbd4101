#pragma once

// Qt before Xlib: Xlib's macros (None, Status, ...) break Qt's headers.
#include <QString>

#include <X11/Xlib.h>

#include <vector>

// Finds the normal top-level windows of an X display and asks them to close: through the window
// manager (_NET_CLOSE_WINDOW) when it supports that, else with WM_DELETE_WINDOW sent to the
// window itself. Docks, desktops, panels and the like are left alone, and so are the lock
// client's own windows.
class WindowCloser
{
public:
    explicit WindowCloser(Display *display);

    struct Result
    {
        int asked = 0; // windows asked to close
        int spared = 0; // the lock client's own
        int unable = 0; // no window manager to ask and no WM_DELETE_WINDOW: left open
    };

    Result closeAll();

private:
    std::vector<Window> topLevelWindows(bool *fromWindowManager);
    Window clientOf(Window frame);
    Window withState(Window window);
    bool hasProperty(Window window, Atom property);
    std::vector<unsigned long> cardinals(Window window, Atom property, Atom type);
    bool windowManagerSupports(Atom feature);
    bool isNormal(Window window);
    bool isLockClients(Window window);
    bool supportsDelete(Window window);
    void askWindowManager(Window window);
    void sendDelete(Window window);

    Display *m_display;
    Window m_root;
    Atom m_clientList;
    Atom m_supported;
    Atom m_supportingCheck;
    Atom m_closeWindow;
    Atom m_windowType;
    Atom m_typeNormal;
    Atom m_pid;
    Atom m_protocols;
    Atom m_deleteWindow;
    Atom m_wmState;
};
