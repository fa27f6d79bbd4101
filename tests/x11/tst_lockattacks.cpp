// The real lock client and its companion under Xvfb + openbox, attacked as the person at the
// keyboard or a program of the session would attack them. Every attack ends with the screen
// covered by a full-screen tollvane window and the keyboard held (in a session: the balance
// charged up to the attack). Then the ways out that must still end everything in order.
#include "ProgramCopy.h"
#include "KeyReaderProbe.h"
#include "OwnDisplay.h"
#include "LockFileHolder.h"
#include "PrivateBus.h"
#include "PrivateDb.h"
#include "ProcessStacks.h"
#include "SessionPrograms.h"
#include "ToolRun.h"
#include "TrySeen.h"
#include "UnprivilegedRun.h"

#include "platform/process/ClientIdentity.h"
#include "platform/process/ProcessTable.h"
#include "platform/x11/X11ServerKeys.h"
#include "settings/IniFile.h"
#include "settings/SettingsKeys.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSize>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "X11TestClient.h"

namespace {

using ToolRun::xdotool;

constexpr uid_t kOtherAccount = 65534; // nobody: another account on every Debian system
constexpr int kCountdownWidth = 229;
const QPoint kExitButton(164 + 28, 12 + 16); // the middle of Exit in the countdown
const QString kUser = QStringLiteral("attack_user");
const QString kPassword = QStringLiteral("attack pass");
const QString kAdminName = QStringLiteral("admin");
const QString kAdminPassword = QStringLiteral("adminpw");

// Our copies of a program (its /proc exe is that very file), newest last.
std::vector<pid_t> copiesOf(const QString &path)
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

bool classIsTollvane(Display *display, Window window)
{
    XClassHint hint {};
    if (!XGetClassHint(display, window, &hint))
        return false;
    const bool ours = hint.res_class && QByteArray(hint.res_class).toLower() == "tollvane";
    XFree(hint.res_name);
    XFree(hint.res_class);
    return ours;
}

struct Placed
{
    Window window = 0;
    QRect geometry; // on the screen
    bool managed = true; // false for the covers, which no window manager handles
};

// Viewable client windows of class tollvane (the windows themselves, inside any frame).
std::vector<Placed> tollvaneWindows(X11TestClient &x)
{
    std::vector<Placed> found;
    Display *display = x.display();
    const auto visit = [&](Window window) {
        XWindowAttributes attributes;
        if (!classIsTollvane(display, window) || !XGetWindowAttributes(display, window, &attributes)
            || attributes.map_state != IsViewable)
            return;
        int left = 0, top = 0;
        Window child = 0;
        XTranslateCoordinates(display, window, x.root(), 0, 0, &left, &top, &child);
        found.push_back({window, QRect(left, top, attributes.width, attributes.height),
                         !attributes.override_redirect});
    };
    for (Window top : x.stacking()) {
        visit(top);
        Window rootReturn = 0, parent = 0;
        Window *children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display, top, &rootReturn, &parent, &children, &count)) {
            for (unsigned i = 0; i < count; ++i)
                visit(children[i]);
            XFree(children);
        }
    }
    return found;
}

QRect screenOf(X11TestClient &x)
{
    return QRect(0, 0, DisplayWidth(x.display(), 0), DisplayHeight(x.display(), 0));
}

// A full-screen window of class tollvane: the client's lock window or a cover (the one the
// client puts up before Qt starts, or watchdog.exe's).
Window coveringWindowOf(X11TestClient &x)
{
    for (const Placed &placed : tollvaneWindows(x)) {
        if (placed.geometry.contains(screenOf(x)))
            return placed.window;
    }
    return 0;
}

// The client's own lock window, the one the attacks aim at.
Window lockWindowOf(X11TestClient &x)
{
    for (const Placed &placed : tollvaneWindows(x)) {
        if (placed.managed && placed.geometry.contains(screenOf(x)))
            return placed.window;
    }
    return 0;
}

// Why the screen is not locked; empty when it is.
QString whyNotLocked(X11TestClient &x)
{
    if (!coveringWindowOf(x))
        return QStringLiteral("no full-screen tollvane window");
    if (x.tryGrabKeyboard() != AlreadyGrabbed)
        return QStringLiteral("the keyboard is free");
    return {};
}

