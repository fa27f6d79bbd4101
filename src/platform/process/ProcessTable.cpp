#include "ProcessTable.h"

#include "ClientIdentity.h"
#include "ProcFile.h"

#include "lockdown/ProcessUtility.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

using namespace std::chrono_literals;

namespace {

constexpr unsigned long kKernelThreadFlag = 0x00200000; // PF_KTHREAD in the flags field of stat
constexpr size_t kCommLength = 15; // the kernel keeps 15 bytes of a name
constexpr std::string_view kDeletedSuffix = " (deleted)";

std::string caseFolded(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())).toCaseFolded().toStdString();
}

std::string_view baseName(std::string_view path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

struct Status
{
    char state = 0;
    unsigned long flags = 0;
    unsigned long long startTime = 0;
};

// Reads /proc/<pid>/<name> into buffer as a NUL-terminated text; false when it cannot.
template<size_t Size>
bool readProcText(pid_t pid, const char *name, char (&buffer)[Size])
{
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%d/%s", int(pid), name);
    const ssize_t n = readProcFile(path, buffer, Size - 1);
    if (n <= 0)
        return false;
    buffer[n] = '\0';
    return true;
}

bool readStat(pid_t pid, Status *status)
{
    char buffer[1024];
    if (!readProcText(pid, "stat", buffer))
        return false;
    // The name in parentheses may itself hold blanks and parentheses: fields start after the last
    // ')'.
    const char *p = std::strrchr(buffer, ')');
    if (!p)
        return false;
    ++p;
    while (*p == ' ')
        ++p;
    if (!*p)
        return false;
    status->state = *p++;
    for (int field = 4; field <= 22; ++field) {
        char *end = nullptr;
        const unsigned long long value = std::strtoull(p, &end, 10);
        if (end == p)
            return false;
        if (field == 9)
            status->flags = static_cast<unsigned long>(value);
        else if (field == 22)
            status->startTime = value;
        p = end;
    }
    return true;
}

// The base name of the executable: the truth when we may read it (our own user's processes, or
// all of them as root). lastLink holds the link as read before; an unchanged one (the usual
// answer to a periodic look) costs no conversion.
bool readExeName(pid_t pid, std::string *name, std::string *lastLink)
{
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/exe", int(pid));
    char target[PATH_MAX];
    const ssize_t n = ::readlink(path, target, sizeof target);
    if (n <= 0 || size_t(n) >= sizeof target) {
        lastLink->clear();
        return false;
    }
    std::string_view link(target, size_t(n));
    if (!name->empty() && link == *lastLink)
        return true;
    lastLink->assign(link);
    if (link.size() > kDeletedSuffix.size() && link.ends_with(kDeletedSuffix))
        link.remove_suffix(kDeletedSuffix.size());
    *name = caseFolded(baseName(link));
    return true;
}

// For a process whose executable link we may not read (another user's, when we are not root).
// comm holds at most 15 bytes of the name the process was started under. A shorter one is the
// whole name. One of exactly 15 bytes may be the start of a longer name: argv[0] settles it when
// its base name begins with those bytes; otherwise the entry stays marked truncated and matches
// every wanted name that begins with it (we cannot tell those apart, and saying "running" is the
// safe answer for a watchdog).
bool readCommName(pid_t pid, std::string *name, bool *truncated)
{
    char path[40];
    std::snprintf(path, sizeof path, "/proc/%d/comm", int(pid));
    char comm[64];
    ssize_t n = readProcFile(path, comm, sizeof comm);
    if (n <= 0)
        return false;
    if (comm[n - 1] == '\n')
        --n;
    std::string_view shortName(comm, size_t(n));
    *truncated = false;
    if (shortName.size() >= kCommLength) {
        *truncated = true;
        std::snprintf(path, sizeof path, "/proc/%d/cmdline", int(pid));
        char cmdline[4096];
        const ssize_t m = readProcFile(path, cmdline, sizeof cmdline - 1);
        if (m > 0) {
            cmdline[m] = '\0';
            const std::string_view argv0 = baseName(std::string_view(cmdline));
            if (argv0.size() > shortName.size() && argv0.starts_with(shortName)) {
                *name = caseFolded(argv0);
                *truncated = false;
                return true;
            }
        }
    }
    *name = caseFolded(shortName);
    return true;
}

void readImage(pid_t pid, std::string *image, bool *truncated, std::string *lastLink)
{
    if (readExeName(pid, image, lastLink)) {
        *truncated = false;
        return;
    }
    *truncated = false;
    if (!readCommName(pid, image, truncated))
        image->clear();
}

// /proc/loadavg ends in "running/tasks newest-pid": both move whenever a task is created or reaped.
bool readCensusFile(unsigned long long *tasks, unsigned long long *newestPid)
{
    char buffer[128];
    const ssize_t n = readProcFile("/proc/loadavg", buffer, sizeof buffer - 1);
    if (n <= 0)
        return false;
    buffer[n] = '\0';
    const char *slash = std::strchr(buffer, '/');
    if (!slash)
        return false;
    char *end = nullptr;
    *tasks = std::strtoull(slash + 1, &end, 10);
    if (end == slash + 1)
        return false;
    const char *p = end;
    *newestPid = std::strtoull(p, &end, 10);
    return end != p;
}

// The newest pid in /proc/loadavg is that of our own pid namespace: it only speaks for the
// /proc we list when that /proc is our namespace's.
bool procIsOurs()
{
    char target[32];
    const ssize_t n = ::readlink("/proc/self", target, sizeof target - 1);
    if (n <= 0)
        return false;
    target[n] = '\0';
    return std::strtol(target, nullptr, 10) == long(::getpid());
}

bool imageMatches(const std::string &image, bool truncated, const std::string &wanted)
{
    if (image.empty())
        return false;
    if (!truncated)
        return image == wanted;
    return wanted.size() >= image.size() && wanted.compare(0, image.size(), image) == 0;
}

} // namespace

