#include "X11SessionClients.h"

#include "SnapshotFile.h"
#include "common/Logging.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

using X11ClientScan::Client;

struct X11SessionClients::Leftovers
{
    QList<Client> clients; // connected since the snapshot and none of the kept ones
    QSet<qint64> keptPids; // processes that own a client left alone
    QList<xcb_window_t> closable; // their windows that take WM_DELETE_WINDOW
};

namespace {

bool ownsAny(const Client &client, const QList<xcb_window_t> &windows)
{
    return std::any_of(windows.cbegin(), windows.cend(),
                       [&client](xcb_window_t window) { return client.owns(window); });
}

QString describe(const Client &client)
{
    return QStringLiteral("X client 0x%1 (pid %2)")
            .arg(client.base, 0, 16)
            .arg(client.pid > 0 ? QString::number(client.pid) : QStringLiteral("unknown"));
}

} // namespace

X11SessionClients::X11SessionClients(const QString &programFolder, std::chrono::milliseconds grace,
                                     const QByteArray &displayName)
    : m_displayName(displayName), m_programFolder(QFileInfo(programFolder).canonicalFilePath())
{
    m_grace.setSingleShot(true);
    m_grace.setInterval(grace);
    connect(&m_grace, &QTimer::timeout, this, &X11SessionClients::endRemaining);
}

X11SessionClients::~X11SessionClients()
{
    // A program that ends during a session or its grace does not leave the session's clients
    // behind; there is no time left to wait for them.
    if (m_sessionOpen)
        endNewClients();
    if (m_grace.isActive())
        endRemaining();
    if (m_connection)
        xcb_disconnect(m_connection);
}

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
    if (!m_connection && !connectOnce()) {
        m_broken = true;
        return false;
    }
    if (xcb_connection_has_error(m_connection)) {
        qCWarning(lcLockdown) << "Lost the X connection that ends the programs of a session;"
                                 " from now on they outlive their sessions";
        m_broken = true;
        return false;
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
    if (!usable())
        return;
    const QList<Client> clients = X11ClientScan::clients(m_connection);
    if (clients.isEmpty()) {
        qCWarning(lcLockdown) << "The X server listed no clients; the programs of this session"
                                 " will not be ended with it";
        return;
    }
    SnapshotFile::Snapshot kept;
    for (const Client &client : clients) {
        m_atLogin.insert(client.base, client.pid);
        if (client.isServer())
            kept.serverPid = client.pid;
    }
    m_haveSnapshot = true;
    m_sessionOpen = true;
    qCInfo(lcLockdown) << "Session starts with" << clients.size() << "X clients connected";
    if (!m_snapshotFile.isEmpty()) {
        kept.clients = m_atLogin;
        SnapshotFile::write(m_snapshotFile, kept);
    }
}

void X11SessionClients::keepSnapshotIn(const QString &path)
{
    m_snapshotFile = path;
    if (SnapshotFile::exists(path))
        QTimer::singleShot(0, this, &X11SessionClients::endLeftoversOfEarlierRun);
}

void X11SessionClients::endLeftoversOfEarlierRun()
{
    if (m_haveSnapshot || !usable())
        return; // a session of ours has begun meanwhile: its snapshot replaced the file
    const std::optional<SnapshotFile::Snapshot> kept = SnapshotFile::read(m_snapshotFile);
    if (!kept)
        return;
    const QList<Client> clients = X11ClientScan::clients(m_connection);
    const auto server = std::find_if(clients.cbegin(), clients.cend(),
                                     [](const Client &client) { return client.isServer(); });
    if (kept->serverPid <= 0 || server == clients.cend() || server->pid != kept->serverPid) {
        qCInfo(lcLockdown) << "The session clients kept in" << m_snapshotFile
                           << "belong to another X server; nothing to end";
        SnapshotFile::remove(m_snapshotFile);
        return;
    }
    qCWarning(lcLockdown) << "The lock client before this one ended during a session;"
                             " ending the programs that session started";
    m_atLogin = kept->clients;
    m_haveSnapshot = true;
    endNewClients();
}