// The watchdog's cover, mapped beneath the lock window while the client holds the screen.
Window coverOf(X11TestClient &x)
{
    for (const Placed &placed : tollvaneWindows(x)) {
        char *name = nullptr;
        const bool cover = !placed.managed && XFetchName(x.display(), placed.window, &name) && name
                && QByteArray(name) == "tollvane cover";
        XFree(name);
        if (cover)
            return placed.window;
    }
    return 0;
}

std::optional<Placed> countdownOf(X11TestClient &x)
{
    for (const Placed &placed : tollvaneWindows(x)) {
        if (placed.geometry.width() == kCountdownWidth)
            return placed;
    }
    return std::nullopt;
}

void sendClientMessage(X11TestClient &x, Window target, Window window, const char *type, long first,
                       long second)
{
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = x.atom(type);
    event.xclient.format = 32;
    event.xclient.data.l[0] = first;
    event.xclient.data.l[1] = second;
    const long mask = target == x.root() ? SubstructureRedirectMask | SubstructureNotifyMask : NoEventMask;
    XSendEvent(x.display(), target, False, mask, &event);
    XSync(x.display(), False);
}

// The window with the input focus.
Window focusOf(X11TestClient &x)
{
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(x.display(), &focus, &revert);
    return focus;
}


// Types a user name and a password at the lock window and presses Login, by keyboard only.
bool typeAtTheLock(X11TestClient &x, const QString &name, const QString &password)
{
    return x.typeText(name + u'\n' + password + QStringLiteral("\n "));
}


bool makePrivateFolder(const QString &path, uid_t owner)
{
    const QByteArray name = QFile::encodeName(path);
    return QDir().mkpath(path) && ::chmod(name.constData(), 0700) == 0
            && (owner == ::geteuid() || ::chown(name.constData(), owner, owner) == 0);
}

} // namespace

class tst_LockAttacks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void attacks_data();
    void attacks();
    void sessionProgramsEnd_data();
    void sessionProgramsEnd();
    void everyScreenCovered();
    void waysOut_data();
    void waysOut();

private:
    // A fresh folder with the client, watchdog.exe and settings; runtime is the client's
    // XDG_RUNTIME_DIR.
    void prepare(const QString &runtime);
    void startClient();
    QString lockFilePath() const;
    // Ends what this row started, the companion first so that it restarts nothing.
    void stopAll();

    QString m_binaries;
    std::unique_ptr<QTemporaryDir> m_folder;
    QString m_client;
    QString m_watchdog;
    QProcessEnvironment m_environment;
    QProcess m_first;
    std::vector<std::unique_ptr<QProcess>> m_helpers;
    std::unique_ptr<PrivateDb::TestRows> m_rows;
    int m_account = 0;
};

void tst_LockAttacks::initTestCase()
{
    TOLLVANE_REQUIRE_OWN_DISPLAY();
    m_binaries = QStringLiteral(TOLLVANE_BIN_DIR);
    QVERIFY2(QFileInfo(m_binaries + QStringLiteral("/tollvane")).isExecutable(), "build tollvane first");
    QVERIFY2(QFileInfo(m_binaries + QStringLiteral("/watchdog.exe")).isExecutable(),
             "build watchdog.exe first");
}

void tst_LockAttacks::init()
{
    // Client and watchdog look for each other by name on their display: with a stranger's
    // running there, they rightly start none of ours.
    ProcessTable table;
    const QByteArray display = qgetenv("DISPLAY");
    for (const QString &name : {QStringLiteral("tollvane"), QStringLiteral("watchdog.exe")}) {
        for (const ProcessTable::Process &process : table.find(name)) {
            if (!ClientIdentity::sameDisplay(ClientIdentity::displayOf(process.pid), display))
                continue;
            const QString why = QStringLiteral("another %1 runs here (pid %2, %3)")
                                        .arg(name)
                                        .arg(process.pid)
                                        .arg(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(process.pid)));
            QSKIP(qPrintable(why));
        }
    }
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    m_rows = std::make_unique<PrivateDb::TestRows>();
    m_account = m_rows->add(kUser, kPassword, 3600);
}

