#pragma once

// X11 tests change the display they run on (keymaps, root properties, grabs, the window
// manager): they run only on a display that tests/support/isolated_run started for them,
// never on a developer's desktop.

#include <QByteArray>
#include <QtGlobal>

namespace OwnDisplay {

inline bool isOurs()
{
    const QByteArray display = qgetenv("DISPLAY");
    return !display.isEmpty() && display == qgetenv("TOLLVANE_TEST_DISPLAY");
}

inline const char *refusal()
{
    return "runs only on an X server of its own: use ctest (or "
           "build/tests/isolated_run --wm -- PROGRAM), never a desktop's display";
}

} // namespace OwnDisplay

#define TOLLVANE_REQUIRE_OWN_DISPLAY()                                                             \
    do {                                                                                           \
        if (!OwnDisplay::isOurs())                                                                 \
            QSKIP(OwnDisplay::refusal());                                                          \
    } while (false)
