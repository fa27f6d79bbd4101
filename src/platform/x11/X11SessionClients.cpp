/*
 * Ends, when a session ends, what the session started. It works first at the process level through
 * SessionProcesses, then at the X level through X11ClientScan, on an xcb connection opened the
 * first time it is needed. snapshot() records the clients connected at login by resource-id base
 * and pid, and writes them with the kept processes and companions to the snapshot file.
 * endNewClients() kills the session's processes, kills at once the new clients that have no
 * closable window, asks the others to close and starts the grace timer, whose timeout calls
 * endRemaining(). Between sessions the watch timer calls endNewcomers(). A snapshot file left by
 * an earlier run is taken over from the event loop, and only when its server pid matches the
 * running server's.
 */
#include "X11SessionClients.h"

#include "SnapshotFile.h"
#include "common/Logging.h"
#include "platform/process/ProcessTable.h"

#include <QCoreApplication>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <unistd.h>

using X11ClientScan::Client;

// The result of one scan. keptPids lets endClients refuse to kill by pid a process that also owns
// a client that stays.
struct X11SessionClients::Leftovers
{
    QList<Client> clients; // connected since the snapshot and none of the kept ones
    QSet<qint64> keptPids; // processes that own a client left alone
    QList<xcb_window_t> closable; // their windows that take WM_DELETE_WINDOW
};

namespace {

// False for an empty window list.
bool ownsAny(const Client &client, const QList<xcb_window_t> &windows)
{
    return std::any_of(windows.cbegin(), windows.cend(),
                       [&client](xcb_window_t window) { return client.owns(window); });
}

// Log label: the base in lowercase hex and the pid in decimal, or "unknown" when the pid is 0 or
// less; base 0x1e00000 with pid 812 gives "X client 0x1e00000 (pid 812)".
QString describe(const Client &client)
{
    return QStringLiteral("X client 0x%1 (pid %2)")
            .arg(client.base, 0, 16)
            .arg(client.pid > 0 ? QString::number(client.pid) : QStringLiteral("unknown"));
}

} // namespace

namespace {
// How long the end of a session waits for the killed processes to be gone.
constexpr std::chrono::milliseconds kProcessWait {500};
} // namespace

// Only sets up the timers; no X connection is opened here. The grace timer fires once, and the
// watch timer is started only by endProcessesOf.
X11SessionClients::X11SessionClients(std::chrono::milliseconds grace, const QByteArray &displayName)
    : m_displayName(displayName)
{
    m_grace.setSingleShot(true);
    m_grace.setInterval(grace);
    connect(&m_grace, &QTimer::timeout, this, &X11SessionClients::endRemaining);
    m_watch.setInterval(WatchPeriod);
    connect(&m_watch, &QTimer::timeout, this, &X11SessionClients::endNewcomers);
}

// m_baselineDue holds endNewcomers off until takeOverFromEarlierRun has run from the event loop.
// There, either the earlier run's kept processes come back from the snapshot file, or
// keepRunning() takes what runs now as kept.
void X11SessionClients::endProcessesOf(std::unique_ptr<SessionProcesses> processes)
{
    m_processes = std::move(processes);
    m_baselineDue = true;
    scheduleTakeOver();
    m_watch.start();
}

// A pid with no identity is ignored; removing the same pid first keeps one entry per pid, and
// isOurs later matches by identity, so a reused pid does not pass for the companion.
void X11SessionClients::keepCompanion(qint64 pid)
{
    const std::optional<SessionProcesses::Identity> identity
            = SessionProcesses::identityOf(pid_t(pid));
    if (!identity)
        return;
    m_companions.removeIf([pid](const auto &known) { return known.pid == pid; });
    m_companions.append(*identity);
    if (m_processes)
        m_processes->keepStarted(pid_t(pid));
}

void X11SessionClients::endNewcomers()
{
    // Only between sessions and after the baseline is settled: during a session endNewClients
    // deals with the processes. An exception is logged here rather than leaving the timer's slot.
    if (m_processes && !m_sessionOpen && !m_baselineDue) {
        try {
            m_processes->endNewcomers();
        } catch (const std::exception &error) {
            qCWarning(lcLockdown) << "Cannot look for new programs of the session:" << error.what();
        }
    }
}

