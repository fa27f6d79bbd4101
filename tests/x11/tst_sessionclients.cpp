// The X clients a session leaves behind, under Xvfb with openbox: what connected during the
// session is asked to close and then ended; what was there at login, the window manager,
// panels, desktops and our own programs stay. The probes are this executable run with
// --probe: bare XCB clients, one of them the reason for all this (it reads every key typed
// anywhere through XInput2 raw events, and holds no resource KillClient could name).
#include "ClientWindows.h"
#include "LockWindowFixture.h"
#include "MemoryAccountStore.h"
#include "PrivateDb.h"
#include "ToolRun.h"

#include "accounts/Session.h"
#include "platform/x11/SnapshotFile.h"
#include "platform/x11/X11ClientScan.h"
#include "platform/x11/X11SessionClients.h"
#include "sessiontimer/TimeForm.h"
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

#include <xcb/xcb.h>
#include <xcb/xinput.h>

using namespace std::chrono_literals;

namespace {

constexpr auto kLongGrace = 60s; // never runs out in a test: endRemaining() is called instead

// --- the probe: a bare XCB client in a process of its own --------------------------------

xcb_atom_t internAtom(xcb_connection_t *connection, const char *name)
{
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            connection,
            xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
            nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t {XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

void setAtom(xcb_connection_t *connection, xcb_window_t window, const char *property,
             const char *value)
{
    const xcb_atom_t atom = internAtom(connection, value);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, internAtom(connection, property),
                        XCB_ATOM_ATOM, 32, 1, &atom);
}

// One connection set up as the mode says: "rawkeys" selects XInput2 raw key events on the
// root window and does nothing else; "rawkeys-window" also shows a window that announces
// WM_DELETE_WINDOW and ignores it; "dock" and "desktop" show a window of that EWMH type.
xcb_connection_t *probeConnection(const QByteArray &mode)
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection))
        return nullptr;
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (mode.startsWith("rawkeys")) {
        std::free(xcb_input_xi_query_version_reply(
                connection, xcb_input_xi_query_version(connection, 2, 2), nullptr));
        struct
        {
            xcb_input_event_mask_t head;
            uint32_t bits;
        } mask {{XCB_INPUT_DEVICE_ALL_MASTER, 1},
                XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE};
        xcb_input_xi_select_events(connection, screen->root, 1, &mask.head);
    }
    if (mode != "rawkeys") {
        const xcb_window_t window = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 200, 60, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        if (mode == "rawkeys-window")
            setAtom(connection, window, "WM_PROTOCOLS", "WM_DELETE_WINDOW");
        else if (mode == "dock")
            setAtom(connection, window, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DOCK");
        else if (mode == "desktop")
            setAtom(connection, window, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DESKTOP");
        else
            return nullptr;
        xcb_map_window(connection, window);
    }
    // A round trip: everything above has reached the server.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    return connection;
}

// Prints "ready <resource base>" once connected as the mode says; "rawkeys-later" is a
// "rawkeys-window" that, on a line from the test, opens a second, bare "rawkeys" connection
// and prints "second <resource base>". Exits with 3 when the server closes the first one.
int probe(const QByteArray &mode)
{
    const bool later = mode == "rawkeys-later";
    xcb_connection_t *connection = probeConnection(later ? QByteArray("rawkeys-window") : mode);
    if (!connection)
        return 2;
    std::printf("ready 0x%x\n", xcb_get_setup(connection)->resource_id_base);
    std::fflush(stdout);
    if (later) {
        char line[8];
        xcb_connection_t *second
                = std::fgets(line, sizeof line, stdin) ? probeConnection("rawkeys") : nullptr;
        if (!second)
            return 2;
        std::printf("second 0x%x\n", xcb_get_setup(second)->resource_id_base);
        std::fflush(stdout);
    }
    while (xcb_generic_event_t *event = xcb_wait_for_event(connection))
        std::free(event); // close requests included: this one does not listen
    return 3;
}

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
    void windowManagerStays();
    void ourOwnConnectionsStay();
    void slotOfALoginClientTakenByANewOneIsNew();
    void newBareConnectionOfALoginProgramStays();
    void programEndsDuringASession_data();
    void programEndsDuringASession();
    void leftoversOfAClientThatDiedMidSession_data();
    void leftoversOfAClientThatDiedMidSession();
    void lockWindowEndsThemWithTheSession_data();
    void lockWindowEndsThemWithTheSession();
    void realClientEndsThemWithTheSession_data();
    void realClientEndsThemWithTheSession();
};

