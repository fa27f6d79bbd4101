// The two companions as built, on a real X display: watchdog.exe keeps the client in its
// folder alive, CloseAllWindows.exe asks the other windows to close. The fake client is a copy
// of this very test binary named "tollvane": run under that name it only waits (or, with
// --window, shows a window of its own and waits for it to be closed). It never locks, so the
// watchdog's cover keeps the screen after a kill; the lock client itself is tst_watchdog_e2e's.
#include "OwnDisplay.h"
#include "ProgramCopy.h"
#include "TrySeen.h"
#include "platform/process/ProcessTable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace {

// The name the fake client runs under. main checks argv[0] against it, the watchdog tests copy
// this binary to it beside watchdog.exe, and ProcessTable::find looks processes up by it.
const QString kClient = QStringLiteral("tollvane");

// A process counts only when both checks hold: /proc/<pid>/exe points at this very copy, and
// /proc/<pid> belongs to our uid. The first rules out the copy in elsewhere/, the second the same
// file run under another account. For a pid that has ended the link target is empty, so it never
// matches.
bool isOurCopy(pid_t pid, const QString &path)
{
    return QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid))
            == QFileInfo(path).canonicalFilePath()
            && QFileInfo(QStringLiteral("/proc/%1").arg(pid)).ownerId() == ::getuid();
}

// Processes of our account running this very file (a copy of the fake client).
std::vector<pid_t> ourCopies(ProcessTable &table, const QString &path)
{
    // Invalidated first, so each call, and each poll of TRY_SEEN_WITH_TIMEOUT, reads the processes
    // anew.
    table.invalidate();
    std::vector<pid_t> pids;
    for (const ProcessTable::Process &process : table.find(kClient)) {
        if (isOurCopy(process.pid, path))
            pids.push_back(process.pid);
    }
    return pids;
}

// Ends the fake clients this test started (never anyone else's "tollvane").
void endCopies(ProcessTable &table, const QString &path)
{
    // Only pids that pass isOurCopy get SIGKILL, so a decoy in elsewhere/ or under another account
    // is left to its own guard.
    for (pid_t pid : ourCopies(table, path))
        ::kill(pid, SIGKILL);
}

// An account that is not ours, for a process the watchdog must not take for the client.
// Needs root (CI runs as root); empty when it cannot be had.
QString otherAccount()
{
    static const QString name = QStringLiteral("tvdecoy");
    // Creating an account needs root. Anyone else gets an empty name, and the test that asked for
    // one skips.
    if (::getuid() != 0)
        return {};
    // True only when the command ends normally with code 0 within 30 s.
    auto run = [](const QString &program, const QStringList &arguments) {
        QProcess process;
        process.start(program, arguments);
        return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit
                && process.exitCode() == 0;
    };
    // id -u succeeds when the account already exists from an earlier run. Otherwise a system
    // account is added with no home and a shell that refuses logins. If both fail, the name is
    // empty.
    if (!run(QStringLiteral("id"), {QStringLiteral("-u"), name})
        && !run(QStringLiteral("useradd"),
                {QStringLiteral("--system"), QStringLiteral("--no-create-home"),
                 QStringLiteral("--shell"), QStringLiteral("/usr/sbin/nologin"), name}))
        return {};
    return name;
}

QString watchdogLog(QProcess &watchdog)
{
    // Reading takes what the watchdog has written so far, so a second call returns only newer
    // text. That is why watchdogEndsWithItsDisplay joins two readings.
    return QString::fromLocal8Bit(watchdog.readAllStandardError());
}

Atom atom(Display *display, const char *name) { return XInternAtom(display, name, False); }

std::vector<Window> windowList(Display *display, Window window, Atom property)
{
    std::vector<Window> windows;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char *data = nullptr;
    // Asks for up to 4096 items of type WINDOW. Xlib returns 32-bit items as an array of long, so
    // count items are read as unsigned long. A missing property leaves data null and the list
    // empty.
    if (XGetWindowProperty(display, window, property, 0, 4096, False, XA_WINDOW, &type, &format,
                           &count, &after, &data)
                == Success
        && data) {
        const auto *items = reinterpret_cast<const unsigned long *>(data);
        windows.assign(items, items + count);
        XFree(data);
    }
    return windows;
}

