#pragma once

#include <QPoint>
#include <QRect>

// Where the login box goes on a lock window that spans the whole desktop. On one screen it
// stays where it was drawn; with several it is centred on the primary screen, so that it
// neither straddles two monitors nor sits on one that nobody faces. desktop and primary are
// in screen coordinates, box in the window's; the result is the shift to apply to the box.
// A box larger than the primary screen keeps to its top-left corner.
QPoint loginBoxShift(const QRect &desktop, const QRect &primary, int screenCount, const QRect &box);
