#include "ProgramCopy.h"
#include "OwnDisplay.h"
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

#include "X11TestClient.h"

namespace {

// xdotool returns before the server has delivered the events it made.
constexpr int kDeliveryMs = 300;

// Key presses that reached this client's windows since the last call.
int drainKeyPresses(Display *display)
{
    XSync(display, False);
    int presses = 0;
    while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
        presses += event.type == KeyPress;
    }
    return presses;
}

Window activeWindow(const X11TestClient &client)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char *data = nullptr;
    Window active = 0;
    if (XGetWindowProperty(client.display(), client.root(), client.atom("_NET_ACTIVE_WINDOW"), 0, 1,
                           False, XA_WINDOW, &type, &format, &count, &remaining, &data)
                == Success
        && data) {
        if (count == 1)
            active = *reinterpret_cast<Window *>(data);
        XFree(data);
    }
    return active;
}

bool pressKeys(const QString &keys)
{
    return QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), keys}) == 0;
}

// Alt held the way a person holds it: openbox finishes its window cycle on the Alt release,
// and a chord sent in one burst is sometimes taken for nothing.
bool holdAltPressTab()
{
    const auto xdotool = [](const QStringList &args) {
        return QProcess::execute(QStringLiteral("xdotool"), args) == 0;
    };
    bool ok = xdotool({QStringLiteral("keydown"), QStringLiteral("alt")});
    QTest::qWait(100);
    ok = pressKeys(QStringLiteral("Tab")) && ok;
    QTest::qWait(100);
    return xdotool({QStringLiteral("keyup"), QStringLiteral("alt")}) && ok;
}

} // namespace

// The real lock client under Xvfb with openbox: what a person at the keyboard can and cannot
// do while it stands, and that an orderly end (SIGTERM with no watchdog left, as when the
// whole service is stopped) gives the desktop back.
class tst_LockdownE2E : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void escapeKeysWorkWithoutTheLock();
    void escapeKeysChangeNothingWhileLocked();
    void sigtermGivesEverythingBack();

private:
    void startLockClient();
    bool isLocked() const;
    void focusProbe(Window window);

    QTemporaryDir m_folder;
    std::unique_ptr<X11TestClient> m_client;
    std::unique_ptr<QProcess> m_lockClient;
    Window m_dock = 0;
    Window m_probeA = 0;
    Window m_probeB = 0;
    int m_serverKeys = 0;
};

void tst_LockdownE2E::initTestCase()
{
    TOLLVANE_REQUIRE_OWN_DISPLAY();
    const QString binary = QStringLiteral(TOLLVANE_BIN_DIR "/tollvane");
    if (!QFileInfo(binary).isExecutable())
        QSKIP("the lock client is not built");
    QVERIFY(!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty());
    // Its own folder, so that its settings file is a fresh one and never the build's. No
    // watchdog beside it: the client would leave the lock to it after the SIGTERM.
    QVERIFY(m_folder.isValid());
    const QString copied = ProgramCopy::into(m_folder.path(), QStringLiteral("tollvane"));
    QVERIFY2(copied.isEmpty(), qPrintable(copied));

    m_client = std::make_unique<X11TestClient>();
    QVERIFY(m_client->display());
    m_dock = m_client->createDock();
    m_probeA = m_client->createWindow("ProbeA", "probe A", false, 50, 50);
    m_probeB = m_client->createWindow("ProbeB", "probe B", false, 400, 50);
    for (Window probe : {m_probeA, m_probeB}) {
        XSelectInput(m_client->display(), probe, KeyPressMask | FocusChangeMask);
        XMapWindow(m_client->display(), probe);
    }
    XSync(m_client->display(), False);
    QTRY_VERIFY(m_client->isViewable(m_dock) && m_client->isViewable(m_probeA)
                && m_client->isViewable(m_probeB));
    m_serverKeys = m_client->serverKeyActionCount();
    QVERIFY(m_serverKeys > 0);
}

void tst_LockdownE2E::cleanupTestCase()
{
    if (m_lockClient && m_lockClient->state() != QProcess::NotRunning) {
        m_lockClient->kill();
        m_lockClient->waitForFinished(5000);
    }
}

void tst_LockdownE2E::startLockClient()
{
    m_lockClient = std::make_unique<QProcess>();
    m_lockClient->setProgram(m_folder.filePath(QStringLiteral("tollvane")));
    m_lockClient->setWorkingDirectory(m_folder.path());
    m_lockClient->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_lockClient->start();
    QVERIFY(m_lockClient->waitForStarted());
}