// A viewable window anywhere below root whose WM_CLASS instance name is name.
bool hasViewableWindow(Display *display, Window window, const char *name)
{
    XClassHint hint = {};
    bool found = false;
    // The window's own WM_CLASS is checked first; both strings Xlib allocated are freed whether or
    // not the name matches.
    if (XGetClassHint(display, window, &hint)) {
        XWindowAttributes attributes;
        found = hint.res_name && std::strcmp(hint.res_name, name) == 0
                && XGetWindowAttributes(display, window, &attributes)
                && attributes.map_state == IsViewable;
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    Window root = None;
    Window parent = None;
    Window *children = nullptr;
    unsigned int count = 0;
    // Searches depth first below the window and stops at the first match: under a window manager a
    // client window sits inside a frame, not directly below root.
    if (!found && XQueryTree(display, window, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !found; ++i)
            found = hasViewableWindow(display, children[i], name);
    }
    if (children)
        XFree(children);
    return found;
}

// A window in the window manager's client list whose WM_CLASS instance name is name.
bool isManaged(Display *display, const char *name)
{
    // Reads _NET_CLIENT_LIST again on each call. On a display with no window manager nothing sets
    // it, so the answer is false.
    for (Window window :
         windowList(display, DefaultRootWindow(display), atom(display, "_NET_CLIENT_LIST"))) {
        XClassHint hint = {};
        if (!XGetClassHint(display, window, &hint))
            continue;
        const bool found = hint.res_name && std::strcmp(hint.res_name, name) == 0;
        XFree(hint.res_name);
        XFree(hint.res_class);
        if (found)
            return true;
    }
    return false;
}

Window createWindow(Display *display, const char *instance, const char *windowClass,
                    const char *type)
{
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 10, 10, 120, 60,
                                              0, 0, 0xffffff);
    XClassHint hint;
    hint.res_name = const_cast<char *>(instance);
    hint.res_class = const_cast<char *>(windowClass);
    XSetClassHint(display, window, &hint);
    Atom deleteWindow = atom(display, "WM_DELETE_WINDOW");
    // Each window takes part in WM_DELETE_WINDOW, so a request to close it arrives as a
    // WM_PROTOCOLS client message. closeAllWindowsAsksAllButTheClient and fakeClient wait for
    // exactly that message.
    XSetWMProtocols(display, window, &deleteWindow, 1);
    // A null type leaves _NET_WM_WINDOW_TYPE unset, as for the plain case and the fake client's
    // window.
    if (type) {
        const Atom typeAtom = atom(display, type);
        XChangeProperty(display, window, atom(display, "_NET_WM_WINDOW_TYPE"), XA_ATOM, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char *>(&typeAtom), 1);
    }
    // Mapped but not synced: the caller flushes or syncs before anything depends on the window.
    XMapWindow(display, window);
    return window;
}

// The fake lock client: waits for a signal, or shows a window (its _NET_WM_PID names this
// process) and ends when it is asked to close.
int fakeClient(int argc, char *argv[])
{
    // Without --window the fake client only sleeps in pause() and never returns. It ends by a
    // signal, such as SIGKILL from endCopies or from the watchdog.
    if (argc < 2 || std::strcmp(argv[1], "--window") != 0) {
        for (;;)
            ::pause();
    }
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return 1;
    const Window window = createWindow(display, "notus", "Notus", nullptr);
    // _NET_WM_PID holds the pid of this process, which is named tollvane. Format-32 property data
    // is passed as long, hence unsigned long.
    const unsigned long pid = static_cast<unsigned long>(::getpid());
    XChangeProperty(display, window, atom(display, "_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(&pid), 1);
    XFlush(display);
    const Atom deleteWindow = atom(display, "WM_DELETE_WINDOW");
    // Returns 0 on the first WM_DELETE_WINDOW request and ignores every other event.
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == ClientMessage && Atom(event.xclient.data.l[0]) == deleteWindow)
            return 0;
    }
}

} // namespace