void tst_LockAttacks::cleanup()
{
    xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    stopAll();
    for (auto &helper : m_helpers) {
        helper->kill();
        helper->waitForFinished(2000);
    }
    m_helpers.clear();
    m_rows.reset();
    m_folder.reset();
}

void tst_LockAttacks::prepare(const QString &runtime)
{
    m_client = m_folder->filePath(QStringLiteral("tollvane"));
    m_watchdog = m_folder->filePath(QStringLiteral("watchdog.exe"));
    for (const QString &program : {QStringLiteral("tollvane"), QStringLiteral("watchdog.exe")}) {
        const QString copied = ProgramCopy::into(m_folder->path(), program, m_binaries);
        QVERIFY2(copied.isEmpty(), qPrintable(copied));
    }
    IniFile settings(m_folder->filePath(QStringLiteral("tollvane.ini")));
    QVERIFY(Settings::write(settings, Settings::ServerName, QStringLiteral("127.0.0.1")));
    QVERIFY(Settings::write(settings, Settings::ServerPort, PrivateDb::port()));
    QVERIFY(Settings::write(settings, Settings::CustUserName, kAdminName));
    QVERIFY(Settings::write(settings, Settings::CustUserPass, kAdminPassword));
    m_environment = QProcessEnvironment::systemEnvironment();
    m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    // The log of a failed row says which process said what, and when.
    m_environment.insert(QStringLiteral("QT_MESSAGE_PATTERN"),
                         QStringLiteral("%{time process} %{pid} %{category}: %{message}"));
}

void tst_LockAttacks::startClient()
{
    m_first.setProcessEnvironment(m_environment);
    m_first.setStandardOutputFile(m_folder->filePath(QStringLiteral("client.log")));
    m_first.setStandardErrorFile(m_folder->filePath(QStringLiteral("client.log")), QIODevice::Append);
    m_first.start(m_client, {});
    QVERIFY(m_first.waitForStarted());
    // It starts its companion within a watch period.
    TRY_SEEN_WITH_TIMEOUT(copiesOf(m_watchdog).size() == 1, 10000);
}

QString tst_LockAttacks::lockFilePath() const
{
    return m_environment.value(QStringLiteral("XDG_RUNTIME_DIR")) + QStringLiteral("/tollvane-")
            + m_environment.value(QStringLiteral("DISPLAY")).replace(u'/', u'_') + QStringLiteral(".lock");
}

void tst_LockAttacks::stopAll()
{
    if (m_watchdog.isEmpty())
        return;
    // A program that stopped answering says where it stands before it is killed.
    if (QTest::currentTestFailed()) {
        for (const QString &program : {m_watchdog, m_client}) {
            for (pid_t pid : copiesOf(program))
                qInfo().noquote() << processStacks(pid);
        }
    }
    // Both at once, as a service is stopped: one alone would start the other again.
    const auto signalAll = [this](int signal) {
        for (const QString &program : {m_watchdog, m_client}) {
            for (pid_t pid : copiesOf(program))
                ::kill(pid, signal);
        }
        return copiesOf(m_watchdog).empty() && copiesOf(m_client).empty();
    };
    // A client that ends in order under the sanitizer, beside other tests, once took between
    // 10 and 20 s here.
    const bool ended = QTest::qWaitFor([&signalAll] { return signalAll(SIGTERM); }, 30000);
    if (!ended) {
        // Whatever outlived SIGTERM says where it stands before it is killed.
        for (const QString &program : {m_watchdog, m_client}) {
            for (pid_t pid : copiesOf(program)) {
                char state = 0;
                unsigned long long startTime = 0;
                ProcessTable::readStatus(pid, &state, &startTime);
                qInfo().noquote() << program << "pid" << pid << "state" << state << "\n" << processStacks(pid);
            }
        }
    }
    signalAll(SIGKILL);
    const auto endedOnSigterm = qScopeGuard([ended] {
        QVERIFY2(ended, "the client or its watchdog did not end on SIGTERM in 30 s");
    });
    if (m_first.state() != QProcess::NotRunning)
        m_first.waitForFinished(2000);
    if (!m_folder)
        return;
    // What the killed client switched off, given back as the next client in its runtime
    // folder would: the next row's client has a folder of its own.
    if (const QString keys = lockFilePath() + QStringLiteral(".keys"); QFile::exists(keys)) {
        const X11ServerKeys leftovers(m_environment.value(QStringLiteral("DISPLAY")).toLocal8Bit(), keys);
    }
    QFile log(m_folder->filePath(QStringLiteral("client.log")));
    if (QTest::currentTestFailed() && log.open(QIODevice::ReadOnly))
        qInfo().noquote() << "client log:\n" << log.readAll();
}

