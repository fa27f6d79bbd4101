// The X clients a session leaves behind, under Xvfb with openbox: what connected during the
// session is asked to close and then ended; what was there at login, the window manager,
// panels, desktops and our own programs stay. The probes are this executable run with
// --probe: bare XCB clients, one of them the reason for all this (it reads every key typed
// anywhere through XInput2 raw events, and holds no resource KillClient could name).
#include "ProgramCopy.h"
#include "OwnDisplay.h"
#include "TrySeen.h"
#include "ClientWindows.h"
#include "KeyReaderProbe.h"
#include "LockWindowFixture.h"
#include "MemoryAccountStore.h"
#include "PrivateDb.h"
#include "ProcessStacks.h"
#include "SessionPrograms.h"
#include "ToolRun.h"

#include "accounts/Session.h"
#include "platform/process/ProcessTable.h"
#include "platform/process/SessionProcesses.h"
#include "platform/x11/SnapshotFile.h"
#include "platform/x11/X11ClientScan.h"
#include "platform/x11/X11SessionClients.h"
#include "sessiontimer/CountdownWindow.h"
#include "settings/SettingsKeys.h"

#include <QApplication>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include <xcb/xcb.h>

#include "X11TestClient.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kLongGrace = 60s; // never runs out in a test: endRemaining() is called instead

using KeyReaderProbe::internAtom;
using namespace SessionPrograms;

// --- the test's side ------------------------------------------------------------------------

enum class End { Stays, ClosesWhenAsked, Disconnected, ProcessKilled };

struct Probe
{
    QProcess process;
    quint32 base = 0;

    // Starts a probe (or another program) and waits until it is connected.
    bool start(const QString &program, const QStringList &arguments,
               const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
    {
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
        return process.waitForStarted(5000);
    }
    bool startProbe(const char *mode,
                    const QProcessEnvironment &environment
                    = QProcessEnvironment::systemEnvironment())
    {
        if (!start(QCoreApplication::applicationFilePath(),
                   {QStringLiteral("--probe"), QString::fromLatin1(mode)}, environment))
            return false;
        while (!process.canReadLine()) {
            if (!process.waitForReadyRead(5000))
                return false;
        }
        const QByteArray line = process.readLine().trimmed();
        bool ok = false;
        base = line.startsWith("ready ") ? line.mid(6).toUInt(&ok, 16) : 0;
        return ok;
    }
    bool running() const { return process.state() == QProcess::Running; }
    ~Probe()
    {
        if (running()) {
            process.kill();
            process.waitForFinished(3000);
        }
    }
};

// Starts xmessage (a real Xt program that closes when asked) and waits for its window.
bool startMessage(Probe &probe, const QString &text,
                  const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    if (!probe.start(QStringLiteral("xmessage"), {QStringLiteral("-name"), text, text},
                     environment))
        return false;
    for (int i = 0; i < 100; ++i) {
        QProcess search;
        search.setProcessEnvironment(environment);
        search.start(QStringLiteral("xdotool"),
                     {QStringLiteral("search"), QStringLiteral("--classname"), text});
        search.waitForFinished(3000);
        if (!search.readAllStandardOutput().trimmed().isEmpty())
            return true;
        QTest::qWait(50);
    }
    return false;
}

struct XcbConnection
{
    explicit XcbConnection(const QByteArray &display = {})
        : connection(xcb_connect(display.isEmpty() ? nullptr : display.constData(), nullptr))
    {
    }
    ~XcbConnection() { xcb_disconnect(connection); }
    XcbConnection(const XcbConnection &) = delete;
    XcbConnection &operator=(const XcbConnection &) = delete;

    // A round trip; false once the server has closed the connection.
    bool alive() const
    {
        xcb_get_input_focus_reply_t *reply
                = xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
        const bool answered = reply != nullptr;
        std::free(reply);
        return answered && !xcb_connection_has_error(connection);
    }
    quint32 base() const { return xcb_get_setup(connection)->resource_id_base; }
    bool connectedNow(quint32 clientBase) const
    {
        const QList<X11ClientScan::Client> clients = X11ClientScan::clients(connection);
        return std::any_of(clients.cbegin(), clients.cend(),
                           [clientBase](const X11ClientScan::Client &client) {
                               return client.base == clientBase;
                           });
    }

