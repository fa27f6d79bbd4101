#pragma once

#include <xcb/xcb.h>

#include <memory>

// The screen covered and keyboard and pointer asked for through a plain xcb connection, before
// Qt has started: Qt's start-up and the lock window's first map take several times longer
// than this. A black full-screen override-redirect window of class "tollvane"; a key typed
// meanwhile comes to the grab and goes nowhere. The cover never takes the input focus: when it
// goes, the focus would fall back to the root window and leave the lock window without it.
// The lock window takes over: handOverGrabs() just before it grabs, then the cover goes away
// once the lock window is viewable. When another client holds the keyboard already
// (watchdog.exe's cover after a crash), there is no early cover: that client stays in charge.
class EarlyCover
{
public:
    // Nothing when there is no X display to cover (logged at debug level), or when another
    // client holds the keyboard.
    static std::unique_ptr<EarlyCover> take();
    ~EarlyCover();
    EarlyCover(const EarlyCover &) = delete;
    EarlyCover &operator=(const EarlyCover &) = delete;

    // Gives keyboard and pointer back and waits until the server has done so: the next
    // client's grab must not find them held. The window stays.
    void handOverGrabs();
    xcb_window_t window() const { return m_window; }

private:
    explicit EarlyCover(xcb_connection_t *connection);
    // Maps the window and asks for keyboard and pointer; true when the keyboard was had.
    bool cover();

    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_window = 0;
};