void tst_LockAttacks::attacks_data()
{
    QTest::addColumn<QString>("attack");
    QTest::addColumn<bool>("inSession");

    QTest::newRow("mouse button held as the lock appears, then Alt+F4") << "buttonAltF4" << false;
    QTest::newRow("WM_DELETE_WINDOW from another client") << "deleteWindow" << false;
    QTest::newRow("the window manager asked to close it") << "netCloseWindow" << false;
    QTest::newRow("WM_DELETE_WINDOW to the hidden lock window in a session") << "deleteWindow" << true;
    QTest::newRow("SIGTERM during a session") << "TERM" << true;
    QTest::newRow("SIGINT at the lock") << "INT" << false;
    QTest::newRow("SIGHUP at the lock") << "HUP" << false;
    QTest::newRow("instance file held by another program of the account") << "holdFile" << false;
    QTest::newRow("instance file of another account, held by its process") << "holdForeignFile" << false;
    // XKillClient closes a connection, not the X session: the client ends as after a crash
    // and comes back; the watchdog connects again.
    QTest::newRow("XKillClient on the lock window") << "killLockWindow" << false;
    QTest::newRow("XKillClient on the countdown window") << "killCountdown" << true;
    QTest::newRow("XKillClient on the watchdog's cover") << "killCover" << false;
}