    xcb_connection_t *connection;
};

QString endName(End end)
{
    switch (end) {
    case End::Stays:
        return QStringLiteral("stays");
    case End::ClosesWhenAsked:
        return QStringLiteral("closes when asked");
    case End::Disconnected:
        return QStringLiteral("disconnected by the server");
    case End::ProcessKilled:
        return QStringLiteral("process killed");
    }
    return {};
}

// How the probe ended, or Stays while it runs.
End endOf(const Probe &probe)
{
    if (probe.running())
        return End::Stays;
    if (probe.process.exitStatus() == QProcess::CrashExit)
        return End::ProcessKilled;
    return probe.process.exitCode() == 3 ? End::Disconnected : End::ClosesWhenAsked;
}

// An X server of the test's own, on which it starts the window manager itself.
struct PrivateServer
{
    QProcess server;
    QByteArray display;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();

    bool start()
    {
        server.start(QStringLiteral("Xvfb"),
                     {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                      QStringLiteral("0"), QStringLiteral("640x480x24"),
                      QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!server.waitForStarted(5000))
            return false;
        while (!server.canReadLine()) {
            if (!server.waitForReadyRead(10000))
                return false;
        }
        display = ':' + server.readLine().trimmed();
        environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
        return true;
    }
    ~PrivateServer()
    {
        if (server.state() != QProcess::NotRunning) {
            server.terminate();
            server.waitForFinished(3000);
        }
    }
};

} // namespace

Q_DECLARE_METATYPE(End)

class tst_SessionClients : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void endsWhatTheSessionStarted_data();
    void endsWhatTheSessionStarted();
    void windowManagerOfTheSessionEnds_data();
    void windowManagerOfTheSessionEnds();
    void endsTheSessionsProcesses_data();
    void endsTheSessionsProcesses();
    void ourOwnConnectionsStay();
    void slotOfALoginClientTakenByANewOneIsNew();
    void newBareConnectionOfALoginProgramStays();
    void programEndsDuringASession_data();
    void programEndsDuringASession();
    void leftoversOfAClientThatDiedMidSession_data();
    void leftoversOfAClientThatDiedMidSession();
    void processesOfAClientThatDiedMidSession();
    void lockWindowEndsThemWithTheSession_data();
    void lockWindowEndsThemWithTheSession();
    void realClientEndsThemWithTheSession_data();
    void realClientEndsThemWithTheSession();
};

void tst_SessionClients::initTestCase()
{
    TOLLVANE_REQUIRE_OWN_DISPLAY();
    XcbConnection probe;
    QVERIFY(probe.alive());
    QVERIFY2(X11ClientScan::haveResourceExtension(probe.connection),
             "the X server has no X-Resource 1.2");
}

void tst_SessionClients::endsWhatTheSessionStarted_data()
{
    QTest::addColumn<QString>("program"); // a probe mode, or "xmessage"
    QTest::addColumn<bool>("atLogin"); // connected before the snapshot
    QTest::addColumn<End>("end");
    QTest::addColumn<bool>("graced"); // asked to close, ended after the grace

    QTest::newRow("raw key reader connected before the snapshot")
            << "rawkeys-window" << true << End::Stays << false;
    QTest::newRow("xmessage of the session")
            << "xmessage" << false << End::ClosesWhenAsked << true;
    QTest::newRow("raw key reader that ignores the close request")
            << "rawkeys-window" << false << End::Disconnected << true;
    QTest::newRow("raw key reader with no window and no resource")
            << "rawkeys" << false << End::ProcessKilled << false;
    // Window types say nothing about who a client is.
    QTest::newRow("reader with a dock window") << "dock" << false << End::Disconnected << false;
    QTest::newRow("reader with a desktop window")
            << "desktop" << false << End::Disconnected << false;
}

