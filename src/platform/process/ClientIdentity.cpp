/*
 * Recognises running processes as instances of one executable, run by one user and optionally on
 * one X display, by reading /proc. matches checks a single pid against the executable file's
 * identity, its real and effective uid, liveness and DISPLAY. findRunning scans /proc, filters
 * each pid through matches and returns them oldest first.
 */
#include "ClientIdentity.h"

#include "ProcFile.h"
#include "ProcessTable.h"
#include "lockdown/ProcessUtility.h"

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

bool sameFile(const char *a, const struct stat &b)
{
    struct stat st {};
    // Compared by device and inode, so a file replaced at the same path no longer matches.
    return ::stat(a, &st) == 0 && st.st_dev == b.st_dev && st.st_ino == b.st_ino;
}

struct DisplayName
{
    QByteArray host;
    QByteArray number;
};

DisplayName parseDisplay(const QByteArray &name)
{
    // Example: "unix:0.1" gives an empty host and number "0", so it equals ":0".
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

QByteArray ClientIdentity::displayOf(pid_t pid)
{
    char path[40];
    std::snprintf(path, sizeof path, "/proc/%d/environ", int(pid));
    static constexpr size_t kLimit = 256 * 1024;
    // Only the first 256 KiB of the environment is read, so a DISPLAY entry past that point is
    // missed.
    QByteArray environment(kLimit, '\0');
    const ssize_t n = readProcFile(path, environment.data(), kLimit);
    if (n <= 0)
        return {};
    environment.truncate(n);
    for (const QByteArray &entry : environment.split('\0')) {
        if (entry.startsWith("DISPLAY="))
            return entry.mid(8);
    }
    return {};
}

bool ClientIdentity::sameDisplay(const QByteArray &a, const QByteArray &b)
{
    const DisplayName x = parseDisplay(a);
    const DisplayName y = parseDisplay(b);
    // A name without a display number never matches, not even itself.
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
    if (!ProcessTable::readUids(pid, &real, &effective) || real != m_uid || effective != m_uid)
        return false;
    char state = 0;
    unsigned long long startTime = 0;
    if (!ProcessTable::readStatus(pid, &state, &startTime) || state == 'Z' || state == 'X')
        return false;
    char path[40];
    std::snprintf(path, sizeof path, "/proc/%d/exe", int(pid));
    if (!sameFile(path, file))
        return false;
    // An empty display accepts any display. Otherwise the process's DISPLAY must name the same
    // host and number.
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
        // Names such as "self" parse to 0 or leave trailing text, so they are skipped.
        if (pid <= 0 || *end != '\0')
            continue;
        // The owner of the folder is a cheap first sieve; matches() reads the exact uids.
        struct stat folder {};
        // Root-owned folders are kept here and left for matches to judge.
        if (::fstatat(::dirfd(dir), entry->d_name, &folder, 0) != 0
            || (folder.st_uid != m_uid && folder.st_uid != 0))
            continue;
        if (!matches(pid_t(pid)))
            continue;
        char state = 0;
        unsigned long long startTime = 0;
        // A process that ended since matches is dropped here.
        if (ProcessTable::readStatus(pid_t(pid), &state, &startTime))
            found.emplace_back(startTime, pid_t(pid));
    }
    ::closedir(dir);
    // The pairs sort by start time, with pid breaking ties, so the oldest instance comes first.
    std::sort(found.begin(), found.end());
    std::vector<pid_t> pids;
    for (const auto &[startTime, pid] : found)
        pids.push_back(pid);
    return pids;
}