void tst_SessionClients::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X display with a window manager (scripts/test provides one)");
    XcbConnection probe;
    QVERIFY(probe.alive());
    QVERIFY2(X11ClientScan::haveResourceExtension(probe.connection),
             "the X server has no X-Resource 1.2");
}

void tst_SessionClients::endsWhatTheSessionStarted_data()
{
    QTest::addColumn<QString>("program"); // a probe mode, or "xmessage"
    QTest::addColumn<bool>("atLogin"); // connected before the snapshot
    QTest::addColumn<bool>("ourFolder"); // the program folder holds the probe's executable
    QTest::addColumn<End>("end");

    QTest::newRow("raw key reader connected before the snapshot")
            << "rawkeys-window" << true << false << End::Stays;
    QTest::newRow("xmessage of the session")
            << "xmessage" << false << false << End::ClosesWhenAsked;
    QTest::newRow("raw key reader that ignores the close request")
            << "rawkeys-window" << false << false << End::Disconnected;
    QTest::newRow("raw key reader with no window and no resource")
            << "rawkeys" << false << false << End::ProcessKilled;
    QTest::newRow("panel started during the session") << "dock" << false << false << End::Stays;
    QTest::newRow("desktop started during the session")
            << "desktop" << false << false << End::Stays;
    QTest::newRow("a program of our own folder (the companion)")
            << "rawkeys-window" << false << true << End::Stays;
}

void tst_SessionClients::endsWhatTheSessionStarted()
{
    QFETCH(QString, program);
    QFETCH(bool, atLogin);
    QFETCH(bool, ourFolder);
    QFETCH(End, end);

    const QString folder
            = ourFolder ? QCoreApplication::applicationDirPath() : QStringLiteral(TOLLVANE_BIN_DIR);
    X11SessionClients clients(folder, kLongGrace);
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
    QCOMPARE(clients.graceRunning(), end != End::Stays);
    if (end == End::ClosesWhenAsked) {
        // Within the grace, by itself.
        QTRY_VERIFY_WITH_TIMEOUT(!probe.running(), 5000);
        QVERIFY(clients.graceRunning());
    }
    clients.endRemaining();
    if (end != End::Stays)
        QTRY_VERIFY_WITH_TIMEOUT(!probe.running(), 5000);
    else
        QTest::qWait(300); // a kill would have reached it by now
    QCOMPARE(endName(endOf(probe)), endName(end));
    QVERIFY(!clients.graceRunning());
}

void tst_SessionClients::windowManagerStays()
{
    PrivateServer server;
    if (!server.start())
        QSKIP("Xvfb could not be started");
    X11SessionClients clients(QStringLiteral(TOLLVANE_BIN_DIR), kLongGrace, server.display);
    clients.snapshot();

    // A window manager that (re)started during the session: it owns WM_S0.
    Probe manager;
    QVERIFY(manager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")},
                          server.environment));
    XcbConnection look(server.display);
    const xcb_atom_t wmS0 = internAtom(look.connection, "WM_S0");
    xcb_window_t owner = XCB_WINDOW_NONE;
    QTRY_VERIFY_WITH_TIMEOUT((owner = X11ClientScan::selectionOwner(look.connection, wmS0))
                                     != XCB_WINDOW_NONE,
                             10000);
    Probe message;
    QVERIFY(startMessage(message, QStringLiteral("tvwm"), server.environment));
    Probe reader;
    QVERIFY(reader.startProbe("rawkeys-window", server.environment));

    clients.endNewClients();
    QTRY_VERIFY_WITH_TIMEOUT(!message.running(), 5000);
    clients.endRemaining();
    QTRY_VERIFY_WITH_TIMEOUT(!reader.running(), 5000);
    QCOMPARE(endName(endOf(reader)), endName(End::Disconnected));
    QCOMPARE(endName(endOf(manager)), endName(End::Stays));
    QCOMPARE(X11ClientScan::selectionOwner(look.connection, wmS0), owner);
}