void tst_SessionClients::endsWhatTheSessionStarted()
{
    QFETCH(QString, program);
    QFETCH(bool, atLogin);
    QFETCH(End, end);
    QFETCH(bool, graced);

    X11SessionClients clients(kLongGrace);
    Probe probe;
    auto startIt = [&] {
        return program == QLatin1String("xmessage")
                ? startMessage(probe, QStringLiteral("tvsession"))
                : probe.startProbe(qPrintable(program));
    };
    if (atLogin)
        QVERIFY(startIt());
    clients.snapshot();
    if (!atLogin)
        QVERIFY(startIt());

    clients.endNewClients();
    QCOMPARE(clients.graceRunning(), graced);
    QCOMPARE(clients.ending(), graced);
    if (end == End::ClosesWhenAsked) {
        // Within the grace, by itself.
        QTRY_VERIFY_WITH_TIMEOUT(!probe.running(), 5000);
        QVERIFY(clients.graceRunning());
    } else if (end != End::Stays && !graced) {
        // No grace for a client with no window to close.
        QTRY_VERIFY_WITH_TIMEOUT(!probe.running(), 5000);
    }
    clients.endRemaining();
    if (end != End::Stays)
        QTRY_VERIFY_WITH_TIMEOUT(!probe.running(), 5000);
    else
        QTest::qWait(300); // a kill would have reached it by now
    QCOMPARE(endName(endOf(probe)), endName(end));
    QVERIFY(!clients.graceRunning());
}

// Neither the WM_S0 selection nor a window manager's role keeps a client that connected
// during the session.
void tst_SessionClients::windowManagerOfTheSessionEnds_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("openbox started during the session") << "openbox";
    QTest::newRow("reader that takes WM_S0") << "wm";
}

void tst_SessionClients::windowManagerOfTheSessionEnds()
{
    QFETCH(QString, program);
    PrivateServer server;
    if (!server.start())
        QSKIP("Xvfb could not be started");
    X11SessionClients clients(kLongGrace, server.display);
    clients.snapshot();

    Probe manager;
    if (program == QLatin1String("openbox"))
        QVERIFY(manager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")},
                              server.environment));
    else
        QVERIFY(manager.startProbe("wm", server.environment));
    XcbConnection look(server.display);
    const xcb_atom_t wmS0 = internAtom(look.connection, "WM_S0");
    QTRY_VERIFY_WITH_TIMEOUT(X11ClientScan::selectionOwner(look.connection, wmS0) != XCB_WINDOW_NONE,
                             10000);
    Probe reader;
    QVERIFY(reader.startProbe("rawkeys-window", server.environment));

    clients.endNewClients();
    QTRY_VERIFY_WITH_TIMEOUT(!manager.running(), 5000);
    clients.endRemaining();
    QTRY_VERIFY_WITH_TIMEOUT(!reader.running(), 5000);
    QCOMPARE(endName(endOf(reader)), endName(End::Disconnected));
    QCOMPARE(X11ClientScan::selectionOwner(look.connection, wmS0), xcb_window_t(XCB_WINDOW_NONE));
}

void tst_SessionClients::endsTheSessionsProcesses_data()
{
    // A command for sh, run as the session's account; it prints "ready" once set up. $PROBE
    // is this test's executable, $DECOY a copy of it named as the lock's companion.
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("when"); // "before" the lock started, in the "session", while "locked"
    QTest::addColumn<bool>("oneAccount"); // the lock runs as the session's account
    QTest::addColumn<bool>("stays");

    const QString reader = QStringLiteral("exec \"$PROBE\" --probe rawkeys");
    QTest::newRow("key reader with no window, left running")
            << reader << "session" << false << false;
    QTest::newRow("sleep, then exec a key reader")
            << "echo ready; sleep 20; exec \"$PROBE\" --probe rawkeys" << "session" << false
            << false;
    QTest::newRow("orphan that sleeps, then execs a key reader")
            << "(sleep 20; exec \"$PROBE\" --probe rawkeys) & echo ready" << "session" << false
            << false;
    QTest::newRow("key reader with a dock window")
            << "exec \"$PROBE\" --probe dock" << "session" << false << false;
    QTest::newRow("key reader started while the lock stands")
            << reader << "locked" << false << false;
    QTest::newRow("program that ran before the lock started")
            << reader << "before" << false << true;
    QTest::newRow("respawn loop (one account)")
            << "while :; do \"$PROBE\" --probe rawkeys; done" << "session" << true << false;
    QTest::newRow("key reader that forks after connecting (one account)")
            << "\"$PROBE\" --probe rawkeys-fork && sleep 20" << "session" << true << false;
    QTest::newRow("key reader in a copy of CloseAllWindows.exe (one account)")
            << "exec \"$DECOY\" --probe rawkeys-window" << "session" << true << false;
    QTest::newRow("respawn loop started while the lock stands (one account)")
            << "while :; do \"$PROBE\" --probe rawkeys; done" << "locked" << true << false;
}

