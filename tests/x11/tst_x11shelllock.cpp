#include "OwnDisplay.h"
#include "platform/x11/X11ServerKeys.h"
#include "platform/x11/X11ShellLock.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

#include <sys/wait.h>
#include <unistd.h>

#include "X11TestClient.h"

// The shell lock against a real X server with a window manager (Xvfb + openbox): a second
// client plays the desktop's panel and the programs that would want the keys.
class tst_X11ShellLock : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void panelsHiddenAndShown();
    void panelStartedWhileHiddenIsHidden();
    void combinationHeldWhileDisabled_data();
    void combinationHeldWhileDisabled();
    void serverKeysOffWhileCtrlAltDelDisabled();
    void destructionGivesEverythingBack();
    void nextRunGivesBackWhatACrashedRunTook_data();
    void nextRunGivesBackWhatACrashedRunTook();
    void findAndShowWindow();

private:
    using Operation = std::function<void(ShellLock &, bool)>;

    std::unique_ptr<X11TestClient> m_client;
    std::unique_ptr<X11ServerKeys> m_serverKeys;
    std::unique_ptr<X11ShellLock> m_lock;
    QStringList m_keptByOthers;
};

void tst_X11ShellLock::initTestCase()
{
    TOLLVANE_REQUIRE_OWN_DISPLAY();
    m_client = std::make_unique<X11TestClient>();
    QVERIFY2(m_client->display(), "cannot open the X display");
}

void tst_X11ShellLock::init()
{
    m_serverKeys = std::make_unique<X11ServerKeys>();
    m_lock = std::make_unique<X11ShellLock>(*m_serverKeys);
    QVERIFY(m_lock->isConnected());
    QCOMPARE(m_lock->majorVersion(), 0);
}

void tst_X11ShellLock::cleanup()
{
    m_lock.reset();
    m_serverKeys.reset();
}

void tst_X11ShellLock::cleanupTestCase()
{
    if (!m_keptByOthers.isEmpty())
        qInfo().noquote() << "Held by another client (the window manager), logged as not enforced:"
                          << m_keptByOthers.join(QStringLiteral(", "));
}

void tst_X11ShellLock::panelsHiddenAndShown()
{
    const Window dock = m_client->createDock();
    // Mapped by a window manager that may have started a moment ago on a loaded machine.
    QTRY_VERIFY_WITH_TIMEOUT(m_client->isViewable(dock), 20000);

    m_lock->showTaskbar(false);
    QTRY_VERIFY(m_client->isUnmapped(dock));
    // A second hide changes nothing and loses nothing.
    m_lock->showTaskbar(false);
    QVERIFY(m_client->isUnmapped(dock));

    m_lock->showTaskbar(true);
    QTRY_VERIFY(m_client->isViewable(dock));
    m_client->destroy(dock);
}

void tst_X11ShellLock::panelStartedWhileHiddenIsHidden()
{
    m_lock->showTaskbar(false);
    X11TestClient panelProgram; // a panel restarted by the session while the lock stands
    const Window dock = panelProgram.createDock();
    // Unmapped at first anyway, until the window manager has framed and mapped it: only a
    // look after that time tells. And it must stay hidden, not merely flicker.
    QTest::qWait(300);
    QVERIFY(panelProgram.isUnmapped(dock));
    QTest::qWait(300);
    QVERIFY(panelProgram.isUnmapped(dock));

    m_lock->showTaskbar(true);
    QTRY_VERIFY(panelProgram.isViewable(dock));

    // Once shown, a panel that maps itself is left alone.
    const Window later = panelProgram.createDock();
    QTest::qWait(300);
    QVERIFY(panelProgram.isViewable(later));
}