void X11SessionClients::endingDone()
{
    if (!m_snapshotFile.isEmpty())
        SnapshotFile::remove(m_snapshotFile);
}

void X11SessionClients::endNewClients()
{
    m_sessionOpen = false;
    if (!m_haveSnapshot || !usable())
        return; // why was logged when it happened
    const Leftovers left = findLeftovers();
    const int asked = X11ClientScan::askToClose(m_connection, left.closable, m_atoms);
    qCInfo(lcLockdown).noquote()
            << QStringLiteral(
                       "Session ended: %1 X client(s) connected during it; asked %2 window(s)"
                       " to close, the rest is ended in %3 ms")
                       .arg(left.clients.size())
                       .arg(asked)
                       .arg(m_grace.interval());
    if (!left.clients.isEmpty())
        m_grace.start();
    else
        endingDone();
}

void X11SessionClients::endRemaining()
{
    m_grace.stop();
    if (!m_haveSnapshot || !usable())
        return;
    const Leftovers left = findLeftovers();
    int killed = 0;
    int signalled = 0;
    for (const Client &client : left.clients) {
        const quint32 resource = X11ClientScan::killableResource(m_connection, client);
        if (resource != 0 && X11ClientScan::killClient(m_connection, resource)) {
            ++killed;
            qCInfo(lcLockdown).noquote() << "Ended" << describe(client);
            continue;
        }
        // Nothing to name it by: only its process can be ended, and only when no client that
        // stays lives in the same process.
        if (client.pid <= 1 || left.keptPids.contains(client.pid)) {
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
    if (!left.clients.isEmpty())
        qCInfo(lcLockdown) << "Programs of the session ended:" << killed << "X client(s) killed,"
                           << signalled << "process(es) killed,"
                           << left.clients.size() - killed - signalled << "left";
    endingDone();
}

X11SessionClients::Leftovers X11SessionClients::findLeftovers()
{
    Leftovers left;
    const QList<Client> clients = X11ClientScan::clients(m_connection);
    const X11ClientScan::TopWindows windows
            = X11ClientScan::topWindows(m_connection, m_root, m_atoms);
    const xcb_window_t windowManager
            = X11ClientScan::selectionOwner(m_connection, m_atoms.windowManager);
    for (const Client &client : clients) {
        const auto atLogin = m_atLogin.constFind(client.base);
        const bool kept = client.isServer()
                || (atLogin != m_atLogin.cend() && atLogin.value() == client.pid)
                || isOurs(client.pid)
                || (windowManager != XCB_WINDOW_NONE && client.owns(windowManager))
                || ownsAny(client, windows.panels);
        if (!kept)
            left.clients.append(client);
        else if (client.pid > 0)
            left.keptPids.insert(client.pid);
    }
    for (xcb_window_t window : windows.closable) {
        if (std::any_of(left.clients.cbegin(), left.clients.cend(),
                        [window](const Client &client) { return client.owns(window); }))
            left.closable.append(window);
    }
    return left;
}

bool X11SessionClients::isOurs(qint64 pid) const
{
    if (pid <= 0)
        return false;
    if (pid == QCoreApplication::applicationPid())
        return true;
    // The companion: one of our executables, run by our account (an executable of ours run
    // by the session's account with a library preloaded is not ours).
    const QByteArray process = "/proc/" + QByteArray::number(pid);
    struct stat status = {};
    if (m_programFolder.isEmpty() || ::stat(process.constData(), &status) != 0
        || status.st_uid != ::geteuid())
        return false;
    const QString executable = QFileInfo(QString::fromLatin1(process + "/exe")).symLinkTarget();
    return !executable.isEmpty() && QFileInfo(executable).absolutePath() == m_programFolder;
}
