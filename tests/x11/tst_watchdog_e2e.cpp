// The lock client and watchdog.exe as built, together in a folder of their own under Xvfb with
// openbox: a killed client uncovers nothing, the watchdog's cover holds keyboard and pointer
// until a new lock window asks for them, and a client stopped during a session is replaced.
// Another X connection of the test looks on as any other program would.
#include "ProgramCopy.h"
#include "OwnDisplay.h"
#include "PrivateDb.h"
#include "ToolRun.h"

#include "platform/process/ProcessTable.h"
#include "settings/IniFile.h"
#include "settings/SettingsKeys.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <set>

#include <signal.h>
#include <unistd.h>

#include <optional>
#include <vector>

#include "X11TestClient.h" // after every Qt header

namespace {

using ToolRun::xdotool;

// Processes of our account running exactly this file.
std::vector<pid_t> running(const QString &path)
{
    ProcessTable table;
    std::vector<pid_t> pids;
    const QString wanted = QFileInfo(path).canonicalFilePath();
    for (const ProcessTable::Process &process : table.find(QFileInfo(path).fileName())) {
        if (QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(process.pid)) == wanted)
            pids.push_back(process.pid);
    }
    return pids;
}

// The unit's start as the log tells it: the watchdog covered the screen before it loaded Qt,
// held keyboard and pointer (at once, or once the lock killed a moment ago had let go), and
// handed both to the client's lock window.
bool coveredFromTheStart(const QString &log)
{
    return log.contains(QStringLiteral("tollvane.watchdog: Screen covered before start-up"))
        && log.contains(QRegularExpression(QStringLiteral("handed to the lock client [0-9.]+ ms after start-up")));
}

bool isGone(pid_t pid)
{
    char state = 0;
    unsigned long long startTime = 0;
    return !ProcessTable::readStatus(pid, &state, &startTime) || state == 'Z';
}

class Onlooker : public X11TestClient
{
public:
    struct Seen
    {
        Window window = 0;
        unsigned long pid = 0;
    };

    // Viewable windows of class tollvane that cover the whole screen: lock windows and covers.
    std::vector<Seen> coveringWindows()
    {
        X11ErrorTrap trap(display()); // windows come and go while we look
        std::vector<Seen> found;
        collect(found);
        trap.sync();
        return found;
    }

    // The full-screen window of this process (a lock window or a cover), or 0.
    Window lockWindowOf(pid_t pid)
    {
        for (const Seen &seen : coveringWindows()) {
            if (seen.pid == static_cast<unsigned long>(pid))
                return seen.window;
        }
        return 0;
    }

    bool exists(Window window)
    {
        X11ErrorTrap trap(display());
        XWindowAttributes attributes;
        const bool ok = XGetWindowAttributes(display(), window, &attributes);
        trap.sync();
        return ok;
    }

    std::vector<long> rootProperty(const char *name)
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        std::vector<long> values;
        if (XGetWindowProperty(display(), root(), atom(name), 0, 16, False, AnyPropertyType, &type,
                               &format, &count, &after, &data)
                    == Success
            && data && format == 32) {
            const auto *items = reinterpret_cast<const long *>(data);
            values.assign(items, items + count);
        }
        if (data)
            XFree(data);
        return values;
    }