// The end of a session at the process level: every process of the session's account that
// was not there when the lock started is killed before endNewClients() returns, and while the
// lock stands within a watch period.
void tst_SessionClients::endsTheSessionsProcesses()
{
    QFETCH(QString, command);
    QFETCH(QString, when);
    QFETCH(bool, oneAccount);
    QFETCH(bool, stays);

    const std::optional<uid_t> sessionAccount = SessionPrograms::sessionAccount(oneAccount);
    if (!sessionAccount)
        return;
    const uid_t account = *sessionAccount;

    // Programs the session's account may run.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(::chmod(QFile::encodeName(folder.path()).constData(), 0755) == 0);
    const QString probe = folder.filePath(QStringLiteral("probe"));
    const QString decoy = folder.filePath(QStringLiteral("CloseAllWindows.exe"));
    for (const QString &copy : {probe, decoy}) {
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
        QVERIFY(QFile::setPermissions(copy, QFile::permissions(copy) | QFileDevice::ExeOther
                                                    | QFileDevice::ReadOther));
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PROBE"), probe);
    environment.insert(QStringLiteral("DECOY"), decoy);

    AccountShell program;
    if (when == QLatin1String("before")) {
        QVERIFY(program.start(account, command, environment));
        QVERIFY(program.waitReady());
    }
    const std::set<ProcessKey> atStart = liveProcessesOf(account);
    X11SessionClients clients(kLongGrace);
    clients.endProcessesOf(std::make_unique<SessionProcesses>(account, std::make_shared<ProcessTable>()));
    QCoreApplication::processEvents(); // the lock stands: what runs now is kept
    clients.snapshot();
    if (when == QLatin1String("session")) {
        QVERIFY(program.start(account, command, environment));
        QVERIFY(program.waitReady());
        QVERIFY(!strangers(account, atStart).isEmpty());
    }

    clients.endNewClients();
    if (when == QLatin1String("locked")) {
        QVERIFY(program.start(account, command, environment));
        QTRY_VERIFY_WITH_TIMEOUT(program.process.state() == QProcess::NotRunning, 1500);
    }
    // Killed ones may linger as zombies a moment, until their parents reap them.
    QString left;
    if (stays) {
        QTest::qWait(2 * int(X11SessionClients::WatchPeriod.count()));
        QCOMPARE(program.process.state(), QProcess::Running);
    } else {
        QTRY_VERIFY2_WITH_TIMEOUT((left = strangers(account, atStart)).isEmpty(), qPrintable(left), 1000);
        QTRY_COMPARE(program.process.state(), QProcess::NotRunning);
    }
}

void tst_SessionClients::ourOwnConnectionsStay()
{
    X11SessionClients clients(kLongGrace);
    clients.snapshot();
    XcbConnection ours; // as the lock client's or its screen hold's would be
    // A resource, so that KillClient could end it if it were taken for someone else's.
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(ours.connection)).data;
    xcb_create_window(ours.connection, XCB_COPY_FROM_PARENT, xcb_generate_id(ours.connection),
                      screen->root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    QVERIFY(ours.alive());
    Probe reader; // and one that is not ours, so that the ending does run
    QVERIFY(reader.startProbe("rawkeys"));
    clients.endNewClients();
    clients.endRemaining();
    QTRY_VERIFY_WITH_TIMEOUT(!reader.running(), 5000);
    QVERIFY(ours.alive());
}

// The server gives a new client the lowest free slot, and with it the resource-id base of a
// client that has gone: the pid tells the two apart.
void tst_SessionClients::slotOfALoginClientTakenByANewOneIsNew()
{
    X11SessionClients clients(kLongGrace);
    XcbConnection look; // before the slot is freed, so that it does not take it
    auto atLogin = std::make_unique<Probe>();
    QVERIFY(atLogin->startProbe("rawkeys-window"));
    const quint32 slot = atLogin->base;
    clients.snapshot();
    atLogin.reset(); // killed: its slot is free
    QTRY_VERIFY(!look.connectedNow(slot));

    // Fill every lower free slot with connections of our own until the next one is the slot.
    std::list<XcbConnection> fillers;
    for (int i = 0; i < 500; ++i) {
        fillers.emplace_back();
        if (fillers.back().base() == slot)
            break;
    }
    QCOMPARE(fillers.back().base(), slot);
    fillers.pop_back();
    QTRY_VERIFY(!look.connectedNow(slot));
    Probe successor;
    QVERIFY(successor.startProbe("rawkeys-window"));
    QCOMPARE(successor.base, slot);

    clients.endNewClients();
    clients.endRemaining();
    QTRY_VERIFY_WITH_TIMEOUT(!successor.running(), 5000);
    QCOMPARE(endName(endOf(successor)), endName(End::Disconnected));
}

// A program that was there at login opens a connection during the session that holds nothing
// KillClient could name: ending its process would end the login program too, so it stays (and
// the log says so).
void tst_SessionClients::newBareConnectionOfALoginProgramStays()
{
    X11SessionClients clients(kLongGrace);
    Probe program;
    QVERIFY(program.startProbe("rawkeys-later"));
    clients.snapshot();
    program.process.write("\n");
    QTRY_VERIFY(program.process.canReadLine());
    const QByteArray line = program.process.readLine().trimmed();
    QVERIFY2(line.startsWith("second 0x"), line.constData());
    const quint32 second = line.mid(7).toUInt(nullptr, 16);

    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("also owns clients that stay")));
    clients.endNewClients();
    clients.endRemaining();
    QTest::qWait(300);
    QCOMPARE(endName(endOf(program)), endName(End::Stays));
    XcbConnection look;
    QVERIFY(look.connectedNow(second));
}

