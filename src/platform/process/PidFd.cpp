/*
 * Owns one pid file descriptor and closes it on destruction or move assignment; a moved-from
 * object keeps its pid and error but holds fd -1.
 */
#include "PidFd.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

PidFd::PidFd(pid_t pid) : m_pid(pid)
{
    // A pid of zero or below is refused without a system call and recorded as ESRCH.
    m_fd = pid > 0 ? int(::syscall(SYS_pidfd_open, pid, 0)) : -1;
    if (m_fd < 0)
        m_error = pid > 0 ? errno : ESRCH;
}

PidFd::~PidFd() { reset(); }

PidFd::PidFd(PidFd &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_pid(other.m_pid), m_error(other.m_error)
{
}

PidFd &PidFd::operator=(PidFd &&other) noexcept
{
    if (this != &other) {
        reset();
        m_fd = std::exchange(other.m_fd, -1);
        m_pid = other.m_pid;
        m_error = other.m_error;
    }
    return *this;
}

void PidFd::reset()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool PidFd::hasEnded() const
{
    if (m_fd < 0)
        return true;
    pollfd item {m_fd, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&item, 1, 0);
    } while (ready < 0 && errno == EINTR);
    // Polls with a zero timeout: readable means ended, while a poll error counts as still running.
    return ready > 0;
}

bool PidFd::sendSignal(int signalNumber) const
{
    if (m_fd < 0)
        return false;
    return ::syscall(SYS_pidfd_send_signal, m_fd, signalNumber, nullptr, 0) == 0 || errno == ESRCH;
}