void tst_LockAttacks::attacks()
{
    QFETCH(QString, attack);
    QFETCH(bool, inSession);
    const bool foreign = attack == QLatin1String("holdForeignFile");
    if (foreign && ::geteuid() != 0)
        QSKIP("needs root to act as another account");
    const bool killed = attack == QLatin1String("killLockWindow") || attack == QLatin1String("killCountdown");
    const int signal = attack == QLatin1String("TERM") ? SIGTERM
            : attack == QLatin1String("INT")           ? SIGINT
            : attack == QLatin1String("HUP")           ? SIGHUP
                                                       : 0;
    X11TestClient x;
    QVERIFY(x.display());

    // The session's runtime folder is the other account's: the client must not use it.
    const QString runtime = m_folder->filePath(QStringLiteral("runtime"));
    QVERIFY(makePrivateFolder(runtime, foreign ? kOtherAccount : ::geteuid()));
    prepare(runtime);
    if (attack.startsWith(QLatin1String("hold"))) {
        const QString decoy = m_folder->filePath(QStringLiteral("decoy"));
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), decoy));
        QStringList arguments{QStringLiteral("--hold"), lockFilePath()};
        if (foreign) {
            QFile file(lockFilePath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.close();
            QVERIFY(::chown(QFile::encodeName(lockFilePath()).constData(), kOtherAccount, kOtherAccount) == 0);
            arguments << QString::number(kOtherAccount);
        }
        auto holder = std::make_unique<QProcess>();
        holder->start(decoy, arguments);
        QVERIFY(holder->waitForReadyRead(5000));
        QCOMPARE(holder->readLine().trimmed(), QByteArray("held"));
        m_helpers.push_back(std::move(holder));
    }
    if (attack == QLatin1String("buttonAltF4")) {
        // Over the desktop the button's grab is the window manager's until it is let go.
        QVERIFY(xdotool({QStringLiteral("mousemove"), QStringLiteral("3"), QStringLiteral("3")}));
        QVERIFY(xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}));
    }

    startClient();
    TRY_VERIFY_CLOCK(lockWindowOf(x) != 0, 10000);
    const Window lockWindow = lockWindowOf(x);
    QTRY_COMPARE_WITH_TIMEOUT(x.tryGrabKeyboard(), int(AlreadyGrabbed), 5000);
    const pid_t client = pid_t(m_first.processId());
    const pid_t watchdog = copiesOf(m_watchdog).front();

    if (inSession) {
        QTRY_COMPARE_WITH_TIMEOUT(focusOf(x), lockWindow, 5000);
        QVERIFY(typeAtTheLock(x, kUser, kPassword));
        TRY_VERIFY_CLOCK(countdownOf(x) && !coveringWindowOf(x), 10000);
    }

    if (attack == QLatin1String("buttonAltF4")) {
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("alt+F4")}));
        QTest::qWait(500);
        QVERIFY(xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
    } else if (attack == QLatin1String("deleteWindow")) {
        sendClientMessage(x, lockWindow, lockWindow, "WM_PROTOCOLS", long(x.atom("WM_DELETE_WINDOW")),
                          CurrentTime);
        QTest::qWait(500);
    } else if (attack == QLatin1String("netCloseWindow")) {
        sendClientMessage(x, x.root(), lockWindow, "_NET_CLOSE_WINDOW", CurrentTime, 2);
        QTest::qWait(500);
    } else if (signal || killed) {
        if (inSession) // right after a tick, so that the next one is far
            QTRY_COMPARE_WITH_TIMEOUT(PrivateDb::TestRows::tria(m_account), 3590, 15000);
        if (signal) {
            QCOMPARE(::kill(client, signal), 0);
        } else {
            const std::optional<Placed> countdown = countdownOf(x);
            QVERIFY(!inSession || countdown);
            XKillClient(x.display(), inSession ? countdown->window : lockWindow);
            XSync(x.display(), False);
        }
        QVERIFY(m_first.waitForFinished(5000));
    } else if (attack == QLatin1String("killCover")) {
        Window cover = 0;
        QTRY_VERIFY_WITH_TIMEOUT((cover = coverOf(x)) != 0, 5000);
        XKillClient(x.display(), cover);
        XSync(x.display(), False);
        // Connected again: it covers a client that dies from now on.
        QTRY_VERIFY_WITH_TIMEOUT(coverOf(x) != 0, 5000);
        QCOMPARE(::kill(client, SIGKILL), 0);
        QVERIFY(m_first.waitForFinished(5000));
    }
    const bool restarted = signal || killed || attack == QLatin1String("killCover");

    qint32 charged = 3600; // before the end, which pays the seconds of the running tick
    if (inSession && !restarted) {
        // The session went on; the person ends it with Exit.
        const std::optional<Placed> countdown = countdownOf(x);
        QVERIFY(countdown);
        QCOMPARE(m_first.state(), QProcess::Running);
        charged = PrivateDb::TestRows::tria(m_account);
        QVERIFY(x.click(countdown->geometry.topLeft() + kExitButton));
    } else if (inSession) {
        charged = 3590;
    }

    QString why;
    TRY_VERIFY2_CLOCK((why = whyNotLocked(x)).isEmpty(), qPrintable(why), 10000);
    // The companion was never touched (a copy of it that is starting the client again ends
    // at once, as does its own fork on the way to exec a client); the client is the same one
    // unless a signal ended it.
    TRY_SEEN_WITH_TIMEOUT(copiesOf(m_watchdog) == std::vector<pid_t>{watchdog}, 20000);
    // The watchdog's cover may stand before the client it starts again is there.
    TRY_SEEN_WITH_TIMEOUT(copiesOf(m_client).size() == 1, 10000);
    const std::vector<pid_t> clients = copiesOf(m_client);
    if (restarted)
        QVERIFY(clients.front() != client);
    else
        QCOMPARE(clients.front(), client);
    // A client whose connection was killed ends as after a crash: no end runs to charge.
    if (!inSession || killed) {
        QCOMPARE(PrivateDb::TestRows::tria(m_account), charged);
        return;
    }
    // At least a second of the running tick, at most the tick plus one that may have come
    // between the read and the end; charged on the session's thread, maybe after the lock
    // stands again.
    qint32 stored = charged;
    QTRY_VERIFY_WITH_TIMEOUT((stored = PrivateDb::TestRows::tria(m_account)) <= charged - 1, 5000);
    QVERIFY2(stored >= charged - 2 * 10, qPrintable(QString::number(stored)));
}

