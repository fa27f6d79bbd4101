/*
 * Catches Xlib errors by installing a process-wide handler while each trap lives. Traps form a
 * stack linked through m_outer, with g_innermostTrap at the top. The handler stores an error in
 * the innermost trap of the same Display; otherwise it passes the error to the handler that the
 * outermost trap replaced. Traps must end in the reverse order of their creation.
 */
#include "X11ErrorTrap.h"

#include <utility>

#include <X11/Xlib.h>

namespace {

// Xlib's handler is process-wide and takes no context: the innermost trap is found here.
// Everything runs on the GUI thread.
X11ErrorTrap *g_innermostTrap = nullptr;

} // namespace

struct X11ErrorTrapAccess
{
    static int handler(Display *display, XErrorEvent *event);
};

X11ErrorTrap::X11ErrorTrap(Display *display)
    : m_display(display), m_previousHandler(nullptr), m_outer(g_innermostTrap)
{
    // Installing the handler first would hand older pending errors to this trap.
    XSync(m_display, False); // errors of earlier requests are not ours to report
    m_previousHandler = reinterpret_cast<void *>(XSetErrorHandler(&X11ErrorTrapAccess::handler));
    g_innermostTrap = this;
}

X11ErrorTrap::~X11ErrorTrap()
{
    // Errors of requests sent under the trap arrive before the earlier handler is put back.
    XSync(m_display, False);
    g_innermostTrap = m_outer;
    XSetErrorHandler(reinterpret_cast<XErrorHandler>(m_previousHandler));
}

QList<X11ErrorTrap::Error> X11ErrorTrap::sync()
{
    XSync(m_display, False);
    // The list is emptied, so the next sync() reports only later errors.
    return std::exchange(m_errors, {});
}

unsigned char X11ErrorTrap::codeFor(const QList<Error> &errors, unsigned long serial)
{
    for (const Error &error : errors) {
        if (error.serial == serial)
            return error.code;
    }
    // No X error has code 0, so 0 can mean none.
    return 0;
}

int X11ErrorTrapAccess::handler(Display *display, XErrorEvent *event)
{
    for (X11ErrorTrap *trap = g_innermostTrap; trap; trap = trap->m_outer) {
        if (trap->m_display == display) {
            trap->m_errors.append({event->serial, event->error_code});
            return 0;
        }
    }
    // The outermost trap's previous handler is the one that was installed before any trap.
    X11ErrorTrap *outermost = g_innermostTrap;
    while (outermost && outermost->m_outer)
        outermost = outermost->m_outer;
    if (outermost && outermost->m_previousHandler)
        return reinterpret_cast<XErrorHandler>(outermost->m_previousHandler)(display, event);
    return 0;
}
