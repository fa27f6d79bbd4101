#pragma once

#include <sys/types.h>

// A pid file descriptor: bound for good to the process that had the pid when it was opened (a
// reused pid is never mistaken for it), and readable from the moment that process has ended,
// zombie or reaped, whether or not it is our child.
class PidFd
{
public:
    PidFd() = default;
    // Opens one for pid; isValid() is false when that failed (error() tells why: ESRCH when the
    // process is gone already).
    explicit PidFd(pid_t pid);
    ~PidFd();
    PidFd(PidFd &&other) noexcept;
    PidFd &operator=(PidFd &&other) noexcept;
    PidFd(const PidFd &) = delete;
    PidFd &operator=(const PidFd &) = delete;

    bool isValid() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    pid_t pid() const { return m_pid; }
    int error() const { return m_error; }

    // True once the process has ended (without waiting).
    bool hasEnded() const;
    // True when the signal was sent, or the process is gone already.
    bool sendSignal(int signalNumber) const;

private:
    void reset();

    int m_fd = -1;
    pid_t m_pid = 0;
    int m_error = 0;
};
