#include "ClientIdentity.h"

#include "ProcessTable.h"
#include "ProcessUtility.h"

#include <QList>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

namespace {

ssize_t readWhole(const char *path, char *buffer, size_t size)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    size_t total = 0;
    while (total < size) {
        const ssize_t n = ::read(fd, buffer + total, size - total);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        total += size_t(n);
    }
    ::close(fd);
    return ssize_t(total);
}

// Real and effective uid from /proc/<pid>/status: exact even for a process that made itself
// non-dumpable (its /proc folder then belongs to root).
bool readUids(pid_t pid, uid_t *real, uid_t *effective)
{
    char path[40];
    std::snprintf(path, sizeof path, "/proc/%d/status", int(pid));
    char buffer[4096];
    const ssize_t n = readWhole(path, buffer, sizeof buffer - 1);
    if (n <= 0)
        return false;
    buffer[n] = '\0';
    const char *line = std::strstr(buffer, "\nUid:");
    if (!line)
        return false;
    char *end = nullptr;
    const unsigned long r = std::strtoul(line + 5, &end, 10);
    const char *p = end;
    const unsigned long e = std::strtoul(p, &end, 10);
    if (end == p)
        return false;
    *real = uid_t(r);
    *effective = uid_t(e);
    return true;
}

bool sameFile(const char *a, const struct stat &b)
{
    struct stat st {};
    return ::stat(a, &st) == 0 && st.st_dev == b.st_dev && st.st_ino == b.st_ino;
}

QByteArray displayOf(pid_t pid)
{
    char path[40];
    std::snprintf(path, sizeof path, "/proc/%d/environ", int(pid));
    static constexpr size_t kLimit = 256 * 1024;
    QByteArray environment(kLimit, '\0');
    const ssize_t n = readWhole(path, environment.data(), kLimit);
    if (n <= 0)
        return {};
    environment.truncate(n);
    for (const QByteArray &entry : environment.split('\0')) {
        if (entry.startsWith("DISPLAY="))
            return entry.mid(8);
    }
    return {};
}

struct DisplayName
{
    QByteArray host;
    QByteArray number;
};

DisplayName parseDisplay(const QByteArray &name)
{
    const qsizetype colon = name.lastIndexOf(':');
    if (colon < 0)
        return {};
    QByteArray host = name.left(colon);
    if (host == "unix" || host == "localhost")
        host.clear();
    QByteArray number = name.mid(colon + 1);
    const qsizetype dot = number.indexOf('.');
    if (dot >= 0)
        number.truncate(dot);
    return {host, number};
}

} // namespace

ClientIdentity::ClientIdentity(QString executable, uid_t uid, QByteArray display)
    : m_executable(std::move(executable)), m_executablePath(m_executable.toLocal8Bit()),
      m_uid(uid), m_display(std::move(display))
{
}

bool ClientIdentity::sameDisplay(const QByteArray &a, const QByteArray &b)
{
    const DisplayName x = parseDisplay(a);
    const DisplayName y = parseDisplay(b);
    return !x.number.isEmpty() && x.host == y.host && x.number == y.number;
}

bool ClientIdentity::matches(pid_t pid) const
{
    // The file as it is now: a client started from a file that was replaced since is no
    // longer the program this folder holds.
    struct stat file {};
    if (pid <= 0 || ::stat(m_executablePath.constData(), &file) != 0)
        return false;
    uid_t real = 0;
    uid_t effective = 0;
    if (!readUids(pid, &real, &effective) || real != m_uid || effective != m_uid)
        return false;
    char state = 0;
    unsigned long long startTime = 0;
    if (!ProcessTable::readStatus(pid, &state, &startTime) || state == 'Z' || state == 'X')
        return false;
    char path[40];
    std::snprintf(path, sizeof path, "/proc/%d/exe", int(pid));
    if (!sameFile(path, file))
        return false;
    return m_display.isEmpty() || sameDisplay(displayOf(pid), m_display);
}

std::vector<pid_t> ClientIdentity::findRunning() const
{
    DIR *dir = ::opendir("/proc");
    if (!dir)
        throw ProcessError(std::string("cannot list /proc: ") + std::strerror(errno));
    std::vector<std::pair<unsigned long long, pid_t>> found;
    while (const dirent *entry = ::readdir(dir)) {
        char *end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        // The owner of the folder is a cheap first sieve; matches() reads the exact uids.
        struct stat folder {};
        if (::fstatat(::dirfd(dir), entry->d_name, &folder, 0) != 0
            || (folder.st_uid != m_uid && folder.st_uid != 0))
            continue;
        if (!matches(pid_t(pid)))
            continue;
        char state = 0;
        unsigned long long startTime = 0;
        if (ProcessTable::readStatus(pid_t(pid), &state, &startTime))
            found.emplace_back(startTime, pid_t(pid));
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end());
    std::vector<pid_t> pids;
    for (const auto &[startTime, pid] : found)
        pids.push_back(pid);
    return pids;
}
