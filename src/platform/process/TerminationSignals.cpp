/*
 * Turns the three termination signals into a Qt signal through a socket pair. The handler writes
 * the signal number as one byte into one end. A QSocketNotifier on the other end wakes the event
 * loop, where readPending turns each byte into terminationRequested. The ends are globals because
 * a handler can reach nothing else.
 */
#include "TerminationSignals.h"

#include "common/Logging.h"

#include <QSocketNotifier>

#include <array>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Only the write end is touched inside the handler (async-signal-safe).
int g_writeEnd = -1;
int g_readEnd = -1;
constexpr std::array<int, 3> kSignals = {SIGTERM, SIGINT, SIGHUP};

void onSignal(int signalNumber)
{
    // Each of these signal numbers fits in one byte, and int(byte) gives it back, for example 15
    // for SIGTERM.
    const char byte = static_cast<char>(signalNumber);
    // The result is ignored because a handler can do nothing about a failed write, and the
    // nonblocking end keeps a full buffer from stalling it.
    [[maybe_unused]] const ssize_t written = ::write(g_writeEnd, &byte, 1);
}

} // namespace

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent)
{
    int fds[2];
    // Nonblocking ends let readPending's loop stop once the socket is drained instead of blocking
    // the event loop.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) {
        qCWarning(lcPlatform) << "Cannot watch termination signals; SIGTERM will not end in order";
        return;
    }
    g_writeEnd = fds[0];
    g_readEnd = fds[1];
    m_notifier = new QSocketNotifier(g_readEnd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readPending);

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes system calls the signal interrupts instead of failing them with EINTR.
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : kSignals)
        ::sigaction(signalNumber, &action, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    if (g_writeEnd < 0)
        return;
    struct sigaction action = {};
    // The default handlers come back before the ends are closed, so a late signal cannot write to
    // a closed descriptor.
    action.sa_handler = SIG_DFL;
    for (const int signalNumber : kSignals)
        ::sigaction(signalNumber, &action, nullptr);
    ::close(g_writeEnd);
    ::close(g_readEnd);
    g_writeEnd = g_readEnd = -1;
}

void TerminationSignals::readPending()
{
    char byte = 0;
    // Loops until read stops returning a byte, so several signals that arrive before the notifier
    // fires each emit once.
    while (::read(g_readEnd, &byte, 1) == 1) {
        qCInfo(lcPlatform) << "Signal" << int(byte) << "received: ending in order";
        Q_EMIT terminationRequested(byte);
    }
}