private:
    // The root's children (the cover is one) and the window manager's clients (a lock window
    // sits inside a frame): every place a covering window of ours can be.
    std::vector<Window> candidates()
    {
        std::vector<Window> windows;
        Window rootReturn = 0, parent = 0;
        Window *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display(), root(), &rootReturn, &parent, &children, &count)) {
            windows.assign(children, children + count);
            XFree(children);
        }
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(display(), root(), atom("_NET_CLIENT_LIST"), 0, 1024, False,
                               XA_WINDOW, &type, &format, &items, &after, &data)
                    == Success
            && data) {
            const auto *clients = reinterpret_cast<const unsigned long *>(data);
            windows.insert(windows.end(), clients, clients + items);
        }
        if (data)
            XFree(data);
        return windows;
    }

    void collect(std::vector<Seen> &found)
    {
        for (Window window : candidates()) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(display(), window, &attributes)
                || attributes.map_state != IsViewable
                || attributes.width < DisplayWidth(display(), 0)
                || attributes.height < DisplayHeight(display(), 0))
                continue;
            XClassHint hint {};
            if (!XGetClassHint(display(), window, &hint))
                continue;
            const bool ours = hint.res_class && qstrcmp(hint.res_class, "tollvane") == 0;
            XFree(hint.res_name);
            XFree(hint.res_class);
            if (ours)
                found.push_back({window, pidOf(window)});
        }
    }

    unsigned long pidOf(Window window)
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        unsigned long pid = 0;
        if (XGetWindowProperty(display(), window, atom("_NET_WM_PID"), 0, 1, False, XA_CARDINAL,
                               &type, &format, &count, &after, &data)
                    == Success
            && data && count == 1)
            pid = *reinterpret_cast<unsigned long *>(data);
        if (data)
            XFree(data);
        return pid;
    }
};

} // namespace

class tst_WatchdogE2E : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void killedClientUncoversNothing();
    void coverHoldsUntilALockWindowAsks();
    void clientStoppedDuringASessionIsReplaced();
    void asTheUnitRunsThem_data();
    void asTheUnitRunsThem();

private:
    // Every client and watchdog of the folder signalled at once, as systemd stops a unit;
    // true once all have ended.
    bool stopAll(int signal);
    // watchdog.exe as the unit's main process (ExecStart), the client started by it.
    void startUnit();
    // Waits until the one client of the folder holds its lock with the watchdog's cover
    // beneath; returns its pid (0 on time-out).
    pid_t lockedClient();
    QString log() const;
    QString failure() const; // what lockedClient() last missed

    QString m_why;
    QTemporaryDir m_folder;
    QString m_client;
    QString m_watchdog;
    QProcess m_first;
    QProcess m_unit; // the unit's main process
    Onlooker m_x;
};

void tst_WatchdogE2E::initTestCase()
{
    TOLLVANE_REQUIRE_OWN_DISPLAY();
    QVERIFY(m_x.display());
    m_client = m_folder.filePath(QStringLiteral("tollvane"));
    m_watchdog = m_folder.filePath(QStringLiteral("watchdog.exe"));
    for (const QString &program : {QStringLiteral("tollvane"), QStringLiteral("watchdog.exe")}) {
        const QString copied = ProgramCopy::into(m_folder.path(), program);
        QVERIFY2(copied.isEmpty(), qPrintable(copied));
    }

    PrivateDb::sql(QStringLiteral("DELETE FROM xrhstes WHERE ena = 'wd_user'"));
    PrivateDb::sql(QStringLiteral(
            "INSERT INTO xrhstes (ena, dyo, tria) VALUES ('wd_user', 'wd pass', 3600)"));
    IniFile settings(m_folder.filePath(QStringLiteral("tollvane.ini")));
    QVERIFY(Settings::write(settings, Settings::ServerName, QStringLiteral("127.0.0.1")));
    QVERIFY(Settings::write(settings, Settings::ServerPort, PrivateDb::port()));

    // Every process of the folder writes here: the clients and the watchdog between them.
    m_first.setStandardErrorFile(m_folder.filePath(QStringLiteral("log")));
    m_first.start(m_client, {});
    QVERIFY(m_first.waitForStarted());
    const pid_t first = pid_t(m_first.processId());
    QVERIFY2(first && lockedClient() == first, qPrintable(failure()));
}

bool tst_WatchdogE2E::stopAll(int signal)
{
    // As the service manager does with the unit's group: a watchdog the client starts while
    // the signals go out gets one too.
    std::set<pid_t> signalled;
    return QTest::qWaitFor([this, signal, &signalled] {
        bool none = true;
        for (const QString &path : {m_client, m_watchdog}) {
            for (pid_t pid : running(path)) {
                none = false;
                if (signalled.insert(pid).second)
                    ::kill(pid, signal);
            }
        }
        return none;
    }, 10000);
}