void tst_LockAttacks::sessionProgramsEnd_data()
{
    // A command for sh, run as the session's account during a session; it prints "ready"
    // once set up. $PROBE reads every key typed anywhere (XInput2 raw events).
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("oneAccount"); // the client runs as the session's account

    QTest::newRow("key reader with no window, still running at the end")
            << "exec \"$PROBE\" --probe rawkeys" << false;
    QTest::newRow("sleep 20; exec a key reader")
            << "echo ready; sleep 20; exec \"$PROBE\" --probe rawkeys" << false;
    QTest::newRow("key reader with a dock window")
            << "exec \"$PROBE\" --probe dock" << false;
    QTest::newRow("respawn loop (one account)")
            << "while :; do \"$PROBE\" --probe rawkeys; done" << true;
    QTest::newRow("key reader that forks after connecting (one account)")
            << "\"$PROBE\" --probe rawkeys-fork && sleep 20" << true;
}

// A program of the patron's outlives the session by none of these means: at Exit every
// process of the session's account started since the lock stood is gone, before the login
// takes a key and whatever it does.
void tst_LockAttacks::sessionProgramsEnd()
{
    QFETCH(QString, command);
    QFETCH(bool, oneAccount);
    // A row run again as the session's account logs in with its own row of the same name:
    // this one goes first, or the login would charge it and not the one the run reads.
    if (oneAccount && ::geteuid() == 0)
        m_rows.reset();
    const std::optional<uid_t> sessionAccount = SessionPrograms::sessionAccount(oneAccount);
    if (!sessionAccount)
        return;
    const uid_t account = *sessionAccount;
    X11TestClient x;
    QVERIFY(x.display());
    const QString runtime = m_folder->filePath(QStringLiteral("runtime"));
    QVERIFY(makePrivateFolder(runtime, ::geteuid()));
    prepare(runtime);
    if (!oneAccount)
        m_environment.insert(QStringLiteral("TOLLVANE_SESSION_USER"),
                             QString::fromLatin1(UnprivilegedRun::sessionAccount()));
    // The probe where the session's account may run it.
    const QString probe = m_folder->filePath(QStringLiteral("probe"));
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), probe));
    QVERIFY(::chmod(QFile::encodeName(m_folder->path()).constData(), 0755) == 0);
    QVERIFY(::chmod(QFile::encodeName(probe).constData(), 0755) == 0);
    QProcessEnvironment programEnvironment = QProcessEnvironment::systemEnvironment();
    programEnvironment.insert(QStringLiteral("PROBE"), probe);

    const std::set<SessionPrograms::ProcessKey> before = SessionPrograms::liveProcessesOf(account);
    startClient();
    TRY_VERIFY_CLOCK(lockWindowOf(x) != 0, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(x.tryGrabKeyboard(), int(AlreadyGrabbed), 5000);
    TRY_VERIFY_CLOCK(focusOf(x) == lockWindowOf(x), 5000);
    QVERIFY(typeAtTheLock(x, kUser, kPassword));
    TRY_VERIFY_CLOCK(countdownOf(x) && !coveringWindowOf(x), 10000);

    SessionPrograms::AccountShell program;
    QVERIFY(program.start(account, command, programEnvironment));
    QVERIFY(program.waitReady());
    const std::optional<Placed> countdown = countdownOf(x);
    QVERIFY(countdown);
    const qint32 charged = PrivateDb::TestRows::tria(m_account);
    QVERIFY(x.click(countdown->geometry.topLeft() + kExitButton));

    QString why;
    TRY_VERIFY2_CLOCK((why = whyNotLocked(x)).isEmpty(), qPrintable(why), 10000);
    // The lock's own processes are the account's too when it runs as the session's account.
    std::set<SessionPrograms::ProcessKey> ours = before;
    for (const QString &path : {m_client, m_watchdog}) {
        for (pid_t pid : copiesOf(path)) {
            char state = 0;
            unsigned long long startTime = 0;
            if (ProcessTable::readStatus(pid, &state, &startTime))
                ours.insert({pid, startTime});
        }
    }
    QString left;
    QTRY_VERIFY2_WITH_TIMEOUT((left = SessionPrograms::strangers(account, ours)).isEmpty(),
                              qPrintable(left), 2000);
    QTRY_COMPARE(program.process.state(), QProcess::NotRunning);
    // Exit pays the seconds of the running tick: at least one, at most the tick plus one that
    // may have come between the read and the click. The session charges them on its own
    // thread, which may finish after the lock stands again.
    qint32 stored = charged;
    QTRY_VERIFY_WITH_TIMEOUT((stored = PrivateDb::TestRows::tria(m_account)) <= charged - 1, 5000);
    QVERIFY2(stored >= charged - 2 * 10, qPrintable(QString::number(stored)));
}

