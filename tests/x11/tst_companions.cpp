// The two companions as built, on a real X display: watchdog.exe keeps a client named
// "tollvane" alive, CloseAllWindows.exe asks the other windows to close. The fake client is a
// copy of this very test binary named "tollvane": run under that name it only waits (or, with
// --window, shows a window of its own and waits for it to be closed).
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

const QString kClient = QStringLiteral("tollvane");

bool isOurCopy(pid_t pid, const QString &path)
{
    return QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid))
            == QFileInfo(path).canonicalFilePath();
}

int ourCopies(ProcessTable &table, const QString &path)
{
    table.invalidate();
    const auto found = table.find(kClient);
    return int(std::count_if(found.begin(), found.end(), [&](const ProcessTable::Process &process) {
        return isOurCopy(process.pid, path);
    }));
}

// Another "tollvane" (a lock client some other test or person runs) makes the watchdog rightly
// leave ours alone: no verdict is possible then.
bool foreignClientRuns(ProcessTable &table, const QString &path)
{
    table.invalidate();
    return table.count(kClient) > ourCopies(table, path);
}

// Ends the fake clients this test started (never anyone else's "tollvane").
void endCopies(ProcessTable &table, const QString &path)
{
    table.invalidate();
    for (const ProcessTable::Process &process : table.find(kClient)) {
        if (isOurCopy(process.pid, path))
            ::kill(process.pid, SIGKILL);
    }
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
    XSetWMProtocols(display, window, &deleteWindow, 1);
    if (type) {
        const Atom typeAtom = atom(display, type);
        XChangeProperty(display, window, atom(display, "_NET_WM_WINDOW_TYPE"), XA_ATOM, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char *>(&typeAtom), 1);
    }
    XMapWindow(display, window);
    return window;
}

// The fake lock client: waits for a signal, or shows a window (its _NET_WM_PID names this
// process) and ends when it is asked to close.
int fakeClient(int argc, char *argv[])
{
    if (argc < 2 || std::strcmp(argv[1], "--window") != 0) {
        for (;;)
            ::pause();
    }
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return 1;
    const Window window = createWindow(display, "notus", "Notus", nullptr);
    const unsigned long pid = static_cast<unsigned long>(::getpid());
    XChangeProperty(display, window, atom(display, "_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(&pid), 1);
    XFlush(display);
    const Atom deleteWindow = atom(display, "WM_DELETE_WINDOW");
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == ClientMessage && Atom(event.xclient.data.l[0]) == deleteWindow)
            return 0;
    }
}

} // namespace

class tst_Companions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void watchdogBringsBackAKilledClient();
    void watchdogReportsAMissingClientOnceAndKeepsTrying();
    void watchdogSlowsDownForAClientThatKeepsDying();
    void closeAllWindowsAsksAllButTheClient_data();
    void closeAllWindowsAsksAllButTheClient();

private:
    QString m_watchdog;
    QString m_closeAll;
};

void tst_Companions::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("needs an X display with a window manager");
    m_watchdog = QStringLiteral(TOLLVANE_BIN_DIR "/watchdog.exe");
    m_closeAll = QStringLiteral(TOLLVANE_BIN_DIR "/CloseAllWindows.exe");
    QVERIFY2(QFileInfo(m_watchdog).isExecutable(), qPrintable(m_watchdog));
    QVERIFY2(QFileInfo(m_closeAll).isExecutable(), qPrintable(m_closeAll));
}

void tst_Companions::init()
{
    ProcessTable table;
    if (QByteArray(QTest::currentTestFunction()).startsWith("watchdog")
        && foreignClientRuns(table, QString()))
        QSKIP("a process named tollvane already runs here; the watchdog would rightly leave it "
              "alone");
}

void tst_Companions::watchdogBringsBackAKilledClient()
{
    QTemporaryDir dir;
    const QString watchdogPath = dir.filePath(QStringLiteral("watchdog.exe"));
    const QString clientPath = dir.filePath(kClient);
    QVERIFY(QFile::copy(m_watchdog, watchdogPath));
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), clientPath));
    ProcessTable table;
    auto cleanup = qScopeGuard([&] { endCopies(table, clientPath); });

    QProcess watchdog;
    watchdog.start(watchdogPath, {});
    QVERIFY(watchdog.waitForStarted());
    // None runs at first: the watchdog starts one.
    QTRY_COMPARE(table.count(kClient), 1);
    const ProcessTable::Process first = table.find(kClient).front();
    QVERIFY(isOurCopy(first.pid, clientPath));

    ::kill(first.pid, SIGKILL);
    QElapsedTimer back;
    back.start();
    std::optional<ProcessTable::Process> second;
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                 const auto found = table.find(kClient);
                                 if (found.size() == 1 && found.front().pid != first.pid)
                                     second = found.front();
                                 return second.has_value();
                             }()),
                             1000);
    qInfo() << "client back after" << back.elapsed() << "ms";
    QVERIFY(isOurCopy(second->pid, clientPath));
    // Ticks go on; a running client is never doubled.
    QTest::qWait(1000);
    if (foreignClientRuns(table, clientPath))
        QSKIP("another tollvane started meanwhile");
    QCOMPARE(ourCopies(table, clientPath), 1);

    watchdog.terminate(); // SIGTERM
    QVERIFY(watchdog.waitForFinished(3000));
    QCOMPARE(watchdog.exitStatus(), QProcess::NormalExit);
    QCOMPARE(watchdog.exitCode(), 0);
    const QString log = QString::fromLocal8Bit(watchdog.readAllStandardError());
    QCOMPARE(log.count(QStringLiteral("started it again")), 2);
    // Ending the watchdog leaves the client alone.
    QCOMPARE(ourCopies(table, clientPath), 1);
}