void tst_SessionClients::ourOwnConnectionsStay()
{
    X11SessionClients clients(QStringLiteral(TOLLVANE_BIN_DIR), kLongGrace);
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
    X11SessionClients clients(QStringLiteral(TOLLVANE_BIN_DIR), kLongGrace);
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
    X11SessionClients clients(QStringLiteral(TOLLVANE_BIN_DIR), kLongGrace);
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
        X11SessionClients clients(QStringLiteral(TOLLVANE_BIN_DIR), kLongGrace);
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

    X11SessionClients next(QStringLiteral(TOLLVANE_BIN_DIR), kLongGrace);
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
    X11SessionClients clients(QStringLiteral(TOLLVANE_BIN_DIR), grace);
    auto accounts = std::make_shared<MemoryAccounts>();
    const qint32 aa = accounts->addAccount(QStringLiteral("ann"), QStringLiteral("pw"), 3600);
    LockWindowFixture lock(ini, MemoryAccountStore::factory(accounts), &clients);
    lock.window.Form_Load();
    lock.window.show();
    auto connection = std::make_unique<MemoryAccountStore>(accounts);
    connection->open(ConnectionParts {});
    QPointer<TimeForm> form
            = lock.window.startSession(std::make_unique<Session>(aa, 3600, std::move(connection)));
    lock.window.hide();

    Probe reader;
    QVERIFY(reader.startProbe("rawkeys-window"));
    Probe message;
    QVERIFY(startMessage(message, QStringLiteral("tvlock")));
    form->SSCommand1_Click();
    QVERIFY(lock.window.isVisible());

    if (end == End::Stays) {
        QVERIFY(!clients.graceRunning());
        QTest::qWait(int(grace.count()) * 3);
        QVERIFY(message.running());
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(!reader.running() && !message.running(), 5000);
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

    const QString binary = QStringLiteral(TOLLVANE_BIN_DIR "/tollvane");
    QVERIFY2(QFile::exists(binary), "build the tollvane executable first");
    QTemporaryDir folder;
    QVERIFY(QFile::copy(binary, folder.filePath(QStringLiteral("tollvane"))));
    PrivateDb::sql(QStringLiteral("DELETE FROM xrhstes WHERE ena = 'sc_user'"));
    PrivateDb::sql(QStringLiteral(
            "INSERT INTO xrhstes (ena, dyo, tria) VALUES ('sc_user', 'sc pass', 3600)"));
    auto dropUser = qScopeGuard(
            [] { PrivateDb::sql(QStringLiteral("DELETE FROM xrhstes WHERE ena = 'sc_user'")); });
    const IniFile settings(folder.filePath(QStringLiteral("tollvane.ini")));
    QVERIFY(Settings::write(settings, Settings::ServerPort, PrivateDb::port()));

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
    QTRY_VERIFY_WITH_TIMEOUT(!ClientWindows::lockWindowId().isEmpty(), 10000);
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
    QTRY_VERIFY_WITH_TIMEOUT(!(countdown = countdownWindow()).isEmpty(), 10000);

    Probe reader; // the key logger without a resource: its process is killed
    QVERIFY(reader.startProbe("rawkeys"));
    Probe ignoring; // one with a window that ignores the close request
    QVERIFY(ignoring.startProbe("rawkeys-window"));
    Probe message;
    QVERIFY(startMessage(message, QStringLiteral("tvreal")));

    Probe restarted;
    if (killed) {
        client.process.kill();
        QVERIFY(client.process.waitForFinished(5000));
        restarted.process.setProcessChannelMode(QProcess::ForwardedChannels);
        QVERIFY(restarted.start(folder.filePath(QStringLiteral("tollvane")), {}));
    } else {
        // Exit sits at (196, 32) in the countdown; xdotool clicks at absolute places.
        const QString info
                = ToolRun::output(QStringLiteral("xwininfo"), {QStringLiteral("-id"), countdown});
        const auto at = [&info](const char *label) {
            return QRegularExpression(QString::fromLatin1(label) + QStringLiteral(":\\s+(-?\\d+)"))
                    .match(info)
                    .captured(1)
                    .toInt();
        };
        QVERIFY(ToolRun::xdotool({QStringLiteral("mousemove"),
                                  QString::number(at("Absolute upper-left X") + 196),
                                  QString::number(at("Absolute upper-left Y") + 32),
                                  QStringLiteral("click"), QStringLiteral("1")}));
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
    if (argc == 3 && std::strcmp(argv[1], "--probe") == 0)
        return probe(argv[2]);
    QApplication app(argc, argv);
    tst_SessionClients test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sessionclients.moc"