// Each watchdog test builds its own temporary folder holding watchdog.exe and, where needed, a
// copy of this binary named tollvane. The watchdog therefore looks after that copy alone.
// m_watchdog and m_closeAll are the built programs, checked in initTestCase.
class tst_Companions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void watchdogBringsBackAKilledClient_data();
    void watchdogBringsBackAKilledClient();
    void watchdogReportsAMissingClientOnceAndKeepsTrying();
    void watchdogSlowsDownForAClientThatKeepsDying();
    void watchdogKillsAClientStoppedForMoreThanASecond();
    void watchdogEndsWithItsDisplay();
    void closeAllWindowsAsksAllButTheClient_data();
    void closeAllWindowsAsksAllButTheClient();

private:
    QString m_watchdog;
    QString m_closeAll;
};

void tst_Companions::initTestCase()
{
    TOLLVANE_REQUIRE_OWN_DISPLAY();
    m_watchdog = QStringLiteral(TOLLVANE_BIN_DIR "/watchdog.exe");
    m_closeAll = QStringLiteral(TOLLVANE_BIN_DIR "/CloseAllWindows.exe");
    QVERIFY2(QFileInfo(m_watchdog).isExecutable(), qPrintable(m_watchdog));
    QVERIFY2(QFileInfo(m_closeAll).isExecutable(), qPrintable(m_closeAll));
}

void tst_Companions::watchdogBringsBackAKilledClient_data()
{
    // An empty decoy starts no second process; otherwise the text picks which process is started
    // before the watchdog.
    QTest::addColumn<QString>("decoy");
    QTest::newRow("no decoy") << QString();
    // A process named tollvane that is not the client's file does not stand in for it.
    QTest::newRow("another program named tollvane") << QStringLiteral("copy");
    // Nor does the client's own file run under another account.
    QTest::newRow("the client's file run by another account") << QStringLiteral("account");
}

void tst_Companions::watchdogBringsBackAKilledClient()
{
    QFETCH(QString, decoy);
    QTemporaryDir dir;
    // elsewhere/ holds a second copy named tollvane, which lies outside the watchdog's folder.
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("elsewhere")));
    const QString watchdogPath = dir.filePath(QStringLiteral("watchdog.exe"));
    const QString clientPath = dir.filePath(kClient);
    const QString decoyPath = dir.filePath(QStringLiteral("elsewhere/") + kClient);
    QCOMPARE(ProgramCopy::into(dir.path(), QStringLiteral("watchdog.exe")), QString());
    // Both copies are this test binary, so main sends them to fakeClient, where they wait for a
    // signal.
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), clientPath));
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), decoyPath));
    ProcessTable table;
    // Declared after table, so this guard runs while table still exists: scope guards end in
    // reverse order.
    auto cleanup = qScopeGuard([&] { endCopies(table, clientPath); });

    QProcess decoyProcess;
    auto endDecoy = qScopeGuard([&] {
        decoyProcess.kill();
        decoyProcess.waitForFinished(3000);
    });
    if (decoy == QLatin1String("copy")) {
        decoyProcess.start(decoyPath, {});
    } else if (decoy == QLatin1String("account")) {
        const QString account = otherAccount();
        if (account.isEmpty())
            QSKIP("needs root to run a process under another account");
        // A temporary folder is created for its owner alone. Read and search rights for others let
        // the other account reach the copy inside.
        QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                              | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                              | QFileDevice::ExeOther));
        // setpriv sets the real and effective uid and gid to the account, drops supplementary
        // groups, then runs the client's own file, the one the watchdog looks after.
        decoyProcess.start(QStringLiteral("setpriv"),
                           {QStringLiteral("--reuid=") + account, QStringLiteral("--regid=") + account,
                            QStringLiteral("--clear-groups"), clientPath});
    }
    if (!decoy.isEmpty()) {
        QVERIFY(decoyProcess.waitForStarted());
        // The process first runs as setpriv. Waiting until it reads as tollvane makes the decoy
        // look like the client before the watchdog starts.
        QTRY_VERIFY(ProcessTable::imageNameOf(pid_t(decoyProcess.processId())) == kClient);
    }

    QProcess watchdog;
    watchdog.start(watchdogPath, {});
    QVERIFY(watchdog.waitForStarted());
    auto explain = qScopeGuard([&] {
        if (QTest::currentTestFailed())
            qInfo().noquote() << "watchdog.exe said:" << watchdogLog(watchdog);
    });
    // None of ours runs at first: the watchdog starts one.
    std::vector<pid_t> found;
    // Exactly one of our copies runs: the watchdog started it, and the decoy, if any, does not
    // count.
    TRY_SEEN_WITH_TIMEOUT((found = ourCopies(table, clientPath)).size() == 1, 5000);
    const pid_t first = found.front();

    ::kill(first, SIGKILL);
    QElapsedTimer back;
    back.start();
    TRY_SEEN_WITH_TIMEOUT((found = ourCopies(table, clientPath)).size() == 1 && found.front() != first,
                          10000);
    qInfo() << "client back after" << back.elapsed() << "ms";
    // The watchdog waits on the new one; a running client is never doubled.
    QTest::qWait(1000);
    QCOMPARE(ourCopies(table, clientPath).size(), size_t(1));
    if (!decoy.isEmpty())
        QCOMPARE(decoyProcess.state(), QProcess::Running); // left alone

    watchdog.terminate(); // SIGTERM
    QVERIFY(watchdog.waitForFinished(3000));
    QCOMPARE(watchdog.exitStatus(), QProcess::NormalExit);
    QCOMPARE(watchdog.exitCode(), 0);
    const QString log = watchdogLog(watchdog);
    // Two starts are expected, the first when none ran and one after the kill; the log names the
    // killed pid as ended.
    QCOMPARE(log.count(QStringLiteral("started it again")), 2);
    QVERIFY2(log.contains(QStringLiteral("pid %1 ended").arg(first)), qPrintable(log));
    // Ending the watchdog leaves the client alone.
    QCOMPARE(ourCopies(table, clientPath).size(), size_t(1));
}