void tst_Companions::watchdogReportsAMissingClientOnceAndKeepsTrying()
{
    QTemporaryDir dir;
    const QString watchdogPath = dir.filePath(QStringLiteral("watchdog.exe"));
    const QString clientPath = dir.filePath(kClient);
    QVERIFY(QFile::copy(m_watchdog, watchdogPath));
    ProcessTable table;
    auto cleanup = qScopeGuard([&] { endCopies(table, clientPath); });

    QProcess watchdog;
    watchdog.start(watchdogPath, {QStringLiteral("--interval-ms"), QStringLiteral("50")});
    QVERIFY(watchdog.waitForStarted());
    QTest::qWait(800); // some fifteen looks, all failing the same way
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), clientPath));
    QTRY_VERIFY(ourCopies(table, clientPath) == 1 || foreignClientRuns(table, clientPath));
    if (foreignClientRuns(table, clientPath))
        QSKIP("another tollvane started meanwhile");

    watchdog.terminate();
    QVERIFY(watchdog.waitForFinished(3000));
    QCOMPARE(watchdog.exitCode(), 0);
    const QString log = QString::fromLocal8Bit(watchdog.readAllStandardError());
    QCOMPARE(log.count(QStringLiteral("no such file")), 1);
    QCOMPARE(log.count(QStringLiteral("started it again")), 1);
}

void tst_Companions::watchdogSlowsDownForAClientThatKeepsDying()
{
    QTemporaryDir dir;
    const QString watchdogPath = dir.filePath(QStringLiteral("watchdog.exe"));
    QVERIFY(QFile::copy(m_watchdog, watchdogPath));
    QVERIFY(QFile::copy(QStringLiteral("/bin/true"), dir.filePath(kClient))); // ends at once

    QProcess watchdog;
    watchdog.start(watchdogPath, {QStringLiteral("--interval-ms"), QStringLiteral("50")});
    QVERIFY(watchdog.waitForStarted());
    QTest::qWait(2000); // forty looks
    ProcessTable table;
    if (foreignClientRuns(table, QString()))
        QSKIP("another tollvane started meanwhile");
    watchdog.terminate();
    QVERIFY(watchdog.waitForFinished(3000));
    const qsizetype starts = QString::fromLocal8Bit(watchdog.readAllStandardError())
                                     .count(QStringLiteral("started it again"));
    // At once for the first ones, then 100, 200, 400, 800 ms apart: some eight starts, not forty.
    QVERIFY2(starts >= 4 && starts <= 12, qPrintable(QString::number(starts)));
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
        QTRY_VERIFY(bareServer.canReadLine());
        displayName = QLatin1Char(':') + QString::fromLatin1(bareServer.readLine().trimmed());
    }
    auto stopServer = qScopeGuard([&] {
        if (bareServer.state() != QProcess::NotRunning) {
            bareServer.terminate();
            bareServer.waitForFinished(3000);
        }
    });
    Display *display = XOpenDisplay(displayName.toLocal8Bit().constData());
    QVERIFY2(display, qPrintable(displayName));
    auto closeDisplay = qScopeGuard([&] { XCloseDisplay(display); });

    struct Case
    {
        const char *instance;
        const char *windowClass;
        const char *type;
        bool closes;
        Window window = None;
        bool asked = false;
    };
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
    client.start(clientPath, {QStringLiteral("--window")});
    QVERIFY(client.waitForStarted());
    auto endHelpers = qScopeGuard([&] {
        for (QProcess *helper : {&message, &client}) {
            helper->kill();
            helper->waitForFinished(2000);
        }
    });

    const Window root = DefaultRootWindow(display);
    QTRY_VERIFY(hasViewableWindow(display, root, "tvclose")
                && hasViewableWindow(display, root, "notus"));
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
    const QRegularExpressionMatch counts
            = QRegularExpression(QStringLiteral("asked (\\d+) window\\(s\\) to close; left (\\d+)"))
                      .match(log);
    QVERIFY2(counts.hasMatch(), qPrintable(log));
    QVERIFY(counts.captured(1).toInt() >= 3); // plain, normal, xmessage
    QVERIFY(counts.captured(2).toInt() >= 3); // the client's three

    const Atom protocols = atom(display, "WM_PROTOCOLS");
    const Atom deleteWindow = atom(display, "WM_DELETE_WINDOW");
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
    QTRY_VERIFY(std::all_of(std::begin(cases), std::end(cases), [&](const Case &item) {
        collect();
        return item.asked || !item.closes;
    }));
    // xmessage closes when asked (it may have ended already while the events above were read).
    QTRY_COMPARE_WITH_TIMEOUT(message.state(), QProcess::NotRunning, 5000);
    QTest::qWait(300);
    collect();
    for (const Case &item : cases)
        QVERIFY2(item.asked == item.closes, item.type ? item.type : item.windowClass);
    QCOMPARE(client.state(), QProcess::Running);
}

int main(int argc, char *argv[])
{
    if (QFileInfo(QString::fromLocal8Bit(argv[0])).fileName() == kClient)
        return fakeClient(argc, argv);
    QCoreApplication app(argc, argv);
    tst_Companions test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_companions.moc"
