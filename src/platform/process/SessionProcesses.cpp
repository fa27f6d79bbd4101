/*
 * Ends every process of one session account that was not recorded as kept. A uid comes from
 * accountFromEnvironment, keepRunning records the account's processes already running before any
 * session, and keepStarted adds ones started on purpose. Each kept process is an Identity: pid,
 * start time and executable. endNewcomers then asks the shared ProcessTable for the account's
 * processes and calls endTheRest when any of them is not kept. endTheRest kills them through pid
 * fds and waits for them to go. m_lastListing holds the table's listing count as of the last look,
 * so a look with no new listing of /proc costs nothing further.
 */
#include "SessionProcesses.h"

#include "PidFd.h"
#include "ProcessTable.h"
#include "common/Logging.h"

#include <QFile>

#include <poll.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

namespace {

// A fork loop cannot outrun this many lists: each one kills every process the one before missed.
constexpr int kMaxPasses = 50;

// 'Z' is a zombie and 'X' a dead task: neither has a program left to kill or keep.
bool isLive(char state) { return state != 'Z' && state != 'X'; }

// The hidepid option of /proc when it hides other accounts' processes from us: then the
// session's processes cannot be found. Empty when they can be seen.
QByteArray procHidesProcesses()
{
    // An unreadable mounts file yields empty, so no warning is given.
    QFile mounts(QStringLiteral("/proc/self/mounts"));
    if (!mounts.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : mounts.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // A mounts line is "device mountpoint type options ..."; only the proc filesystem mounted
        // at /proc counts.
        if (fields.size() < 4 || fields.at(1) != "/proc" || fields.at(2) != "proc")
            continue;
        for (const QByteArray &option : fields.at(3).split(',')) {
            // hidepid=0 and hidepid=off show every process; any other value, such as hidepid=2, is
            // returned as written for the warning.
            if (option.startsWith("hidepid=") && option != "hidepid=0" && option != "hidepid=off")
                return option;
        }
    }
    return {};
}

// Waits until every one has ended or the time is up.
void waitForEnd(std::vector<PidFd> &processes, std::chrono::milliseconds wait)
{
    // The deadline is fixed once, so wakes for EINTR or for a single ended process do not stretch
    // the total wait.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::vector<pollfd> items;
    for (const PidFd &process : processes)
        items.push_back({process.fd(), POLLIN, 0});
    while (!items.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        const int ready = ::poll(items.data(), nfds_t(items.size()), int(left.count()));
        if (ready < 0 && errno != EINTR)
            break;
        // A pid fd turns readable when its process ends; any revents, including an error on a bad
        // fd, drops the item, so those left are still running.
        std::erase_if(items, [](const pollfd &item) { return item.revents != 0; });
    }
    if (!items.empty())
        qCWarning(lcLockdown) << items.size() << "killed process(es) of the session still there after"
                              << wait.count() << "ms";
}

} // namespace

SessionProcesses::SessionProcesses(uid_t account, std::shared_ptr<ProcessTable> table)
    : m_account(account), m_table(std::move(table))
{
}

// Set but empty gives nullopt, and unset falls back to this process's real uid. A number such as
// "1000" is taken as the uid, and anything else is looked up as a login name. Root's uid 0 is
// refused.
std::optional<uid_t> SessionProcesses::accountFromEnvironment()
{
    const QByteArray given = qgetenv("TOLLVANE_SESSION_USER");
    uid_t account = ::getuid();
    if (given.isEmpty() && qEnvironmentVariableIsSet("TOLLVANE_SESSION_USER")) {
        // The system unit's default: the lock runs under an account of its own, which is
        // never the session's.
        qCWarning(lcLockdown) << "TOLLVANE_SESSION_USER is empty: the programs of a session are"
                                 " ended at the X level only (set it in /etc/default/tollvane)";
        return std::nullopt;
    }
    if (!given.isEmpty()) {
        bool numeric = false;
        const uint number = given.toUInt(&numeric);
        if (numeric) {
            account = uid_t(number);
        } else if (const passwd *entry = ::getpwnam(given.constData())) {
            account = entry->pw_uid;
        } else {
            qCWarning(lcLockdown).noquote()
                    << "TOLLVANE_SESSION_USER names no account:" << QString::fromLocal8Bit(given)
                    << "- the programs of a session are not ended at the process level";
            return std::nullopt;
        }
    }
    if (account == 0) {
        qCWarning(lcLockdown) << "The X session is root's: its processes are never ended;"
                                 " the programs of a session are ended at the X level only";
        return std::nullopt;
    }
    qCInfo(lcLockdown) << "The session's account is uid" << account
                       << "- what a session starts under it ends with the session";
    return account;
}

std::optional<SessionProcesses::Identity> SessionProcesses::identityOf(pid_t pid)
{
    char state = 0;
    Identity identity {pid, 0, {}};
    // A gone, zombie or dead process has no identity.
    if (!ProcessTable::readStatus(pid, &state, &identity.startTime) || !isLive(state))
        return std::nullopt;
    const QByteArray proc = "/proc/" + QByteArray::number(pid);
    identity.executable = QFile::encodeName(QFile::symLinkTarget(QString::fromLatin1(proc + "/exe")));
    if (identity.executable.isEmpty()) {
        // Another account's process, when we may only signal it.
        QFile comm(QString::fromLatin1(proc + "/comm"));
        if (!comm.open(QIODevice::ReadOnly))
            return std::nullopt;
        // The "comm:" prefix keeps a short comm name from ever equalling a path read from the exe
        // link.
        identity.executable = "comm:" + comm.readAll().trimmed();
    }
    return identity;
}