void tst_SessionClients::programEndsDuringASession_data()
{
    QTest::addColumn<bool>("sessionEnded"); // and the grace runs
    QTest::newRow("during the session") << false;
    QTest::newRow("during the grace") << true;
}

void tst_SessionClients::programEndsDuringASession()
{
    QFETCH(bool, sessionEnded);

    Probe reader;
    {
        X11SessionClients clients(kLongGrace);
        clients.snapshot();
        QVERIFY(reader.startProbe("rawkeys-window"));
        if (sessionEnded) {
            clients.endNewClients();
            QVERIFY(clients.graceRunning());
        }
    }
    QTRY_VERIFY_WITH_TIMEOUT(!reader.running(), 5000);
    QCOMPARE(endName(endOf(reader)), endName(End::Disconnected));
}

void tst_SessionClients::leftoversOfAClientThatDiedMidSession_data()
{
    QTest::addColumn<QString>("file"); // what became of the kept snapshot
    QTest::addColumn<End>("end");
    QTest::addColumn<QString>("warning"); // empty: none
    QTest::addColumn<bool>("fileLeft");

    QTest::newRow("as kept") << "as kept" << End::Disconnected
                             << "ended during a session; ending the programs" << false;
    QTest::newRow("of another X server") << "other server" << End::Stays << "" << false;
    QTest::newRow("writable by others")
            << "writable" << End::Stays << "not a file of this account that only it may write"
            << true;
    QTest::newRow("a link to the list") << "link" << End::Stays << "a link, not a file" << true;
}