bool tst_LockdownE2E::isLocked() const
{
    return m_client->isUnmapped(m_dock) && m_client->tryGrabKeyboard() == AlreadyGrabbed;
}

void tst_LockdownE2E::focusProbe(Window window)
{
    // Asked of the window manager, as a pager would; it also raises the window.
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = m_client->atom("_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(m_client->display(), m_client->root(), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(m_client->display(), False);
}

void tst_LockdownE2E::escapeKeysWorkWithoutTheLock()
{
    // The control: the same presses reach a focused window, and Alt+Tab moves the focus.
    focusProbe(m_probeA);
    QTRY_COMPARE(activeWindow(*m_client), m_probeA);
    drainKeyPresses(m_client->display());
    const QStringList keys {QStringLiteral("ctrl+Escape"), QStringLiteral("super"),
                            QStringLiteral("ctrl+alt+Delete")};
    for (const QString &key : keys) {
        QVERIFY(pressKeys(key));
        QTest::qWait(kDeliveryMs);
        QVERIFY2(drainKeyPresses(m_client->display()) > 0, qPrintable(key));
    }
    QVERIFY(holdAltPressTab());
    QTRY_COMPARE(activeWindow(*m_client), m_probeB);
}

void tst_LockdownE2E::escapeKeysChangeNothingWhileLocked()
{
    startLockClient();
    QTRY_VERIFY_WITH_TIMEOUT(isLocked(), 15000);
    // The keyboard focus is on the lock window (the window manager does not follow focus
    // changes during a grab, so its idea of the active window is not asked).
    const QList<Window> notTheLock {0, PointerRoot, m_client->root(), m_probeA, m_probeB};
    QTRY_VERIFY(!notTheLock.contains(m_client->inputFocus()));
    const Window lockWindow = m_client->inputFocus();

    // Even a window given the focus behind the lock's back receives none of the keys.
    focusProbe(m_probeA);
    XSetInputFocus(m_client->display(), m_probeA, RevertToParent, CurrentTime);
    drainKeyPresses(m_client->display());
    const QStringList keys {QStringLiteral("ctrl+Escape"),
                            QStringLiteral("super"),
                            QStringLiteral("Menu"),
                            QStringLiteral("ctrl+alt+Delete"),
                            QStringLiteral("ctrl+shift+Escape"),
                            QStringLiteral("alt+F2"),
                            QStringLiteral("alt+Tab"),
                            QStringLiteral("a")};
    for (const QString &key : keys) {
        QVERIFY(pressKeys(key));
        QTest::qWait(kDeliveryMs);
        QVERIFY2(drainKeyPresses(m_client->display()) == 0, qPrintable(key));
    }
    QVERIFY(holdAltPressTab());
    QTest::qWait(kDeliveryMs);
    QCOMPARE(drainKeyPresses(m_client->display()), 0);
    // Alt+Tab switched nothing; the lock window still has the focus, is in front and locked.
    QTRY_COMPARE(m_client->inputFocus(), lockWindow);
    QVERIFY(m_client->isAbove(lockWindow, m_probeA));
    QVERIFY(m_client->isAbove(lockWindow, m_probeB));
    QVERIFY(isLocked());
    QCOMPARE(m_client->serverKeyActionCount(), 0);
    QCOMPARE(m_client->tryGrabKey(XK_Escape, ControlMask), int(BadAccess));
    QVERIFY(m_lockClient->state() == QProcess::Running);
}

void tst_LockdownE2E::sigtermGivesEverythingBack()
{
    if (!m_lockClient || m_lockClient->state() != QProcess::Running)
        QSKIP("the lock client is not running");
    ::kill(static_cast<pid_t>(m_lockClient->processId()), SIGTERM);
    QVERIFY(m_lockClient->waitForFinished(10000));
    QCOMPARE(m_lockClient->exitStatus(), QProcess::NormalExit);

    QTRY_VERIFY(m_client->isViewable(m_dock));
    QCOMPARE(m_client->tryGrabKeyboard(), int(GrabSuccess));
    QCOMPARE(m_client->tryGrabPointer(), int(GrabSuccess));
    QCOMPARE(m_client->tryGrabKey(XK_Escape, ControlMask), 0);
    QCOMPARE(m_client->tryGrabKey(XK_Delete, ControlMask | Mod1Mask), 0);
    QCOMPARE(m_client->tryGrabKey(XK_Super_L, 0), 0);
    QCOMPARE(m_client->serverKeyActionCount(), m_serverKeys);
}

QTEST_GUILESS_MAIN(tst_LockdownE2E)
#include "tst_lockdown_e2e.moc"
