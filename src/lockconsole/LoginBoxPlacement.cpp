/*
 * Centres the login box on the primary screen when several screens share the desktop.
 */
#include "LoginBoxPlacement.h"

#include <algorithm>

QPoint loginBoxShift(const QRect &desktop, const QRect &primary, int screenCount, const QRect &box)
{
    if (screenCount <= 1 || primary.isEmpty())
        return {};
    const QPoint primaryInWindow = primary.topLeft() - desktop.topLeft();
    // Example: primary 1920x1080 and box 400x300 give a margin of (760, 390); a box wider than the
    // screen gets 0.
    const QPoint margin(std::max(0, (primary.width() - box.width()) / 2),
                        std::max(0, (primary.height() - box.height()) / 2));
    return primaryInWindow + margin - box.topLeft();
}