ProcessTable::ProcessTable() : ProcessTable(Timing {}) { }

ProcessTable::ProcessTable(Timing timing, std::function<Clock::time_point()> now)
    : m_timing(timing), m_now(std::move(now)), m_censusUsable(procIsOurs())
{
}

bool ProcessTable::readCensus(Census *census)
{
    return readCensusFile(&census->tasks, &census->newestPid);
}

std::vector<ProcessTable::Process> ProcessTable::find(const QString &imageName)
{
    const std::string wanted = imageName.toCaseFolded().toStdString();
    std::lock_guard lock(m_mutex);
    refreshIfStale();
    return findLocked(wanted);
}

std::vector<ProcessTable::Process> ProcessTable::find(const QString &imageName, const QByteArray &display)
{
    std::vector<Process> found = find(imageName);
    if (!display.isEmpty()) {
        std::erase_if(found, [&](const Process &process) {
            return !ClientIdentity::sameDisplay(displayOf(process), display);
        });
    }
    return found;
}

std::vector<ProcessTable::Process> ProcessTable::ofAccount(uid_t uid)
{
    std::lock_guard lock(m_mutex);
    refreshIfStale();
    std::vector<Process> found;
    for (auto &[pid, entry] : m_entries) {
        if (entry.kernelThread || entry.startTime == 0)
            continue;
        if (!entry.uidKnown)
            entry.uidKnown = readUids(pid, &entry.realUid, &entry.effectiveUid);
        if (entry.uidKnown && (entry.realUid == uid || entry.effectiveUid == uid))
            found.push_back({pid, entry.startTime});
    }
    return found;
}

QByteArray ProcessTable::displayOf(const Process &process)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_entries.find(process.pid);
    if (found == m_entries.end() || found->second.startTime != process.startTime)
        return ClientIdentity::displayOf(process.pid);
    Entry &entry = found->second;
    if (!entry.displayKnown) {
        entry.display = ClientIdentity::displayOf(process.pid).toStdString();
        entry.displayKnown = true;
    }
    return QByteArray::fromStdString(entry.display);
}

void ProcessTable::refreshIfStale()
{
    const Clock::time_point now = m_now();
    if (!m_fresh || now - m_lastPass >= m_timing.passLifetime)
        refresh(now);
}

int ProcessTable::count(const QString &imageName) { return int(find(imageName).size()); }

void ProcessTable::invalidate()
{
    std::lock_guard lock(m_mutex);
    m_fresh = false;
}

size_t ProcessTable::size() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

size_t ProcessTable::listings() const
{
    std::lock_guard lock(m_mutex);
    return m_listings;
}

void ProcessTable::refresh(Clock::time_point now)
{
    // No task was created or reaped since the last listing when the newest pid and the number
    // of tasks are both unchanged: then the listing would say what it said before, and only the
    // looks that are due remain. A full listing still comes at least every recheckLimit.
    Census census;
    const bool counted = m_censusUsable && readCensus(&census);
    if (counted && m_lastCensus && *m_lastCensus == census
        && now - m_lastListing < m_timing.recheckLimit) {
        for (auto &[pid, entry] : m_entries) {
            if (now >= entry.nextCheck)
                recheck(pid, entry, now);
        }
    } else {
        list(now);
        m_lastListing = now;
        ++m_listings;
    }
    if (counted)
        m_lastCensus = census;
    else
        m_lastCensus.reset();
    m_lastPass = now;
    m_fresh = true;
}