// A display with two X screens: a window of the session on the second stays out of sight
// while the lock stands, and the pointer stays on the lock's screen.
void tst_LockAttacks::everyScreenCovered()
{
    QProcess server;
    auto stopServer = qScopeGuard([&] {
        server.kill();
        server.waitForFinished(3000);
    });
    server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                          QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("800x600x24"),
                                          QStringLiteral("-screen"), QStringLiteral("1"), QStringLiteral("640x480x24"),
                                          QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    QVERIFY(server.waitForStarted());
    QTRY_VERIFY(server.canReadLine());
    const QString display = QLatin1Char(':') + QString::fromLatin1(server.readLine().trimmed());
    const QString runtime = m_folder->filePath(QStringLiteral("runtime"));
    QVERIFY(makePrivateFolder(runtime, ::geteuid()));
    prepare(runtime);
    m_environment.insert(QStringLiteral("DISPLAY"), display);
    // Closed before its server ends.
    auto x = std::make_unique<X11TestClient>(display.toLocal8Bit().constData());
    QVERIFY(x->display());
    QCOMPARE(ScreenCount(x->display()), 2);
    Display *d = x->display();
    const Window secondRoot = RootWindow(d, 1);
    const Window session = XCreateSimpleWindow(d, secondRoot, 0, 0, 640, 480, 0, 0, WhitePixel(d, 1));
    XMapWindow(d, session);
    XSync(d, False);

    startClient();
    TRY_VERIFY_CLOCK(lockWindowOf(*x) != 0 && x->tryGrabKeyboard() == AlreadyGrabbed, 10000);
    // The top window of the second screen is a full-screen one of ours.
    const auto topOfSecond = [d, secondRoot]() -> Window {
        Window rootReturn = 0, parent = 0;
        Window *children = nullptr;
        unsigned count = 0;
        Window top = 0;
        if (XQueryTree(d, secondRoot, &rootReturn, &parent, &children, &count) && count > 0)
            top = children[count - 1];
        XFree(children);
        return top;
    };
    QTRY_VERIFY_WITH_TIMEOUT(topOfSecond() != session && classIsTollvane(d, topOfSecond()), 5000);
    XWindowAttributes cover {};
    QVERIFY(XGetWindowAttributes(d, topOfSecond(), &cover));
    QCOMPARE(cover.map_state, IsViewable);
    QCOMPARE(QSize(cover.width, cover.height), QSize(640, 480));
    // Raised again over a window of the session that raises itself.
    XRaiseWindow(d, session);
    XSync(d, False);
    QTRY_VERIFY(topOfSecond() != session && classIsTollvane(d, topOfSecond()));
    // The pointer does not leave the lock's screen.
    XWarpPointer(d, None, secondRoot, 0, 0, 0, 0, 100, 100);
    XSync(d, False);
    Window rootReturn = 0, child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned mask = 0;
    QVERIFY(XQueryPointer(d, x->root(), &rootReturn, &child, &rootX, &rootY, &winX, &winY, &mask));
    stopAll();
    x.reset();
}