void tst_X11ShellLock::combinationHeldWhileDisabled_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QString>("combination");
    QTest::addColumn<int>("keysym");
    QTest::addColumn<uint>("modifiers");

    const Operation altTab1 = [](ShellLock &l, bool on) { l.enableAltTab1(on); };
    const Operation altTab2 = [](ShellLock &l, bool on) { l.enableAltTab2(0x1234, on); };
    const Operation taskManager = [](ShellLock &l, bool on) { l.enableTaskManager(on); };
    const Operation taskSwitching
            = [](ShellLock &l, bool on) { l.enableTaskSwitching(on); };
    const Operation ctrlAltDel = [](ShellLock &l, bool on) { l.enableCtrlAltDel(on); };
    const Operation menuKey = [](ShellLock &l, bool on) { l.showStartButton(on); };

    // Xvfb's standard map: Alt is Mod1, NumLock Mod2, Super Mod4, CapsLock Lock.
    const uint alt = Mod1Mask, ctrl = ControlMask, shift = ShiftMask, super = Mod4Mask;
    const uint numLock = Mod2Mask, capsLock = LockMask;
    struct Row
    {
        const char *name;
        Operation operation;
        QString combination;
        KeySym keysym;
        uint modifiers;
    };
    const Row rows[] = {
            {"Alt+Tab", altTab1, "Alt+Tab", XK_Tab, alt},
            {"Alt+Shift+Tab with NumLock", altTab1, "Alt+Shift+Tab", XK_Tab, alt | shift | numLock},
            {"Alt+Escape", altTab2, "Alt+Escape", XK_Escape, alt},
            {"Alt+Shift+Escape with CapsLock", altTab2, "Alt+Shift+Escape", XK_Escape,
             alt | shift | capsLock},
            {"Super+Tab", altTab2, "Super+Tab", XK_Tab, super},
            {"Ctrl+Shift+Escape", taskManager, "Ctrl+Shift+Escape", XK_Escape, ctrl | shift},
            {"Ctrl+Escape", taskSwitching, "Ctrl+Escape", XK_Escape, ctrl},
            {"Ctrl+Escape with NumLock and CapsLock", taskSwitching, "Ctrl+Escape", XK_Escape,
             ctrl | numLock | capsLock},
            {"Alt+F1", taskSwitching, "Alt+F1", XK_F1, alt},
            {"Alt+F2", taskSwitching, "Alt+F2", XK_F2, alt},
            {"Ctrl+Alt+Delete", ctrlAltDel, "Ctrl+Alt+Delete", XK_Delete, ctrl | alt},
            {"Ctrl+Alt+BackSpace", ctrlAltDel, "Ctrl+Alt+BackSpace", XK_BackSpace, ctrl | alt},
            {"Ctrl+Alt+F1", ctrlAltDel, "Ctrl+Alt+F1", XK_F1, ctrl | alt},
            {"Ctrl+Alt+F12 with NumLock", ctrlAltDel, "Ctrl+Alt+F12", XK_F12, ctrl | alt | numLock},
            {"Super_L", menuKey, "Super_L (with any modifier)", XK_Super_L, 0},
            {"Ctrl+Super_R", menuKey, "Super_R (with any modifier)", XK_Super_R, ctrl},
            {"Menu", menuKey, "Menu (with any modifier)", XK_Menu, 0},
    };
    for (const Row &row : rows)
        QTest::newRow(row.name) << row.operation << row.combination << int(row.keysym)
                                << row.modifiers;
}

void tst_X11ShellLock::combinationHeldWhileDisabled()
{
    QFETCH(Operation, operation);
    QFETCH(QString, combination);
    QFETCH(int, keysym);
    QFETCH(uint, modifiers);

    const int before = m_client->tryGrabKey(KeySym(keysym), modifiers);
    QVERIFY2(before == 0 || before == BadAccess, "the key is not on this keyboard");
    operation(*m_lock, false);
    if (before == BadAccess) {
        // Another client (the window manager) owns it: it cannot be held, and says so.
        QVERIFY2(m_lock->notEnforced().contains(combination),
                 qPrintable(m_lock->notEnforced().join(QLatin1Char(';'))));
        if (!m_keptByOthers.contains(combination))
            m_keptByOthers << combination;
    } else {
        QCOMPARE(m_client->tryGrabKey(KeySym(keysym), modifiers), int(BadAccess));
        QVERIFY(!m_lock->notEnforced().contains(combination));
        // Disabling twice keeps the grab.
        operation(*m_lock, false);
        QCOMPARE(m_client->tryGrabKey(KeySym(keysym), modifiers), int(BadAccess));
    }
    operation(*m_lock, true);
    QCOMPARE(m_client->tryGrabKey(KeySym(keysym), modifiers), before);
    QVERIFY(m_lock->notEnforced().isEmpty());
}