void ProcessTable::list(Clock::time_point now)
{
    DIR *dir = ::opendir("/proc");
    if (!dir)
        throw ProcessError(std::string("cannot list /proc: ") + std::strerror(errno));
    ++m_pass;
    while (const dirent *d = ::readdir(dir)) {
        const char *name = d->d_name;
        if (*name < '1' || *name > '9')
            continue;
        char *end = nullptr;
        const long pid = std::strtol(name, &end, 10);
        if (*end != '\0')
            continue;
        auto [it, inserted] = m_entries.try_emplace(pid_t(pid));
        Entry &entry = it->second;
        // The directory's inode changes when a new process takes the pid (and, rarely, when the
        // kernel dropped and rebuilt its cache entry): only then is stat read to tell which.
        if (inserted || entry.inode != d->d_ino) {
            Status status;
            if (!readStat(pid_t(pid), &status)) {
                entry = Entry {};
            } else if (entry.startTime != status.startTime) {
                entry.startTime = status.startTime;
                entry.kernelThread = status.flags & kKernelThreadFlag;
                entry.checks = 0;
                learn(pid_t(pid), entry, now);
            }
            entry.inode = entry.startTime ? d->d_ino : 0;
        } else if (now >= entry.nextCheck) {
            recheck(pid_t(pid), entry, now);
        }
        entry.pass = m_pass;
    }
    ::closedir(dir);
    std::erase_if(m_entries, [this](const auto &item) { return item.second.pass != m_pass; });
}

void ProcessTable::learn(pid_t pid, Entry &entry, Clock::time_point now)
{
    entry.uidKnown = false;
    entry.displayKnown = false;
    if (entry.kernelThread) {
        entry.image.clear();
        entry.nextCheck = Clock::time_point::max();
        return;
    }
    entry.link.clear();
    entry.image.clear();
    readImage(pid, &entry.image, &entry.truncated, &entry.link);
    schedule(pid, entry, now);
}

void ProcessTable::recheck(pid_t pid, Entry &entry, Clock::time_point now)
{
    ++entry.checks;
    const std::string before = entry.link;
    readImage(pid, &entry.image, &entry.truncated, &entry.link);
    // A new image (exec) may come with a new environment.
    if (entry.link != before)
        entry.displayKnown = false;
    schedule(pid, entry, now);
}

void ProcessTable::schedule(pid_t pid, Entry &entry, Clock::time_point now)
{
    // A process caught between its fork and its exec still carries its parent's image, so a young
    // one is looked at again soon; an old one only as often as exec detection needs.
    static constexpr std::chrono::milliseconds early[] = {250ms, 1000ms, 2000ms};
    const auto limit = m_timing.recheckLimit;
    std::chrono::milliseconds delay = limit;
    if (entry.checks < std::size(early)) {
        delay = std::min(early[entry.checks], limit);
    } else if (entry.checks == std::size(early)) {
        // Spread processes that started together over the period, so that no pass reads them all.
        delay = limit / 2 + (limit / 2) * (pid % 64) / 64;
    }
    entry.nextCheck = now + delay;
}

std::vector<ProcessTable::Process> ProcessTable::findLocked(const std::string &wanted)
{
    std::vector<Process> found;
    for (auto &[pid, entry] : m_entries) {
        if (!imageMatches(entry.image, entry.truncated, wanted))
            continue;
        // Only the few matches are read again: this drops zombies and catches a pid reused
        // since the pass.
        Status status;
        if (!readStat(pid, &status))
            continue;
        if (status.startTime != entry.startTime) {
            entry.startTime = status.startTime;
            entry.kernelThread = status.flags & kKernelThreadFlag;
            entry.checks = 0;
            entry.inode = 0;
            learn(pid, entry, m_now());
            if (!imageMatches(entry.image, entry.truncated, wanted))
                continue;
        }
        if (status.state == 'Z' || status.state == 'X')
            continue;
        found.push_back({pid, status.startTime});
    }
    return found;
}

QString ProcessTable::imageNameOf(pid_t pid)
{
    Status status;
    if (!readStat(pid, &status) || (status.flags & kKernelThreadFlag))
        return {};
    std::string image;
    std::string link;
    bool truncated = false;
    readImage(pid, &image, &truncated, &link);
    return QString::fromStdString(image);
}

bool ProcessTable::readStatus(pid_t pid, char *state, unsigned long long *startTime)
{
    Status status;
    if (!readStat(pid, &status))
        return false;
    *state = status.state;
    *startTime = status.startTime;
    return true;
}

bool ProcessTable::stillHasItsPid(const Process &process, char *state)
{
    char readState = 0;
    unsigned long long startTime = 0;
    if (!readStatus(process.pid, &readState, &startTime) || startTime != process.startTime)
        return false;
    if (state != nullptr)
        *state = readState;
    return true;
}

bool ProcessTable::readUids(pid_t pid, uid_t *real, uid_t *effective)
{
    char buffer[4096];
    if (!readProcText(pid, "status", buffer))
        return false;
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
