#pragma once

#include "launcher/StartCover.h"

#include <memory>

// The screen covered, and keyboard and pointer held, by the launcher before Qt started (see
// launcher/StartCover.h): Qt's start-up and the lock window's first map take several times
// longer than that. A black full-screen override-redirect window of class "tollvane"; a key
// typed meanwhile comes to the grab and goes nowhere. The cover never takes the input focus:
// when it goes, the focus would fall back to the root window and leave the lock window without
// it. The lock window takes over: handOverGrabs() just before it grabs, then the cover goes
// away once the lock window is viewable.
class EarlyCover
{
public:
    // Takes the launcher's cover over (its connection is ours from now on) and logs what it
    // holds; nothing when there was none.
    static std::unique_ptr<EarlyCover> adopt(StartCover *cover);
    ~EarlyCover();
    EarlyCover(const EarlyCover &) = delete;
    EarlyCover &operator=(const EarlyCover &) = delete;

    // Gives keyboard and pointer back and waits until the server has done so: the next
    // client's grab must not find them held. The window stays.
    void handOverGrabs();
    xcb_window_t window() const { return m_cover.window; }

private:
    explicit EarlyCover(const StartCover &cover) : m_cover(cover) {}

    StartCover m_cover;
};
