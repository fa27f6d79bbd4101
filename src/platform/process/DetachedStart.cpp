#include "DetachedStart.h"

#include "lockdown/ProcessUtility.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

#ifndef CLOSE_RANGE_CLOEXEC
constexpr unsigned kCloseRangeCloexec = 1U << 2;
#else
constexpr unsigned kCloseRangeCloexec = CLOSE_RANGE_CLOEXEC;
#endif

// What the intermediate and the final child tell the parent through the pipe.
struct Report
{
    char kind; // 'p': the program's pid; 'e': an errno of the step named by 'stage'
    char stage; // 'f': fork, 'x': exec
    int value;
};

void report(int fd, char kind, char stage, int value)
{
    const Report message {kind, stage, value};
    ssize_t n;
    do {
        n = ::write(fd, &message, sizeof message);
    } while (n < 0 && errno == EINTR);
}

// Runs in the final child, between fork and exec: async-signal-safe calls only.
[[noreturn]] void execInChild(const char *path, char *const argv[], int reportFd)
{
    // Handlers first, then the mask: a signal let through must not run one of our handlers here.
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        sigaction(sig, &byDefault, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    const int devNull = ::open("/dev/null", O_RDONLY);
    if (devNull >= 0 && devNull != STDIN_FILENO) {
        ::dup2(devNull, STDIN_FILENO);
        ::close(devNull);
    }
    // Every descriptor above the standard three closes at exec; the report pipe already does, so
    // a successful exec is what the parent sees as end of file.
    if (::syscall(SYS_close_range, 3U, ~0U, kCloseRangeCloexec) != 0) {
        const long max = ::sysconf(_SC_OPEN_MAX);
        for (long fd = 3; fd < (max > 0 ? max : 1024); ++fd)
            ::fcntl(int(fd), F_SETFD, FD_CLOEXEC);
    }
    ::execv(path, argv);
    report(reportFd, 'e', 'x', errno);
    ::_exit(127);
}

} // namespace

pid_t startDetached(const QString &program, const QStringList &arguments)
{
    const QByteArray path = program.toLocal8Bit();
    std::vector<QByteArray> storage;
    storage.reserve(size_t(arguments.size()) + 1);
    storage.push_back(path);
    for (const QString &argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &item : storage)
        argv.push_back(item.data());
    argv.push_back(nullptr);

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw ProcessError(std::string("cannot start ") + path.constData() + ": "
                           + std::strerror(errno));

    const pid_t middle = ::fork();
    if (middle < 0) {
        const int error = errno;
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        throw ProcessError(std::string("cannot start ") + path.constData() + ": "
                           + std::strerror(error));
    }
    if (middle == 0) {
        // A new session and a second fork: the program belongs to no terminal of ours and is
        // adopted by the system, so it never becomes our zombie.
        ::close(pipeFds[0]);
        ::setsid();
        const pid_t child = ::fork();
        if (child < 0) {
            report(pipeFds[1], 'e', 'f', errno);
            ::_exit(1);
        }
        if (child == 0)
            execInChild(path.constData(), argv.data(), pipeFds[1]);
        report(pipeFds[1], 'p', 0, child);
        ::_exit(0);
    }

    ::close(pipeFds[1]);
    pid_t started = 0;
    int execError = 0;
    int forkError = 0;
    Report message;
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], &message, sizeof message);
        if (n < 0 && errno == EINTR)
            continue;
        if (n != ssize_t(sizeof message))
            break;
        if (message.kind == 'p')
            started = message.value;
        else if (message.stage == 'x')
            execError = message.value;
        else
            forkError = message.value;
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) { }

    if (execError)
        throw ProcessError(std::string("cannot start ") + path.constData() + ": "
                           + std::strerror(execError));
    if (forkError || started <= 0)
        throw ProcessError(std::string("cannot start ") + path.constData() + ": "
                           + std::strerror(forkError ? forkError : ECHILD));
    return started;
}
