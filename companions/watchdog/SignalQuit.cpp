/*
 * The signal handler writes the signal number as one byte into a non-blocking pipe, and a notifier
 * on the read end turns each byte into quitRequested inside the event loop. The destructor puts
 * back the default handlers before closing the pipe.
 */
#include "SignalQuit.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace {

// Global because a handler receives no object; a second SignalQuit would replace it.
int writeFd = -1;

void onSignal(int sig)
{
    // errno is saved and restored so the interrupted code never sees the write's error.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    [[maybe_unused]] const ssize_t n = ::write(writeFd, &byte, 1);
    errno = saved;
}

} // namespace

SignalQuit::SignalQuit(QObject *parent) : QObject(parent)
{
    if (::pipe2(m_fds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("cannot create the signal pipe");
    writeFd = m_fds[1];
    m_notifier = new QSocketNotifier(m_fds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalQuit::readSignal);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &action, nullptr);
}

SignalQuit::~SignalQuit()
{
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &byDefault, nullptr);
    ::close(m_fds[0]);
    ::close(m_fds[1]);
    writeFd = -1;
}

void SignalQuit::readSignal()
{
    unsigned char byte = 0;
    // The read end is non-blocking, so this drains every queued byte and stops when the pipe is
    // empty.
    while (::read(m_fds[0], &byte, 1) == 1)
        emit quitRequested(byte);
}