void tst_WatchdogE2E::cleanupTestCase()
{
    // Both together, as a service stop does: a client signalled alone leaves the lock to its
    // watchdog, and a watchdog ended alone is started again. Nothing of ours may outlive the test.
    if (!stopAll(SIGTERM)) {
        qWarning() << "the client or its watchdog did not end on SIGTERM";
        for (int round = 0; round < 50 && !stopAll(SIGKILL); ++round) {
        }
    }
    m_first.waitForFinished(1000);
    m_unit.waitForFinished(1000);
    PrivateDb::sql(QStringLiteral("DELETE FROM xrhstes WHERE ena = 'wd_user'"));
}

void tst_WatchdogE2E::cleanup()
{
    if (QTest::currentTestFailed())
        qInfo().noquote() << "The folder's log:\n" << log();
}

QString tst_WatchdogE2E::log() const
{
    QFile file(m_folder.filePath(QStringLiteral("log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

pid_t tst_WatchdogE2E::lockedClient()
{
    pid_t client = 0;
    const bool locked = QTest::qWaitFor(
            [&] {
                const std::vector<pid_t> clients = running(m_client);
                const std::vector<pid_t> watchdogs = running(m_watchdog);
                if (clients.size() != 1 || watchdogs.size() != 1) {
                    m_why = QStringLiteral("%1 client(s), %2 watchdog(s)")
                                    .arg(clients.size())
                                    .arg(watchdogs.size());
                    return false;
                }
                client = clients.front();
                const std::vector<long> lock = m_x.rootProperty("_TOLLVANE_LOCK");
                if (lock.size() != 3 || lock[1] != 1 || lock[2] != client) {
                    m_why = QStringLiteral("no lock announced by %1").arg(client);
                    return false;
                }
                // The lock window and, just beneath it, the cover of the watchdog.
                // (The client's own cover from before its start-up is gone by then.)
                const Window lockWindow = m_x.lockWindowOf(client);
                const Window cover = m_x.lockWindowOf(watchdogs.front());
                if (lockWindow != Window(lock[0]) || !cover || !m_x.isAbove(lockWindow, cover)) {
                    m_why = QStringLiteral("lock window %1, cover %2 not beneath it")
                                    .arg(lockWindow)
                                    .arg(cover);
                    return false;
                }
                m_why = QStringLiteral("the watchdog still holds keyboard and pointer");
                return m_x.rootProperty("_TOLLVANE_COVER").empty();
            },
            15000);
    return locked ? client : 0;
}

QString tst_WatchdogE2E::failure() const
{
    return m_why;
}

void tst_WatchdogE2E::killedClientUncoversNothing()
{
    const pid_t old = lockedClient();
    QVERIFY2(old, qPrintable(failure()));
    const Window oldLock = m_x.lockWindowOf(old);
    QVERIFY(oldLock);
    QCOMPARE(m_x.tryGrabKeyboard(), AlreadyGrabbed);

    ::kill(old, SIGKILL);
    // Looked at over and over until the new client holds its lock: once the old lock window is
    // gone, a full-screen window of ours must stand in every look.
    int looks = 0;
    int uncovered = 0;
    bool keyboardHeldMeanwhile = false;
    bool oldGone = false; // latched: the next client's window may get the same id
    pid_t next = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 15000) {
        oldGone = oldGone || !m_x.exists(oldLock);
        if (oldGone) {
            ++looks;
            const std::vector<Onlooker::Seen> covering = m_x.coveringWindows();
            uncovered += covering.empty();
            if (!next && m_x.tryGrabKeyboard() == AlreadyGrabbed)
                keyboardHeldMeanwhile = true;
            for (pid_t pid : running(m_client)) {
                if (pid != old && m_x.lockWindowOf(pid))
                    next = pid;
            }
            if (next)
                break;
        }
        QCoreApplication::processEvents();
    }
    qInfo() << looks << "looks between the old lock window's end and the new one";
    QVERIFY2(next, qPrintable(failure()));
    QCOMPARE(uncovered, 0);
    QVERIFY(keyboardHeldMeanwhile);
    QVERIFY(isGone(old));
    // The new client takes over everything, the cover goes back beneath it.
    QCOMPARE(lockedClient(), next);
    QCOMPARE(m_x.tryGrabKeyboard(), AlreadyGrabbed);
    QCOMPARE(m_x.tryGrabPointer(), AlreadyGrabbed);
    QVERIFY(log().contains(QStringLiteral("Screen covered, keyboard and pointer held")));
}

void tst_WatchdogE2E::coverHoldsUntilALockWindowAsks()
{
    const pid_t old = lockedClient();
    QVERIFY2(old, qPrintable(failure()));
    // The next start finds a program that never locks in the client's place.
    const QString real = m_client + QStringLiteral(".real");
    QVERIFY(QFile::rename(m_client, real));
    auto restore = qScopeGuard([&] {
        QFile::remove(m_client);
        QFile::rename(real, m_client);
    });
    {
        QFile stand(m_client);
        QVERIFY(stand.open(QIODevice::WriteOnly));
        stand.write("#!/bin/sh\nexec sleep 600\n");
    }
    QVERIFY(QFile::setPermissions(m_client, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                          | QFileDevice::ExeOwner));
    const qsizetype logBefore = log().size();

    ::kill(old, SIGKILL);
    pid_t stand = 0;
    const QRegularExpression started(QStringLiteral("started it again, pid (\\d+)"));
    QTRY_VERIFY_WITH_TIMEOUT(
            (stand = started.match(log().mid(logBefore)).captured(1).toInt()) > 0, 5000);
    auto endStand = qScopeGuard([stand] { ::kill(stand, SIGKILL); });
    // The watchdog's cover stays on top with keyboard and pointer, however long it takes.
    QTRY_VERIFY(isGone(old) && !m_x.coveringWindows().empty()
                && m_x.tryGrabKeyboard() == AlreadyGrabbed);
    QTest::qWait(500);
    QVERIFY(!m_x.rootProperty("_TOLLVANE_COVER").empty());
    QCOMPARE(m_x.tryGrabKeyboard(), AlreadyGrabbed);
    QCOMPARE(m_x.tryGrabPointer(), AlreadyGrabbed);
    const std::vector<Onlooker::Seen> covering = m_x.coveringWindows();
    QCOMPARE(covering.size(), size_t(1));
    QCOMPARE(covering.front().pid, static_cast<unsigned long>(running(m_watchdog).front()));

    // The real client back in place; the next start locks and gets keyboard and pointer.
    restore.dismiss();
    QVERIFY(QFile::remove(m_client));
    QVERIFY(QFile::rename(real, m_client));
    ::kill(stand, SIGKILL);
    endStand.dismiss();
    const pid_t next = lockedClient();
    QVERIFY2(next && next != old, qPrintable(failure()));
    QVERIFY(log().mid(logBefore).contains(QStringLiteral("handed to the lock client")));
}

void tst_WatchdogE2E::clientStoppedDuringASessionIsReplaced()
{
    const pid_t old = lockedClient();
    QVERIFY2(old, qPrintable(failure()));
    const Window oldLock = m_x.lockWindowOf(old);
    // Typed once the window manager has given the lock window the focus, as a person would.
    const auto focused = [this, oldLock] {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(m_x.display(), &focus, &revert);
        return focus == oldLock;
    };
    QTRY_VERIFY_WITH_TIMEOUT(focused(), 5000);
    QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
                     QStringLiteral("wd_user")}));
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
    QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
                     QStringLiteral("wd pass")}));
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("space")}));
    // A session: the lock window and the cover are gone, the lock withdrawn.
    QTRY_VERIFY_WITH_TIMEOUT(m_x.coveringWindows().empty(), 10000);
    QVERIFY(m_x.rootProperty("_TOLLVANE_LOCK").empty());
    QVERIFY(m_x.exists(oldLock));

    ::kill(old, SIGSTOP);
    auto resume = qScopeGuard([old] { ::kill(old, SIGCONT); });
    // Killed after a second or so; the next client locks.
    QTRY_VERIFY_WITH_TIMEOUT(isGone(old), 15000);
    const pid_t next = lockedClient();
    QVERIFY2(next && next != old, qPrintable(failure()));
    QVERIFY(log().contains(QStringLiteral("pid %1 is stopped for more than").arg(old)));
}

