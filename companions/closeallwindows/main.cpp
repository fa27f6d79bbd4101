// CloseAllWindows.exe: started by the lock client after a long idle time, asks the programs a
// previous user left open to close, then exits.
// Qt before any X11 header, which defines Status and Bool.
#include <QDebug>

#include "WindowCloser.h"
#include "common/ProgramStart.h"

#include <X11/Xlib.h>

namespace {

const char *const kUsage =
        "usage: CloseAllWindows.exe [--help | --version]\n"
        "Asks every normal top-level window of the X display named by DISPLAY, except the lock\n"
        "client's, to close as its close button would, then exits. The lock client starts it\n"
        "after the lock window has stood idle for the configured time.\n";

// A window may vanish between being listed and being looked at; that is no reason to stop.
int ignoreErrors(Display *, XErrorEvent *) { return 0; }

} // namespace

int main(int argc, char *argv[])
{
    if (const std::optional<int> status = beginProgram(argc, argv, {"CloseAllWindows.exe", kUsage}))
        return *status;
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        qCritical("CloseAllWindows: cannot open the X display \"%s\"", XDisplayName(nullptr));
        return 1;
    }
    XSetErrorHandler(ignoreErrors);
    const WindowCloser::Result result = WindowCloser(display).closeAll();
    QString summary = QStringLiteral("CloseAllWindows: asked %1 window(s) to close; left %2 of the lock client's open")
                          .arg(result.asked)
                          .arg(result.spared);
    if (result.unable)
        summary += QStringLiteral("; %1 could not be asked (no window manager, no WM_DELETE_WINDOW)").arg(result.unable);
    qInfo().noquote() << summary;
    XCloseDisplay(display);
    return 0;
}