void tst_Companions::watchdogReportsAMissingClientOnceAndKeepsTrying()
{
    QTemporaryDir dir;
    const QString watchdogPath = dir.filePath(QStringLiteral("watchdog.exe"));
    const QString clientPath = dir.filePath(kClient);
    QCOMPARE(ProgramCopy::into(dir.path(), QStringLiteral("watchdog.exe")), QString());
    ProcessTable table;
    auto cleanup = qScopeGuard([&] { endCopies(table, clientPath); });

    QProcess watchdog;
    // The failure must be reported once, however often it repeats, since many 50 ms attempts pass
    // before the file is copied in.
    watchdog.start(watchdogPath, {QStringLiteral("--interval-ms"), QStringLiteral("50")});
    QVERIFY(watchdog.waitForStarted());
    QTest::qWait(800); // some fifteen attempts, all failing the same way
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), clientPath));
    // Once the copy exists the next attempt succeeds, so the log holds one "no such file" and one
    // start.
    TRY_SEEN_WITH_TIMEOUT(ourCopies(table, clientPath).size() == 1, 5000);

    watchdog.terminate();
    QVERIFY(watchdog.waitForFinished(3000));
    QCOMPARE(watchdog.exitCode(), 0);
    const QString log = watchdogLog(watchdog);
    QCOMPARE(log.count(QStringLiteral("no such file")), 1);
    QCOMPARE(log.count(QStringLiteral("started it again")), 1);
}

void tst_Companions::watchdogSlowsDownForAClientThatKeepsDying()
{
    QTemporaryDir dir;
    const QString watchdogPath = dir.filePath(QStringLiteral("watchdog.exe"));
    QCOMPARE(ProgramCopy::into(dir.path(), QStringLiteral("watchdog.exe")), QString());
    // /bin/true under the client's name ends before it could take any grab; the log line checked
    // at the end reports that.
    QVERIFY(QFile::copy(QStringLiteral("/bin/true"), dir.filePath(kClient))); // ends at once

    QProcess watchdog;
    watchdog.start(watchdogPath, {QStringLiteral("--interval-ms"), QStringLiteral("50")});
    QVERIFY(watchdog.waitForStarted());
    QTest::qWait(2000);
    watchdog.terminate();
    QVERIFY(watchdog.waitForFinished(3000));
    const QString log = watchdogLog(watchdog);
    const qsizetype starts = log.count(QStringLiteral("started it again"));
    // At once for the first ones, then 100, 200, 400, 800 ms apart: some eight starts, not
    // the hundreds an unchecked loop would make.
    QVERIFY2(starts >= 4 && starts <= 12, qPrintable(QString::number(starts)));
    QVERIFY(log.contains(QStringLiteral("before it held keyboard and pointer")));
}