// The lock client dies during a session and the companion starts the next one: the session's
// programs are still ended, from the snapshot kept on disk, if that file can be believed.
void tst_SessionClients::leftoversOfAClientThatDiedMidSession()
{
    QFETCH(QString, file);
    QFETCH(End, end);
    QFETCH(QString, warning);
    QFETCH(bool, fileLeft);

    QTemporaryDir folder;
    const QString kept = folder.filePath(QStringLiteral("clients"));
    // What the client that died had kept at login.
    XcbConnection look;
    SnapshotFile::Snapshot atLogin;
    for (const X11ClientScan::Client &client : X11ClientScan::clients(look.connection)) {
        atLogin.clients.insert(client.base, client.pid);
        if (client.isServer())
            atLogin.serverPid = client.pid;
    }
    QVERIFY(atLogin.serverPid > 0);
    QVERIFY(SnapshotFile::write(kept, atLogin));
    Probe reader; // started in the session
    QVERIFY(reader.startProbe("rawkeys-window"));

    QString path = kept;
    if (file == QLatin1String("other server")) {
        QFile list(kept);
        QVERIFY(list.open(QIODevice::ReadOnly));
        QList<QByteArray> lines = list.readAll().split('\n');
        list.close();
        QVERIFY(lines.value(1).startsWith("server "));
        lines[1] = "server " + QByteArray::number(lines.at(1).mid(7).toLongLong() + 1);
        QVERIFY(list.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(list.write(lines.join('\n')) > 0);
    } else if (file == QLatin1String("writable")) {
        QVERIFY(QFile::setPermissions(kept, QFile::permissions(kept) | QFileDevice::WriteOther));
    } else if (file == QLatin1String("link")) {
        path = folder.filePath(QStringLiteral("link"));
        QVERIFY(QFile::link(kept, path));
    }
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(warning)));

    X11SessionClients next(kLongGrace);
    next.keepSnapshotIn(path);
    if (end == End::Stays) {
        QCoreApplication::processEvents(); // where the leftovers would be ended
        QVERIFY(!next.graceRunning());
        QTest::qWait(300);
    } else {
        QTRY_VERIFY(next.graceRunning());
        next.endRemaining();
        QTRY_VERIFY_WITH_TIMEOUT(!reader.running(), 5000);
    }
    QCOMPARE(endName(endOf(reader)), endName(end));
    QCOMPARE(QFile::exists(path), fileLeft);
}

// The lock client dies during a session and the next one starts: the session's processes are
// killed from what the one that died kept, whether or not they hold an X connection; what it
// kept stays.
void tst_SessionClients::processesOfAClientThatDiedMidSession()
{
    const std::optional<uid_t> sessionAccount = SessionPrograms::sessionAccount(false);
    if (!sessionAccount)
        return;
    const uid_t account = *sessionAccount;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    AccountShell before; // there when the lock that died started
    QVERIFY(before.start(account, QStringLiteral("echo ready; exec sleep 60"), environment));
    QVERIFY(before.waitReady());
    // Kept as the program it will stay: a kept process that execs counts as a new one.
    const QString image = QStringLiteral("/proc/%1/exe").arg(before.process.processId());
    QTRY_COMPARE(QFileInfo(QFile::symLinkTarget(image)).fileName(), QStringLiteral("sleep"));
    const std::set<ProcessKey> atStart = liveProcessesOf(account);

    QTemporaryDir folder;
    const QString kept = folder.filePath(QStringLiteral("clients"));
    // The client that dies: its lock stood, a session began. It is only destroyed once the
    // next one has done its work, as if it had died (a destructor ends the session).
    auto died = std::make_unique<X11SessionClients>(kLongGrace);
    died->keepSnapshotIn(kept);
    died->endProcessesOf(std::make_unique<SessionProcesses>(account, std::make_shared<ProcessTable>()));
    QCoreApplication::processEvents();
    died->snapshot();
    QVERIFY(QFile::exists(kept));
    AccountShell during; // started in the session, no X connection
    QVERIFY(during.start(account, QStringLiteral("echo ready; exec sleep 60"), environment));
    QVERIFY(during.waitReady());
    QVERIFY(!strangers(account, atStart).isEmpty());

    X11SessionClients next(kLongGrace);
    next.keepSnapshotIn(kept);
    next.endProcessesOf(std::make_unique<SessionProcesses>(account, std::make_shared<ProcessTable>()));
    QString left;
    QTRY_VERIFY2_WITH_TIMEOUT((left = strangers(account, atStart)).isEmpty(), qPrintable(left), 2000);
    QTRY_COMPARE(during.process.state(), QProcess::NotRunning);
    QCOMPARE(before.process.state(), QProcess::Running);
}

