// CloseAllWindows.exe: started by the lock client after a long idle time, asks the programs a
// previous user left open to close, then exits.
#include "WindowCloser.h"

#include <X11/Xlib.h>

#include <cstdio>

namespace {

// A window may vanish between being listed and being looked at; that is no reason to stop.
int ignoreErrors(Display *, XErrorEvent *) { return 0; }

} // namespace

int main()
{
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "CloseAllWindows: cannot open the X display \"%s\"\n",
                     XDisplayName(nullptr));
        return 1;
    }
    XSetErrorHandler(ignoreErrors);
    const WindowCloser::Result result = WindowCloser(display).closeAll();
    std::fprintf(stderr,
                 "CloseAllWindows: asked %d window(s) to close; left %d of the lock client's open",
                 result.asked, result.spared);
    if (result.unable)
        std::fprintf(stderr, "; %d could not be asked (no window manager, no WM_DELETE_WINDOW)",
                     result.unable);
    std::fprintf(stderr, "\n");
    XCloseDisplay(display);
    return 0;
}