void SessionProcesses::keepRunning()
{
    if (const QByteArray hidden = procHidesProcesses(); !hidden.isEmpty() && ::geteuid() != 0)
        qCWarning(lcLockdown).noquote()
                << "/proc is mounted with" << QString::fromLatin1(hidden)
                << "- the processes of a session may be hidden from the lock and outlive it;"
                   " give the lock's group access with gid= or mount /proc without it";
    m_kept.clear();
    // Forces a fresh listing, so processes started just before are included.
    m_table->invalidate();
    for (const ProcessTable::Process &process : m_table->ofAccount(m_account)) {
        const std::optional<Identity> identity = identityOf(process.pid);
        // The start time must match the listing's, so a pid reused between the listing and this
        // read is not kept.
        if (identity && identity->startTime == process.startTime)
            m_kept.append(*identity);
    }
    // Taken after the listing above, so the next endNewcomers does nothing until /proc is listed
    // again.
    m_lastListing = m_table->listings();
    qCInfo(lcLockdown) << "Kept" << m_kept.size() << "process(es) of account" << m_account
                       << "that ran before any session";
}

bool SessionProcesses::keepStarted(pid_t pid)
{
    const std::optional<Identity> identity = identityOf(pid);
    if (!identity)
        return false;
    // Any older entry for this pid, whose process may have ended and left the pid free, is
    // replaced; this call leaves at most one entry per pid.
    m_kept.removeIf([pid](const Identity &kept) { return kept.pid == pid; });
    m_kept.append(*identity);
    return true;
}

bool SessionProcesses::isKept(pid_t pid, unsigned long long startTime, bool checkExecutable) const
{
    const auto found = std::find_if(m_kept.cbegin(), m_kept.cend(), [&](const Identity &kept) {
        return kept.pid == pid && kept.startTime == startTime;
    });
    if (found == m_kept.cend())
        return false;
    if (!checkExecutable)
        return true;
    // A kept process that replaced its own image is someone else now.
    const std::optional<Identity> now = identityOf(pid);
    return now && now->executable == found->executable;
}

int SessionProcesses::endTheRest(std::chrono::milliseconds wait)
{
    std::vector<PidFd> ended;
    std::set<std::pair<pid_t, unsigned long long>> signalled;
    // Each pass invalidates the table so that children forked after the last kill wave are listed.
    // The loop ends after a pass that signals nothing, or after kMaxPasses.
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        m_table->invalidate();
        int found = 0;
        for (const ProcessTable::Process &process : m_table->ofAccount(m_account)) {
            const auto key = std::make_pair(process.pid, process.startTime);
            // signalled is keyed on pid and start time, so a process killed in an earlier pass but
            // still listed (as a zombie) is not signalled again.
            if (process.pid == ::getpid() || signalled.contains(key)
                || isKept(process.pid, process.startTime, true))
                continue;
            // Opened first and checked after.
            PidFd handle(process.pid);
            char state = 0;
            if (!handle.isValid() || !ProcessTable::stillHasItsPid(process, &state) || !isLive(state))
                continue;
            signalled.insert(key);
            // The key is already in signalled, so a refused process is not tried again in later
            // passes; the refusal is logged once per object.
            if (!handle.sendSignal(SIGKILL)) {
                if (!std::exchange(m_refusalLogged, true))
                    qCWarning(lcLockdown).noquote()
                            << "Cannot kill process" << process.pid << "of the session:"
                            << QString::fromLocal8Bit(std::strerror(errno))
                            << "(the lock needs CAP_KILL to end another account's programs)";
                continue;
            }
            ++found;
            ended.push_back(std::move(handle));
        }
        if (found == 0)
            break;
    }
    waitForEnd(ended, wait);
    m_table->invalidate();
    m_lastListing = m_table->listings();
    // Counts the processes signalled, not those seen to end.
    return int(ended.size());
}

// Kills are summed and logged at most once a minute; the first call logs at once. With 3 kills
// every 10 s, the first log says 3, and the next one, about 60 s later, gives the sum of every
// kill since then.
void SessionProcesses::logKilled(int killed)
{
    // A program that something of the account starts again and again (a user service
    // manager's restart) is killed every watch period: said once a minute, with a count.
    m_killedUnlogged += killed;
    if (m_lastKillLogged.isValid() && m_lastKillLogged.elapsed() < 60000)
        return;
    qCInfo(lcLockdown) << "Killed" << m_killedUnlogged << "process(es) of the session's account"
                       << m_account << (m_lastKillLogged.isValid() ? "in the last minute" : "");
    m_killedUnlogged = 0;
    m_lastKillLogged.start();
}

int SessionProcesses::endNewcomers()
{
    // ofAccount only lists /proc anew when the table is stale and its census changed, or when
    // recheckLimit has passed.
    const std::vector<ProcessTable::Process> processes = m_table->ofAccount(m_account);
    // Every new process changes the task count, and so brings a new listing.
    if (m_table->listings() == m_lastListing)
        return 0;
    m_lastListing = m_table->listings();
    // The executable is not compared here, so this look stays cheap; endTheRest checks it for each
    // process before killing.
    const bool strangers = std::any_of(processes.cbegin(), processes.cend(), [this](const auto &process) {
        return process.pid != ::getpid() && !isKept(process.pid, process.startTime, false);
    });
    const int killed = strangers ? endTheRest(std::chrono::milliseconds(500)) : 0;
    if (killed > 0)
        logKilled(killed);
    return killed;
}
