/*
 * Implements ProcessUtility on /proc. Names are checked, processes are looked up in the shared
 * ProcessTable for the configured display, and each one to be ended is held by a pid fd, so a
 * reused pid is not signalled by mistake. killProcess sends SIGTERM, waits up to kGrace, sends
 * SIGKILL to those left and waits again. Starting and ending processes invalidate the table, so
 * the next lookup rereads it. Restarts go through an injectable Restarter that defaults to logind.
 */
#include "ProcFsProcessUtility.h"

#include "DetachedStart.h"
#include "LogindRestart.h"
#include "ProcessTable.h"
#include "common/Logging.h"

#include <QFileInfo>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// kNormalMode is what startMode reports; kReboot and kForce are bits of restartSystem's flags.
constexpr qint32 kNormalMode = 1;
constexpr qint32 kReboot = 2;
constexpr qint32 kForce = 4;

void checkImageName(const QString &imageName)
{
    // A blank name or one containing a slash is not a base name; for example "/usr/bin/xterm" is
    // refused.
    if (imageName.trimmed().isEmpty() || imageName.contains(QLatin1Char('/')))
        throw ProcessError(
                QStringLiteral("not an image name: \"%1\"").arg(imageName).toStdString());
}

int openPidFd(pid_t pid) { return int(::syscall(SYS_pidfd_open, pid, 0)); }

bool sendSignal(int pidFd, int sig)
{
    // ESRCH means the process has already ended, which counts as success.
    return ::syscall(SYS_pidfd_send_signal, pidFd, sig, nullptr, 0) == 0 || errno == ESRCH;
}

// Waits until every process in targets has ended (a pid fd turns readable at exit, zombies
// included) or the time is up; ended ones get fd -1.
void waitForEnd(std::vector<int> &pidFds, std::chrono::milliseconds limit)
{
    // The deadline is fixed once, so a poll woken by a signal or by one exit waits only for the
    // time that is left.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::vector<pollfd> waiting;
        for (int fd : pidFds) {
            if (fd >= 0)
                waiting.push_back({fd, POLLIN, 0});
        }
        if (waiting.empty())
            return;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return;
        const int ready = ::poll(waiting.data(), waiting.size(), int(left.count()));
        // A poll error other than EINTR ends the wait early; the fds still open are left for the
        // caller to handle.
        if (ready < 0 && errno != EINTR)
            return;
        for (const pollfd &item : waiting) {
            if (item.revents == 0)
                continue;
            for (int &fd : pidFds) {
                if (fd == item.fd) {
                    ::close(fd);
                    fd = -1;
                }
            }
        }
    }
}

} // namespace

ProcFsProcessUtility::ProcFsProcessUtility(std::shared_ptr<ProcessTable> table, Restarter restarter,
                                           QByteArray display)
    : m_table(std::move(table)), m_restarter(std::move(restarter)), m_display(std::move(display))
{
    // An empty Restarter is replaced by one that asks logind on the system bus.
    if (!m_restarter)
        m_restarter = [](bool force) { LogindRestart().reboot(force); };
}

qint32 ProcFsProcessUtility::startMode() { return kNormalMode; }

qint32 ProcFsProcessUtility::findProcess(const QString &imageName)
{
    checkImageName(imageName);
    return qint32(m_table->find(imageName, m_display).size());
}

qint32 ProcFsProcessUtility::killProcess(const QString &imageName)
{
    checkImageName(imageName);
    const pid_t self = ::getpid();
    std::vector<int> pidFds;
    int refused = 0;
    int lastError = 0;
    for (const ProcessTable::Process &process : m_table->find(imageName, m_display)) {
        if (process.pid == self)
            continue;
        // Failing with ESRCH means the process ended after the table was read, so it is skipped;
        // any other error counts as a refusal.
        const int fd = openPidFd(process.pid);
        if (fd < 0) {
            if (errno != ESRCH) {
                ++refused;
                lastError = errno;
            }
            continue;
        }
        // Unless stillHasItsPid confirms the listed process still holds this pid, the fd may
        // belong to a newer process, so it is closed without a signal.
        if (!ProcessTable::stillHasItsPid(process)) {
            ::close(fd);
            continue;
        }
        if (!sendSignal(fd, SIGTERM)) {
            ++refused;
            lastError = errno;
            ::close(fd);
            continue;
        }
        pidFds.push_back(fd);
    }
    // Counts the processes sent SIGTERM: three found, one of them us and one already gone, gives
    // 1.
    const int signalled = int(pidFds.size());

    waitForEnd(pidFds, kGrace);
    for (int fd : pidFds) {
        if (fd >= 0)
            sendSignal(fd, SIGKILL);
    }
    waitForEnd(pidFds, kGrace);
    int survivors = 0;
    for (int fd : pidFds) {
        if (fd >= 0) {
            ++survivors;
            ::close(fd);
        }
    }
    m_table->invalidate();

    // Refusals and survivors are added together for the message, which uses the last refusal's
    // errno when there was one.
    if (refused || survivors) {
        QString why = refused ? QString::fromLocal8Bit(std::strerror(lastError))
                              : QStringLiteral("still running after SIGKILL");
        throw ProcessError(QStringLiteral("could not end %1 process(es) named \"%2\": %3")
                                   .arg(refused + survivors)
                                   .arg(imageName, why)
                                   .toStdString());
    }
    if (signalled)
        qCInfo(lcPlatform) << "ended" << signalled << "process(es) named" << imageName;
    return signalled;
}

qint32 ProcFsProcessUtility::startProgram(const QString &path, const QString &arguments,
                                          qint32 mode)
{
    Q_UNUSED(mode) // a window style elsewhere; X11 programs place their own windows
    const QFileInfo program(path);
    QString problem;
    if (path.isEmpty())
        problem = QStringLiteral("no program given");
    else if (!program.exists())
        problem = QStringLiteral("no such file");
    else if (program.isDir())
        problem = QStringLiteral("it is a folder");
    else if (!program.isExecutable())
        problem = QStringLiteral("not executable");
    if (!problem.isEmpty())
        throw ProcessError(QStringLiteral("cannot start %1: %2").arg(path, problem).toStdString());

    // Splits on runs of whitespace: " -a   b " gives ["-a", "b"], and "" gives no arguments.
    const QStringList argumentList
            = arguments.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const pid_t pid = startDetached(path, argumentList);
    m_table->invalidate();
    return qint32(pid);
}

qint32 ProcFsProcessUtility::restartSystem(qint32 flags)
{
    if (flags != kReboot && flags != (kReboot | kForce))
        throw ProcessError(
                QStringLiteral("unsupported restart flags %1 (2 = restart, 6 = forced restart)")
                        .arg(flags)
                        .toStdString());
    // Flags 6 passes true (6 & 4), and flags 2 passes false.
    m_restarter(flags & kForce);
    return 0;
}

ProcessUtilityFactory makeProcFsFactory(std::shared_ptr<ProcessTable> table, QByteArray display)
{
    // Each instance shares the same table and display and gets the default logind Restarter.
    return [table = std::move(table), display = std::move(display)]() -> std::unique_ptr<ProcessUtility> {
        return std::make_unique<ProcFsProcessUtility>(table, ProcFsProcessUtility::Restarter{}, display);
    };
}