void tst_X11ShellLock::serverKeysOffWhileCtrlAltDelDisabled()
{
    const int before = m_client->serverKeyActionCount();
    QVERIFY2(before > 0, "the server's map has no console switching keys to test with");

    m_lock->enableCtrlAltDel(false);
    QCOMPARE(m_client->serverKeyActionCount(), 0);
    m_lock->enableCtrlAltDel(false);
    QCOMPARE(m_client->serverKeyActionCount(), 0);
    m_lock->enableCtrlAltDel(true);
    QCOMPARE(m_client->serverKeyActionCount(), before);

    // A keyboard map reloaded meanwhile brings the actions back; they are taken again, and
    // the combinations stay held on the keys of the new map.
    m_lock->enableCtrlAltDel(false);
    QCOMPARE(QProcess::execute(QStringLiteral("setxkbmap"),
                               {QStringLiteral("-layout"), QStringLiteral("us")}),
             0);
    QTRY_COMPARE(m_client->serverKeyActionCount(), 0);
    QCOMPARE(m_client->tryGrabKey(XK_Delete, ControlMask | Mod1Mask), int(BadAccess));
    m_lock->enableCtrlAltDel(true);
    QCOMPARE(m_client->serverKeyActionCount(), before);

    // Shared with the screen hold: the keys come back only when both let go.
    const int otherHolder = 0;
    m_serverKeys->holdOff(&otherHolder);
    m_lock->enableCtrlAltDel(false);
    m_lock->enableCtrlAltDel(true);
    QCOMPARE(m_client->serverKeyActionCount(), 0);
    m_serverKeys->letGo(&otherHolder);
    QCOMPARE(m_client->serverKeyActionCount(), before);
}

void tst_X11ShellLock::destructionGivesEverythingBack()
{
    const Window dock = m_client->createDock();
    QTRY_VERIFY(m_client->isViewable(dock));
    const int serverKeys = m_client->serverKeyActionCount();

    // Everything taken, as while the lock window stands.
    m_lock->showStartButton(false);
    m_lock->showTaskbar(false);
    m_lock->enableAltTab1(false);
    m_lock->enableAltTab2(0x1234, false);
    m_lock->enableTaskManager(false);
    m_lock->enableTaskSwitching(false);
    m_lock->enableCtrlAltDel(false);
    QTRY_VERIFY(m_client->isUnmapped(dock));
    QCOMPARE(m_client->tryGrabKey(XK_Delete, ControlMask | Mod1Mask), int(BadAccess));
    QCOMPARE(m_client->tryGrabKey(XK_Escape, ControlMask), int(BadAccess));
    QCOMPARE(m_client->tryGrabKey(XK_Super_L, 0), int(BadAccess));
    QCOMPARE(m_client->serverKeyActionCount(), 0);

    m_lock.reset();
    m_serverKeys.reset();
    QTRY_VERIFY(m_client->isViewable(dock));
    QCOMPARE(m_client->tryGrabKey(XK_Delete, ControlMask | Mod1Mask), 0);
    QCOMPARE(m_client->tryGrabKey(XK_Escape, ControlMask), 0);
    QCOMPARE(m_client->tryGrabKey(XK_Super_L, 0), 0);
    QCOMPARE(m_client->serverKeyActionCount(), serverKeys);
    m_client->destroy(dock);
}

void tst_X11ShellLock::nextRunGivesBackWhatACrashedRunTook_data()
{
    QTest::addColumn<bool>("forged"); // root properties written while no client runs
    QTest::newRow("as kept in the runtime folder") << false;
    QTest::newRow("root properties forged while no client runs") << true;
}

