#pragma once

class QWidget;

// Keeps a shown lock window in charge of the screen: keyboard and pointer held, on top of
// everything, remapped when something unmaps it. Released while the window is hidden.
class ScreenHold
{
public:
    virtual ~ScreenHold() = default;

    // Takes hold for this window; true once keyboard and pointer are held.
    virtual bool engage(QWidget &window) = 0;
    // Gives everything back; safe to call when not engaged.
    virtual void release() = 0;
    virtual bool isHeld() const = 0;
};