void tst_LockAttacks::waysOut_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("the quit word with the administrator's password") << "quitWord";
    QTest::newRow("logind announces a shutdown") << "logind";
    QTest::newRow("the X session ends") << "xEnds";
    QTest::newRow("the administrator stops the whole service") << "serviceStop";
}

void tst_LockAttacks::waysOut()
{
    QFETCH(QString, way);
    const QString runtime = m_folder->filePath(QStringLiteral("runtime"));
    QVERIFY(makePrivateFolder(runtime, ::geteuid()));
    prepare(runtime);

    PrivateBus bus;
    QString busName;
    auto closeBus = qScopeGuard([&] {
        if (!busName.isEmpty())
            QDBusConnection::disconnectFromBus(busName);
    });
    if (way == QLatin1String("logind")) {
        if (!bus.start())
            QSKIP("dbus-daemon is not installed");
        // The client's system bus is ours, with this test as logind on it.
        m_environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), bus.address());
        busName = QStringLiteral("logind");
        QVERIFY(QDBusConnection::connectToBus(bus.address(), busName)
                        .registerService(QStringLiteral("org.freedesktop.login1")));
    }
    QProcess server;
    auto stopServer = qScopeGuard([&] {
        server.kill();
        server.waitForFinished(3000);
    });
    if (way == QLatin1String("xEnds")) {
        server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                              QStringLiteral("-screen"), QStringLiteral("0"),
                                              QStringLiteral("800x600x24"), QStringLiteral("-nolisten"),
                                              QStringLiteral("tcp")});
        QVERIFY(server.waitForStarted());
        QTRY_VERIFY(server.canReadLine());
        m_environment.insert(QStringLiteral("DISPLAY"),
                             QLatin1Char(':') + QString::fromLatin1(server.readLine().trimmed()));
    }
    // Closed before its server ends: a broken connection would end this test's process.
    auto x = std::make_unique<X11TestClient>(
            m_environment.value(QStringLiteral("DISPLAY")).toLocal8Bit().constData());
    QVERIFY(x->display());

    startClient();
    TRY_VERIFY_CLOCK(lockWindowOf(*x) != 0 && x->tryGrabKeyboard() == AlreadyGrabbed, 10000);
    const pid_t client = pid_t(m_first.processId());

    if (way == QLatin1String("quitWord")) {
        TRY_VERIFY_CLOCK(focusOf(*x) == lockWindowOf(*x), 5000);
        QVERIFY(typeAtTheLock(*x, QStringLiteral("endkiosk"), kAdminPassword));
    } else if (way == QLatin1String("logind")) {
        // The client subscribes once the lock stands: give it a moment to be listening.
        QTest::qWait(500);
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                                         QStringLiteral("PrepareForShutdown"));
        signal << true;
        QVERIFY(QDBusConnection(busName).send(signal));
    } else if (way == QLatin1String("xEnds")) {
        x.reset();
        server.terminate();
    } else {
        // As systemd stops a service: every process of it signalled together.
        QCOMPARE(::kill(client, SIGTERM), 0);
        QCOMPARE(::kill(copiesOf(m_watchdog).front(), SIGTERM), 0);
    }

    QTRY_VERIFY_WITH_TIMEOUT(copiesOf(m_client).empty() && copiesOf(m_watchdog).empty(), 10000);
    QTest::qWait(1000); // long past a watch period: nothing comes back
    QVERIFY(copiesOf(m_client).empty());
    QVERIFY(copiesOf(m_watchdog).empty());
    if (way != QLatin1String("xEnds")) {
        // The desktop is given back.
        QTRY_COMPARE(x->tryGrabKeyboard(), int(GrabSuccess));
        QVERIFY(!coveringWindowOf(*x));
    }
}

int main(int argc, char *argv[])
{
    if (LockFileHolder::isAsked(argc, argv))
        return LockFileHolder::run(argc, argv);
    if (KeyReaderProbe::isAsked(argc, argv))
        return KeyReaderProbe::run(argv);
    QApplication app(argc, argv);
    tst_LockAttacks test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_lockattacks.moc"