void tst_WatchdogE2E::startUnit()
{
    if (m_unit.state() == QProcess::Running)
        return;
    QVERIFY2(stopAll(SIGTERM), "the client or its watchdog did not end on SIGTERM");
    m_unit.setStandardErrorFile(m_folder.filePath(QStringLiteral("log")), QIODevice::Append);
    m_unit.start(m_watchdog, {QStringLiteral("--cover-at-start")});
    QVERIFY(m_unit.waitForStarted());
}

void tst_WatchdogE2E::asTheUnitRunsThem_data()
{
    QTest::addColumn<bool>("killClient");
    QTest::addColumn<bool>("killWatchdog");

    QTest::newRow("client killed") << true << false;
    QTest::newRow("watchdog killed") << false << true;
    QTest::newRow("both killed") << true << true;
}

// The unit's sequence (Restart=always on watchdog.exe, its main process; the rest of the unit
// ended with SIGTERM when the main process has ended; RestartSec=0), played against the
// programs: each crash ends with one watchdog, the unit's, and one client that holds the lock.
void tst_WatchdogE2E::asTheUnitRunsThem()
{
    QFETCH(bool, killClient);
    QFETCH(bool, killWatchdog);

    const bool freshStart = m_unit.state() != QProcess::Running;
    qsizetype logBefore = log().size();
    startUnit();
    const pid_t client = lockedClient();
    QVERIFY2(client, qPrintable(failure()));
    if (freshStart)
        QVERIFY2(coveredFromTheStart(log().mid(logBefore)), qPrintable(log().mid(logBefore)));
    const pid_t main = pid_t(m_unit.processId());
    QCOMPARE(running(m_watchdog), std::vector<pid_t> {main});

    if (killClient) {
        ::kill(client, SIGKILL);
        // Gone before the next client is looked for: the killed one still holds the lock for
        // a moment.
        QTRY_VERIFY(isGone(client));
    }
    if (killWatchdog)
        ::kill(main, SIGKILL);
    if (killWatchdog) {
        // systemd: the main process has ended, so the unit stops (SIGTERM to what is left, the
        // client and any watchdog it started meanwhile) and starts again.
        QVERIFY(m_unit.waitForFinished(5000));
        QVERIFY2(stopAll(SIGTERM), "the rest of the unit did not end on SIGTERM");
        logBefore = log().size();
        m_unit.start(m_watchdog, {QStringLiteral("--cover-at-start")});
        QVERIFY(m_unit.waitForStarted());
    }

    const pid_t next = lockedClient();
    QVERIFY2(next, qPrintable(failure()));
    // A crashed client is the watchdog's alone: the unit's main process went on throughout.
    if (!killWatchdog)
        QCOMPARE(pid_t(m_unit.processId()), main);
    if (killWatchdog)
        QVERIFY2(coveredFromTheStart(log().mid(logBefore)), qPrintable(log().mid(logBefore)));
    QVERIFY(isGone(client));
    QVERIFY(next != client);
    QCOMPARE(running(m_watchdog), std::vector<pid_t> {pid_t(m_unit.processId())});
    QCOMPARE(m_x.tryGrabKeyboard(), AlreadyGrabbed);
}

QTEST_MAIN(tst_WatchdogE2E)
#include "tst_watchdog_e2e.moc"