// What a crashed run took is given back from the files of its runtime folder; the root
// window's properties, which any client may write, are never believed.
void tst_X11ShellLock::nextRunGivesBackWhatACrashedRunTook()
{
    QFETCH(bool, forged);
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    const QString keysFile = runtime.filePath(QStringLiteral("tollvane.keys"));
    const QString panelsFile = runtime.filePath(QStringLiteral("tollvane.panels"));
    const Window decoy = m_client->createDock(false); // never hidden by a lock
    const Window dock = m_client->createDock();
    QTRY_VERIFY(m_client->isViewable(dock));
    const int serverKeys = m_client->serverKeyActionCount();
    m_lock.reset();
    m_serverKeys.reset();

    const pid_t child = fork();
    if (child == 0) {
        // The earlier run: takes the shell, then dies without giving anything back.
        X11ServerKeys keys({}, keysFile);
        X11ShellLock lock(keys, {}, panelsFile);
        lock.showTaskbar(false);
        lock.enableCtrlAltDel(false);
        _exit(lock.notEnforced().isEmpty() ? 0 : 1);
    }
    QVERIFY(child > 0);
    int status = -1;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    QVERIFY(m_client->isUnmapped(dock));
    QCOMPARE(m_client->serverKeyActionCount(), 0);
    if (forged) {
        // "Shift terminates the server", and a window of the forger's to be shown.
        Display *display = m_client->display();
        XkbAction terminate {};
        terminate.type = XkbSA_Terminate;
        QByteArray record(1, char(XKeysymToKeycode(display, XK_Shift_L)));
        record += char(1);
        record += QByteArray(reinterpret_cast<const char *>(&terminate), sizeof terminate);
        XChangeProperty(display, m_client->root(), m_client->atom("_TOLLVANE_SERVER_KEY_ACTIONS"),
                        XA_CARDINAL, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(record.constData()), int(record.size()));
        const unsigned long listed[] = {decoy, dock};
        XChangeProperty(display, m_client->root(), m_client->atom("_TOLLVANE_HIDDEN_PANELS"),
                        XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char *>(listed), 2);
        XSync(display, False);
    }

    // The next run (started by the watchdog) locks, then gives the shell back for a session.
    m_serverKeys = std::make_unique<X11ServerKeys>(QByteArray(), keysFile);
    m_lock = std::make_unique<X11ShellLock>(*m_serverKeys, QByteArray(), panelsFile);
    m_lock->showTaskbar(false);
    m_lock->enableCtrlAltDel(false);
    m_lock->showTaskbar(true);
    m_lock->enableCtrlAltDel(true);
    QTRY_VERIFY(m_client->isViewable(dock));
    QTRY_COMPARE(m_client->serverKeyActionCount(), serverKeys);
    QVERIFY(m_client->isUnmapped(decoy));
    QVERIFY(!QFile::exists(keysFile) && !QFile::exists(panelsFile)); // nothing left to give back
    m_client->destroy(dock);
    m_client->destroy(decoy);
}

void tst_X11ShellLock::findAndShowWindow()
{
    const Window probe = m_client->createWindow("TollvaneProbe", "Start");
    XMapWindow(m_client->display(), probe);
    XSync(m_client->display(), False);
    QTRY_VERIFY(m_client->isViewable(probe));

    QCOMPARE(Window(m_lock->findWindow(QStringLiteral("TollvaneProbe"), QString())), probe);
    QCOMPARE(Window(m_lock->findWindow(QStringLiteral("TollvaneProbe"), QStringLiteral("Start"))),
             probe);
    QCOMPARE(m_lock->findWindow(QStringLiteral("TollvaneProbe"), QStringLiteral("Other")),
             ShellLock::WindowId(0));
    QCOMPARE(m_lock->findWindow(QStringLiteral("Shell_TrayWnd"), QString()),
             ShellLock::WindowId(0));

    m_lock->showWindow(probe, 0);
    QTRY_VERIFY(m_client->isUnmapped(probe));
    m_lock->showWindow(probe, 1);
    QTRY_VERIFY(m_client->isViewable(probe));
    // Handle 0 (nothing found) and a window that is gone are harmless.
    m_lock->showWindow(0, 0);
    m_client->destroy(probe);
    m_lock->showWindow(probe, 0);
}

QTEST_GUILESS_MAIN(tst_X11ShellLock)
#include "tst_x11shelllock.moc"