void tst_Companions::watchdogKillsAClientStoppedForMoreThanASecond()
{
    QTemporaryDir dir;
    const QString watchdogPath = dir.filePath(QStringLiteral("watchdog.exe"));
    const QString clientPath = dir.filePath(kClient);
    QCOMPARE(ProgramCopy::into(dir.path(), QStringLiteral("watchdog.exe")), QString());
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), clientPath));
    ProcessTable table;
    auto cleanup = qScopeGuard([&] { endCopies(table, clientPath); });

    QProcess watchdog;
    watchdog.start(watchdogPath, {});
    QVERIFY(watchdog.waitForStarted());
    auto explain = qScopeGuard([&] {
        if (QTest::currentTestFailed())
            qInfo().noquote() << "watchdog.exe said:" << watchdogLog(watchdog);
    });
    std::vector<pid_t> found;
    TRY_SEEN_WITH_TIMEOUT((found = ourCopies(table, clientPath)).size() == 1, 5000);
    // SIGSTOP leaves the process in the table but halted, so the watchdog must act on its stopped
    // state rather than on a missing pid.
    const pid_t stopped = found.front();

    ::kill(stopped, SIGSTOP);
    // Killed after a second or so, and a new one started (the limit is for a busy machine).
    TRY_SEEN_WITH_TIMEOUT((found = ourCopies(table, clientPath)).size() == 1 && found.front() != stopped,
                          15000);
    char state = 0;
    unsigned long long startTime = 0;
    // A failed readStatus means the pid is gone, and 'Z' means it died and waits to be reaped.
    // Either way the stopped process no longer runs.
    QVERIFY(!ProcessTable::readStatus(stopped, &state, &startTime) || state == 'Z');

    watchdog.terminate();
    QVERIFY(watchdog.waitForFinished(3000));
    const QString log = watchdogLog(watchdog);
    QVERIFY2(log.contains(QStringLiteral("pid %1 is stopped for more than").arg(stopped)),
             qPrintable(log));
}

void tst_Companions::watchdogEndsWithItsDisplay()
{
    // A display of our own, to take away. Its number is far above those the other tests'
    // servers take (the lowest free): one of them started on the number just given up would
    // be a display the watchdog may rightly connect to again.
    int number = 1000 + int(::getpid() % 4000);
    // For example, pid 12345 gives 1345. A number whose socket or lock file exists is passed over
    // for the next free one.
    while (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number))
           || QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
        ++number;
    const QString displayName = QStringLiteral(":%1").arg(number);
    QProcess server;
    server.start(QStringLiteral("Xvfb"),
                 {displayName, QStringLiteral("-screen"), QStringLiteral("0"),
                  QStringLiteral("640x480x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!server.waitForStarted())
        QSKIP("Xvfb is not installed");
    auto stopServer = qScopeGuard([&] {
        server.kill();
        server.waitForFinished(3000);
    });
    // Waits for the server's socket before starting the watchdog, so the watchdog has a display to
    // connect to.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)), 10000);

    QTemporaryDir dir;
    const QString watchdogPath = dir.filePath(QStringLiteral("watchdog.exe"));
    const QString clientPath = dir.filePath(kClient);
    QCOMPARE(ProgramCopy::into(dir.path(), QStringLiteral("watchdog.exe")), QString());
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), clientPath));
    ProcessTable table;
    auto cleanup = qScopeGuard([&] { endCopies(table, clientPath); });

    QProcess watchdog;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), displayName);
    // Only the watchdog gets the new display; the test's own DISPLAY is untouched.
    watchdog.setProcessEnvironment(environment);
    watchdog.start(watchdogPath, {});
    QVERIFY(watchdog.waitForStarted());
    TRY_SEEN_WITH_TIMEOUT(ourCopies(table, clientPath).size() == 1, 5000);

    server.terminate();
    QVERIFY(server.waitForFinished(5000));
    // A loaded machine may take a while to run the watchdog's reaction.
    QString log;
    // The log read on failure is kept and the rest appended below, since each read takes what it
    // returns. The watchdog must end on its own with exit code 0.
    QVERIFY2(watchdog.waitForFinished(20000), qPrintable(log = watchdogLog(watchdog)));
    QCOMPARE(watchdog.exitStatus(), QProcess::NormalExit);
    QCOMPARE(watchdog.exitCode(), 0);
    log += watchdogLog(watchdog);
    QVERIFY2(log.contains(QStringLiteral("The X display is gone")), qPrintable(log));
}