X11SessionClients::~X11SessionClients()
{
    // A program that ends during a session or its grace does not leave the session's clients
    // behind; there is no time left to wait for them.
    if (m_sessionOpen)
        endNewClients();
    // A pending grace is cut short: the clients still connected are ended now instead of at the
    // timeout.
    if (m_grace.isActive())
        endRemaining();
    if (m_connection)
        xcb_disconnect(m_connection);
}

// A server pid of 0 never counts as the same server in takeOverFromEarlierRun, which requires a
// pid above 0.
void X11SessionClients::writeSnapshot(qint64 serverPid)
{
    if (m_snapshotFile.isEmpty())
        return;
    SnapshotFile::Snapshot kept;
    kept.serverPid = serverPid;
    kept.clients = m_atLogin;
    if (m_processes)
        kept.processes = m_processes->kept();
    kept.companions = m_companions;
    SnapshotFile::write(m_snapshotFile, kept);
}

// xcb_connect returns a connection object even on failure, so m_connection stays set after a
// failed call and the destructor disconnects it.
bool X11SessionClients::connectOnce()
{
    // Connected at the first session rather than at start-up, which the lock must not wait for.
    m_connection
            = xcb_connect(m_displayName.isEmpty() ? nullptr : m_displayName.constData(), &m_screen);
    if (xcb_connection_has_error(m_connection)) {
        qCWarning(lcLockdown) << "Cannot open the X display to end the programs of a session;"
                                 " they will outlive their sessions";
        return false;
    }
    if (!X11ClientScan::haveResourceExtension(m_connection)) {
        qCWarning(lcLockdown) << "The X server has no X-Resource 1.2; the programs of a session"
                                 " cannot be found and will outlive their sessions";
        return false;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    // Steps to the screen number that xcb_connect took from the display name, stopping early if
    // the server lists fewer screens.
    for (int i = 0; i < m_screen && screens.rem; ++i)
        xcb_screen_next(&screens);
    m_root = screens.data->root;
    m_atoms = X11ClientScan::Atoms::intern(m_connection, m_screen);
    return true;
}

bool X11SessionClients::usable()
{
    if (m_broken)
        return false;
    // m_broken makes a failure final: no later call connects again, so the warning is logged only
    // once.
    if (!m_connection && !connectOnce()) {
        m_broken = true;
        return false;
    }
    if (xcb_connection_has_error(m_connection)) {
        // Another client may have closed it (XKillClient) while the display stays.
        xcb_disconnect(m_connection);
        m_connection = nullptr;
        if (!connectOnce()) {
            m_broken = true;
            return false;
        }
        qCWarning(lcLockdown) << "The X connection that ends the programs of a session was"
                                 " closed; connected again";
    }
    return true;
}

void X11SessionClients::snapshot()
{
    // Leftovers of the session before must not pass for programs that were there at login.
    if (m_grace.isActive())
        endRemaining();
    m_atLogin.clear();
    m_haveSnapshot = false;
    // The kept processes were chosen before any session; nothing is added at login.
    m_sessionOpen = m_processes != nullptr;
    // Without X the file is still written, with server pid 0.
    if (!usable()) {
        writeSnapshot(0);
        return;
    }
    const QList<Client> clients = X11ClientScan::clients(m_connection);
    if (clients.isEmpty()) {
        qCWarning(lcLockdown) << "The X server listed no clients; the X clients of this session"
                                 " will not be ended with it";
        writeSnapshot(0);
        return;
    }
    qint64 serverPid = 0;
    for (const Client &client : clients) {
        m_atLogin.insert(client.base, client.pid);
        // The server's own client is recorded like the others; its pid identifies this X server in
        // the file.
        if (client.isServer())
            serverPid = client.pid;
    }
    m_haveSnapshot = true;
    m_sessionOpen = true;
    qCInfo(lcLockdown) << "Session starts with" << clients.size() << "X clients connected";
    writeSnapshot(serverPid);
}

void X11SessionClients::keepSnapshotIn(const QString &path)
{
    m_snapshotFile = path;
    // The takeover is queued rather than run here, so it happens once the event loop runs.
    if (SnapshotFile::exists(path))
        scheduleTakeOver();
}

void X11SessionClients::scheduleTakeOver()
{
    // keepSnapshotIn and endProcessesOf may both call this; the flag lets them share one queued
    // call.
    if (!std::exchange(m_takeOverScheduled, true))
        QTimer::singleShot(0, this, &X11SessionClients::takeOverFromEarlierRun);
}

void X11SessionClients::takeOverFromEarlierRun()
{
    m_takeOverScheduled = false;
    // True only while the baseline asked by endProcessesOf is still pending; taking it here means
    // it is taken once.
    const bool keepRunning = std::exchange(m_baselineDue, false);
    // Not when a session of ours has begun meanwhile: its snapshot replaced the file.
    const std::optional<SnapshotFile::Snapshot> kept = m_sessionOpen || m_snapshotFile.isEmpty()
                    || !SnapshotFile::exists(m_snapshotFile)
            ? std::nullopt
            : SnapshotFile::read(m_snapshotFile);
    bool sameServer = false;
    // When X is not usable the file is left in place and nothing is ended, so a later run may
    // still take it over.
    if (kept && usable()) {
        const QList<Client> clients = X11ClientScan::clients(m_connection);
        const auto server = std::find_if(clients.cbegin(), clients.cend(),
                                         [](const Client &client) { return client.isServer(); });
        // File pid 1234 with a running server client of pid 1234 matches; a file pid of 0, or no
        // server client listed, never matches.
        sameServer = kept->serverPid > 0 && server != clients.cend() && server->pid == kept->serverPid;
        if (!sameServer) {
            qCInfo(lcLockdown) << "The session clients kept in" << m_snapshotFile
                               << "belong to another X server; nothing to end";
            SnapshotFile::remove(m_snapshotFile);
        }
    }
    if (!sameServer) {
        // No earlier session to end: what runs of the account now becomes the baseline, unless a
        // session of ours has opened meanwhile.
        if (keepRunning && m_processes && !m_sessionOpen)
            m_processes->keepRunning();
        return;
    }
    qCWarning(lcLockdown) << "The lock client before this one ended during a session;"
                             " ending the programs that session started";
    m_atLogin = kept->clients;
    m_haveSnapshot = true;
    m_companions = kept->companions;
    // Companions are added to the kept processes, so the earlier run's companions are spared at
    // the process level too.
    if (m_processes)
        m_processes->setKept(kept->processes + kept->companions);
    endNewClients();
}

void X11SessionClients::endingDone()
{
    if (!m_snapshotFile.isEmpty())
        SnapshotFile::remove(m_snapshotFile);
}

// Called at a session's end and on takeover. With a snapshot, the process level runs even when no
// session was open, which is the takeover case.
void X11SessionClients::endNewClients()
{
    const bool wasOpen = std::exchange(m_sessionOpen, false);
    // The process level first: it needs no X, and no process it kills gets a grace.
    if (m_processes && (wasOpen || m_haveSnapshot)) {
        try {
            qCInfo(lcLockdown) << "Session ended: killed" << m_processes->endTheRest(kProcessWait)
                               << "process(es) of the session's account" << m_processes->account();
        } catch (const std::exception &error) {
            qCWarning(lcLockdown) << "Cannot end the programs of the session:" << error.what();
        }
    }
    // With nothing to do at the X level, the file is still removed.
    if (!m_haveSnapshot || !usable()) {
        endingDone();
        return; // why was logged when it happened
    }
    const Leftovers left = findLeftovers();
    // A client with no window to close gets no grace.
    QList<Client> windowless;
    for (const Client &client : left.clients) {
        if (!ownsAny(client, left.closable))
            windowless.append(client);
    }
    // Clients without a closable window get no grace.
    endClients(windowless, left.keptPids);
    const int asked = X11ClientScan::askToClose(m_connection, left.closable, m_atoms);
    qCInfo(lcLockdown).noquote()
            << QStringLiteral(
                       "Session ended: %1 X client(s) connected during it, %2 ended at once;"
                       " asked %3 window(s) to close, the rest is ended in %4 ms")
                       .arg(left.clients.size())
                       .arg(windowless.size())
                       .arg(asked)
                       .arg(m_grace.interval());
    // A grace only when some window was asked to close. Otherwise the ending is already complete,
    // and the file is removed.
    if (asked > 0)
        m_grace.start();
    else
        endingDone();
}

// Scans again instead of reusing the earlier list: the clients that closed are gone, and any
// client connected since that is not kept is ended too, because m_atLogin is left unchanged.
void X11SessionClients::endRemaining()
{
    m_grace.stop();
    if (!m_haveSnapshot || !usable())
        return;
    const Leftovers left = findLeftovers();
    endClients(left.clients, left.keptPids);
    endingDone();
}

// For each client, KillClient by one of its resources is tried first; only then SIGKILL on its
// pid.
void X11SessionClients::endClients(const QList<Client> &clients, const QSet<qint64> &keptPids)
{
    int killed = 0;
    int signalled = 0;
    for (const Client &client : clients) {
        const quint32 resource = X11ClientScan::killableResource(m_connection, client);
        if (resource != 0 && X11ClientScan::killClient(m_connection, resource)) {
            ++killed;
            qCInfo(lcLockdown).noquote() << "Ended" << describe(client);
            continue;
        }
        // Nothing to name it by: only its process can be ended, and only when no client that
        // stays lives in the same process.
        if (client.pid <= 1 || keptPids.contains(client.pid)) {
            qCWarning(lcLockdown).noquote()
                    << describe(client) << "holds no resource to end it by, and its process"
                    << (client.pid <= 1 ? "is unknown" : "also owns clients that stay")
                    << "- left connected";
            continue;
        }
        if (::kill(static_cast<pid_t>(client.pid), SIGKILL) == 0) {
            ++signalled;
            qCInfo(lcLockdown).noquote()
                    << describe(client) << "holds no resource to end it by; its process was killed";
        } else {
            qCWarning(lcLockdown).noquote()
                    << describe(client)
                    << "holds no resource to end it by, and its process cannot be"
                    << "killed from here:" << QString::fromLocal8Bit(std::strerror(errno));
        }
    }
    // "left" is the clients neither killed by X nor by signal, for example 5 clients with 3 killed
    // and 1 signalled leaves 1.
    if (!clients.isEmpty())
        qCInfo(lcLockdown) << "Programs of the session ended:" << killed << "X client(s) killed,"
                           << signalled << "process(es) killed,"
                           << clients.size() - killed - signalled << "left";
}

X11SessionClients::Leftovers X11SessionClients::findLeftovers()
{
    Leftovers left;
    const QList<Client> clients = X11ClientScan::clients(m_connection);
    const X11ClientScan::TopWindows windows
            = X11ClientScan::topWindows(m_connection, m_root, m_atoms);
    for (const Client &client : clients) {
        const auto atLogin = m_atLogin.constFind(client.base);
        // Kept when the client is the server, or its base was there at login with the same pid, or
        // its pid is ours. Base 0x2400000 recorded with pid 900 but now with pid 950 is a
        // leftover. A pid of 0 at login matches only 0 now.
        const bool kept = client.isServer()
                || (atLogin != m_atLogin.cend() && atLogin.value() == client.pid)
                || isOurs(client.pid);
        if (!kept)
            left.clients.append(client);
        else if (client.pid > 0)
            left.keptPids.insert(client.pid);
    }
    // Only the closable windows owned by a leftover are asked to close.
    for (xcb_window_t window : windows.closable) {
        if (std::any_of(left.clients.cbegin(), left.clients.cend(),
                        [window](const Client &client) { return client.owns(window); }))
            left.closable.append(window);
    }
    return left;
}

bool X11SessionClients::isOurs(qint64 pid) const
{
    // An unknown pid is never ours.
    if (pid <= 0)
        return false;
    if (pid == QCoreApplication::applicationPid())
        return true;
    // A process the lock started, as it was started: not a copy of one, nor any program
    // found in our folder.
    const std::optional<SessionProcesses::Identity> identity = SessionProcesses::identityOf(pid_t(pid));
    if (identity && m_companions.contains(*identity))
        return true;
    // Where the session has an account of its own, nothing of ours runs under it.
    uid_t real = 0, effective = 0;
    // When the session's account differs from ours, a process whose real and effective uid both
    // equal our effective uid counts as ours. With account 1001 and us as 1000, uid 1000 processes
    // are kept. When the account is ours, this rule never applies.
    return m_processes && m_processes->account() != ::geteuid()
            && ProcessTable::readUids(pid_t(pid), &real, &effective) && real == ::geteuid()
            && effective == ::geteuid();
}