void tst_SessionClients::lockWindowEndsThemWithTheSession_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<End>("end");

    QTest::newRow("default") << QByteArray() << End::Disconnected;
    QTest::newRow("CloseSessionPrograms=1")
            << QByteArray("[Plhktra]\nCloseSessionPrograms=1\n") << End::Disconnected;
    QTest::newRow("CloseSessionPrograms=0")
            << QByteArray("[Plhktra]\nCloseSessionPrograms=0\n") << End::Stays;
}

// The whole way: a session of the lock window, a program started in it, Exit; the grace runs
// out on the event loop.
void tst_SessionClients::lockWindowEndsThemWithTheSession()
{
    QFETCH(QByteArray, ini);
    QFETCH(End, end);

    constexpr auto grace = 200ms;
    X11SessionClients clients(grace);
    auto accounts = std::make_shared<MemoryAccounts>();
    const qint32 aa = accounts->addAccount(QStringLiteral("ann"), QStringLiteral("pw"), 3600);
    LockWindowFixture lock(ini, MemoryAccountStore::factory(accounts), &clients);
    lock.window.load();
    lock.window.show();
    auto connection = std::make_unique<MemoryAccountStore>(accounts);
    connection->open(ConnectionParts {});
    QPointer<CountdownWindow> form
            = lock.window.startSession(new Session(aa, 3600, std::move(connection)));
    lock.window.hide();

    Probe reader;
    QVERIFY(reader.startProbe("rawkeys-window"));
    Probe message;
    QVERIFY(startMessage(message, QStringLiteral("tvlock")));
    form->onExitClicked();
    QVERIFY(lock.window.isVisible());
    auto *name = lock.window.findChild<QWidget *>(QStringLiteral("userNameField"));
    auto *password = lock.window.findChild<QWidget *>(QStringLiteral("passwordField"));
    QVERIFY(name && password);

    if (end == End::Stays) {
        QVERIFY(!clients.graceRunning());
        QVERIFY(name->isEnabled() && password->isEnabled());
        QTest::qWait(int(grace.count()) * 3);
        QVERIFY(message.running());
    } else {
        // Windows asked to close get their grace; the login takes nothing meanwhile.
        QVERIFY(clients.graceRunning());
        QVERIFY(!name->isEnabled() && !password->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!reader.running() && !message.running(), 5000);
        QTRY_VERIFY(name->isEnabled() && password->isEnabled());
    }
    QCOMPARE(endName(endOf(reader)), endName(end));
}

void tst_SessionClients::realClientEndsThemWithTheSession_data()
{
    QTest::addColumn<bool>("killed"); // instead of Exit: SIGKILL, then started again
    QTest::newRow("Exit") << false;
    QTest::newRow("client killed during the session") << true;
}