void tst_Companions::closeAllWindowsAsksAllButTheClient_data()
{
    QTest::addColumn<bool>("windowManager");
    QTest::newRow("through openbox") << true;
    QTest::newRow("no window manager") << false;
}

void tst_Companions::closeAllWindowsAsksAllButTheClient()
{
    QFETCH(bool, windowManager);
    // With a window manager, the display the tests already run on is used as it is.
    QString displayName = qEnvironmentVariable("DISPLAY");
    QProcess bareServer;
    if (!windowManager) {
        // A display of our own on which nobody manages windows.
        bareServer.start(QStringLiteral("Xvfb"),
                         {QStringLiteral("-displayfd"), QStringLiteral("1"),
                          QStringLiteral("-screen"), QStringLiteral("0"),
                          QStringLiteral("640x480x24"), QStringLiteral("-nolisten"),
                          QStringLiteral("tcp")});
        if (!bareServer.waitForStarted())
            QSKIP("Xvfb is not installed");
        // -displayfd 1 makes Xvfb pick a free display and write its number on standard output once
        // ready. That line, such as 3, becomes the display name :3.
        QTRY_VERIFY(bareServer.canReadLine());
        displayName = QLatin1Char(':') + QString::fromLatin1(bareServer.readLine().trimmed());
    }
    auto stopServer = qScopeGuard([&] {
        if (bareServer.state() != QProcess::NotRunning) {
            bareServer.terminate();
            bareServer.waitForFinished(3000);
        }
    });
    // This connection creates the test windows, so requests to close them arrive on it.
    Display *display = XOpenDisplay(displayName.toLocal8Bit().constData());
    QVERIFY2(display, qPrintable(displayName));
    auto closeDisplay = qScopeGuard([&] { XCloseDisplay(display); });

    // closes is what the test expects for that window; window and asked are filled in as the test
    // runs.
    struct Case
    {
        const char *instance;
        const char *windowClass;
        const char *type;
        bool closes;
        Window window = None;
        bool asked = false;
    };
    // Plain and normal windows must be asked. Docks, desktops and windows of class tollvane, with
    // either case of its first letter, must not.
    Case cases[] = {
            {"plain", "Tvtest", nullptr, true},
            {"normal", "Tvtest", "_NET_WM_WINDOW_TYPE_NORMAL", true},
            {"dock", "Tvtest", "_NET_WM_WINDOW_TYPE_DOCK", false},
            {"desktop", "Tvtest", "_NET_WM_WINDOW_TYPE_DESKTOP", false},
            {"client", "tollvane", nullptr, false},
            {"client", "Tollvane", "_NET_WM_WINDOW_TYPE_NORMAL", false},
    };
    for (Case &item : cases)
        item.window = createWindow(display, item.instance, item.windowClass, item.type);
    // Synced so the server holds every window before xmessage and the fake client start.
    XSync(display, False);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), displayName);
    QProcess message; // a real program's window
    message.setProcessEnvironment(environment);
    message.start(QStringLiteral("xmessage"),
                  {QStringLiteral("-name"), QStringLiteral("tvclose"), QStringLiteral("close me")});
    if (!message.waitForStarted())
        QSKIP("xmessage (x11-utils) is not installed");
    QTemporaryDir dir;
    const QString clientPath = dir.filePath(kClient);
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), clientPath));
    QProcess client; // a window whose _NET_WM_PID is a process named tollvane
    client.setProcessEnvironment(environment);
    // --window makes the copy show the notus window carrying its own pid, a window owned by a
    // process named tollvane.
    client.start(clientPath, {QStringLiteral("--window")});
    QVERIFY(client.waitForStarted());
    auto endHelpers = qScopeGuard([&] {
        for (QProcess *helper : {&message, &client}) {
            helper->kill();
            helper->waitForFinished(2000);
        }
    });

    const Window root = DefaultRootWindow(display);
    // Both helpers' windows must be viewable before CloseAllWindows runs.
    QTRY_VERIFY(hasViewableWindow(display, root, "tvclose")
                && hasViewableWindow(display, root, "notus"));
    // With openbox, every test window must also be in _NET_CLIENT_LIST before the closer starts;
    // the list is read again on each poll.
    if (windowManager) {
        QTRY_VERIFY(isManaged(display, "tvclose") && isManaged(display, "notus"));
        const Atom clientList = atom(display, "_NET_CLIENT_LIST");
        QTRY_VERIFY(std::all_of(std::begin(cases), std::end(cases), [&](const Case &item) {
            const std::vector<Window> managed = windowList(display, root, clientList);
            return std::find(managed.begin(), managed.end(), item.window) != managed.end();
        }));
    }

    QProcess closeAll;
    closeAll.setProcessEnvironment(environment);
    closeAll.start(m_closeAll, {});
    QVERIFY(closeAll.waitForFinished(10000));
    QCOMPARE(closeAll.exitCode(), 0);
    const QString log = QString::fromLocal8Bit(closeAll.readAllStandardError());
    qInfo().noquote() << log.trimmed();
    // CloseAllWindows reports both counts in this line on standard error; the checks below treat
    // them as lower bounds.
    const QRegularExpressionMatch counts
            = QRegularExpression(QStringLiteral("asked (\\d+) window\\(s\\) to close; left (\\d+)"))
                      .match(log);
    QVERIFY2(counts.hasMatch(), qPrintable(log));
    QVERIFY(counts.captured(1).toInt() >= 3); // plain, normal, xmessage
    QVERIFY(counts.captured(2).toInt() >= 3); // the client's three

    const Atom protocols = atom(display, "WM_PROTOCOLS");
    const Atom deleteWindow = atom(display, "WM_DELETE_WINDOW");
    // Drains every pending event. Only a WM_PROTOCOLS message carrying WM_DELETE_WINDOW marks the
    // window it names, and asked never goes back to false.
    auto collect = [&] {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != ClientMessage || event.xclient.message_type != protocols
                || Atom(event.xclient.data.l[0]) != deleteWindow)
                continue;
            for (Case &item : cases)
                item.asked = item.asked || item.window == event.xclient.window;
        }
    };
    // collect runs inside the predicate, so each poll reads the events that arrived since the last
    // one. A case that must not close passes whether or not it was asked yet.
    QTRY_VERIFY(std::all_of(std::begin(cases), std::end(cases), [&](const Case &item) {
        collect();
        return item.asked || !item.closes;
    }));
    // xmessage closes when asked (it may have ended already while the events above were read).
    QTRY_COMPARE_WITH_TIMEOUT(message.state(), QProcess::NotRunning, 5000);
    // A late request to a window that must stay open would arrive only now, so the events are read
    // once more before the exact check.
    QTest::qWait(300);
    collect();
    for (const Case &item : cases)
        QVERIFY2(item.asked == item.closes, item.type ? item.type : item.windowClass);
    // The fake client's window was not asked, so the process waiting for that request still runs.
    QCOMPARE(client.state(), QProcess::Running);
}

int main(int argc, char *argv[])
{
    // A copy named tollvane runs fakeClient before any Qt object exists, so it never runs the
    // tests; any other name runs the test class.
    if (QFileInfo(QString::fromLocal8Bit(argv[0])).fileName() == kClient)
        return fakeClient(argc, argv);
    // QCoreApplication is enough here: the tests reach X through Xlib on connections of their own.
    QCoreApplication app(argc, argv);
    tst_Companions test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_companions.moc"