// The lock client as installed: log in, start programs, press Exit on the countdown; or kill
// it during the session and start it again, as the companion does.
void tst_SessionClients::realClientEndsThemWithTheSession()
{
    QFETCH(bool, killed);

    QTemporaryDir folder;
    const QString copied = ProgramCopy::into(folder.path(), QStringLiteral("tollvane"));
    QVERIFY2(copied.isEmpty(), qPrintable(copied));
    PrivateDb::sql(QStringLiteral("DELETE FROM xrhstes WHERE ena = 'sc_user'"));
    PrivateDb::sql(QStringLiteral(
            "INSERT INTO xrhstes (ena, dyo, tria) VALUES ('sc_user', 'sc pass', 3600)"));
    auto dropUser = qScopeGuard(
            [] { PrivateDb::sql(QStringLiteral("DELETE FROM xrhstes WHERE ena = 'sc_user'")); });
    IniFile settings(folder.filePath(QStringLiteral("tollvane.ini")));
    QVERIFY(Settings::write(settings, Settings::ServerPort, PrivateDb::port()));

    X11TestClient person; // connected before the session: the lock leaves it alone
    QVERIFY(person.display());
    Probe client;
    client.process.setProcessChannelMode(QProcess::ForwardedChannels);
    QVERIFY(client.start(folder.filePath(QStringLiteral("tollvane")), {}));
    const auto visibleWindows = [] {
        return ToolRun::output(QStringLiteral("xdotool"),
                               {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                QStringLiteral("--class"), QStringLiteral("tollvane")})
                .split(u'\n', Qt::SkipEmptyParts);
    };
    // Typed once the lock window itself stands: the cover before it takes no keys.
    TRY_VERIFY2_CLOCK(!ClientWindows::lockWindowId().isEmpty(), qPrintable(ClientWindows::describeWindows()), 10000);
    for (const char *keys : {"sc_user", "Return", "sc pass", "Return", "space"}) {
        const bool text = std::strchr(keys, '_') || std::strchr(keys, ' ');
        QVERIFY(ToolRun::xdotool({text ? QStringLiteral("type") : QStringLiteral("key"),
                                  QString::fromLatin1(keys)}));
    }
    // The countdown alone is left on screen: 229 x 57.
    const auto countdownWindow = [&visibleWindows] {
        const QStringList windows = visibleWindows();
        return windows.size() == 1
                        && ToolRun::output(QStringLiteral("xwininfo"),
                                           {QStringLiteral("-id"), windows.first()})
                                   .contains(QLatin1String("Width: 229"))
                ? windows.first()
                : QString();
    };
    QString countdown;
    TRY_VERIFY_CLOCK(!(countdown = countdownWindow()).isEmpty(), 10000);

    Probe reader; // the key logger without a resource: its process is killed
    QVERIFY(reader.startProbe("rawkeys"));
    Probe ignoring; // one with a window that ignores the close request
    QVERIFY(ignoring.startProbe("rawkeys-window"));
    Probe message;
    QVERIFY(startMessage(message, QStringLiteral("tvreal")));

    Probe restarted;
    // A lock that stopped answering says where it stands.
    const auto stacksOnFailure = qScopeGuard([&client, &restarted] {
        if (!QTest::currentTestFailed())
            return;
        for (const Probe *lock : {&client, &restarted}) {
            if (lock->process.state() == QProcess::Running)
                qInfo().noquote() << processStacks(pid_t(lock->process.processId()));
        }
    });
    if (killed) {
        client.process.kill();
        QVERIFY(client.process.waitForFinished(5000));
        restarted.process.setProcessChannelMode(QProcess::ForwardedChannels);
        QVERIFY(restarted.start(folder.filePath(QStringLiteral("tollvane")), {}));
    } else {
        // Exit sits at (196, 32) in the countdown. Clicked on a connection of the test's own:
        // an xdotool's, with no window, would be ended with the session before it is done.
        const QString info
                = ToolRun::output(QStringLiteral("xwininfo"), {QStringLiteral("-id"), countdown});
        const auto at = [&info](const char *label) {
            return QRegularExpression(QString::fromLatin1(label) + QStringLiteral(":\\s+(-?\\d+)"))
                    .match(info)
                    .captured(1)
                    .toInt();
        };
        QVERIFY(person.click(QPoint(at("Absolute upper-left X") + 196,
                                    at("Absolute upper-left Y") + 32)));
    }

    QTRY_VERIFY_WITH_TIMEOUT(!message.running() && !ignoring.running() && !reader.running(), 10000);
    QCOMPARE(endName(endOf(ignoring)), endName(End::Disconnected));
    QCOMPARE(endName(endOf(reader)), endName(End::ProcessKilled));
    Probe &lock = killed ? restarted : client;
    QVERIFY(lock.running());
    lock.process.terminate();
    QVERIFY(lock.process.waitForFinished(10000));
}

int main(int argc, char *argv[])
{
    if (KeyReaderProbe::isAsked(argc, argv))
        return KeyReaderProbe::run(argv);
    QApplication app(argc, argv);
    tst_SessionClients test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sessionclients.moc"
