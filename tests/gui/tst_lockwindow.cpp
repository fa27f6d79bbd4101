// The lock window's start-up, keys, focus, unload and timers, with recording fakes.
#include "LockWindowFixture.h"

#include "interaction/Balloon.h"
#include "settings/Cipher.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {

const QStringList kLockEverything = {
    QStringLiteral("StartButton_Show_Hide(false)"),  QStringLiteral("Taskbar_Show_Hide(false)"),
    QStringLiteral("AltTab1_Enable_Disable(false)"), QStringLiteral("AltTab2_Enable_Disable(%1,false)"),
    QStringLiteral("TaskManager_Enable_Disable(false)"),
    QStringLiteral("TaskSwitching_Enable_Disable(false)"),
    QStringLiteral("CtrlAltDel_Enable_Disable(false)")};

QStringList withWindow(QStringList calls, const QWidget &window)
{
    for (QString &call : calls)
        call = call.contains(u'%') ? call.arg(window.winId()) : call;
    return calls;
}

QStringList unlockEverything(WId window)
{
    return {QStringLiteral("StartButton_Show_Hide(true)"), QStringLiteral("Taskbar_Show_Hide(true)"),
            QStringLiteral("AltTab1_Enable_Disable(true)"),
            QStringLiteral("AltTab2_Enable_Disable(%1,true)").arg(window),
            QStringLiteral("TaskManager_Enable_Disable(true)"),
            QStringLiteral("CtrlAltDel_Enable_Disable(true)"),
            QStringLiteral("TaskSwitching_Enable_Disable(true)")};
}

QByteArray idleIni(const char *timeToRestat, const char *closeAll, const char *restart)
{
    QByteArray ini = "[Plhktra]\n";
    if (timeToRestat != nullptr)
        ini += QByteArray("TimeToRestat=") + timeToRestat + '\n';
    ini += QByteArray("CloseAllPrograms=") + closeAll + "\nRestartComputer=" + restart + '\n';
    return ini;
}

} // namespace

class TestLockWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startupSettings_data();
    void startupSettings();
    void startupDecipheresCredentialsAndKeepsBuiltInPicture();
    void layout();
    void showLocksAndHideReleases();
    void enterMovesFocusAndNeverReachesTheBox();
    void focusSelectsWholeText();
    void queryUnloadOrder_data();
    void queryUnloadOrder();
    void command2EndsTheProgram();
    void loginCommand_data();
    void loginCommand();
    void idleTicks_data();
    void idleTicks();
    void idleActionWithoutProcessUtility();
    void idleTickTidiesTheWindow();
    void watchTick_data();
    void watchTick();
};

void TestLockWindow::startupSettings_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("closeAll");
    QTest::addColumn<bool>("restart");
    QTest::addColumn<QString>("warning");

    QTest::newRow("no file") << QByteArray() << 12 << false << false << QString();
    QTest::newRow("zero") << idleIni("0", "0", "0") << 0 << false << false << QString();
    QTest::newRow("2.5 converts to 2") << idleIni("2.5", "true", "1") << 12 << true << true << QString();
    QTest::newRow("lower-case section, blank value") << QByteArray("[plhktra]\nTimeToRestat=\nCloseAllPrograms=TRUE\n")
                                     << 12 << true << false << QString();
    QTest::newRow("letters give the default") << idleIni("abc", "0", "false") << 12 << false << false
                                              << QStringLiteral("TimeToRestat=\"abc\"");
    QTest::newRow("overflow gives the default") << idleIni("99999999", "0", "0") << 12 << false << false
                                                << QStringLiteral("TimeToRestat=\"99999999\"");
    QTest::newRow("bad truth word") << idleIni("3", "maybe", "0") << 18 << false << false
                                    << QStringLiteral("CloseAllPrograms=\"maybe\"");
}

void TestLockWindow::startupSettings()
{
    QFETCH(QByteArray, ini);
    QFETCH(int, limit);
    QFETCH(bool, closeAll);
    QFETCH(bool, restart);
    QFETCH(QString, warning);

    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(warning)));
    LockWindowFixture f(ini);
    f.window.Form_Load();
    QCOMPARE(f.window.IdleTickLimit(), limit);
    QCOMPARE(f.window.CloseProgramsOnIdle(), closeAll);
    QCOMPARE(f.window.RestartOnIdle(), restart);
    QCOMPARE(f.window.IdleTicks(), 0);
    QCOMPARE(f.window.Timer1()->interval(), FR_kentrikh::IdlePeriodMs);
    QVERIFY(f.window.Timer1()->isActive());
    QVERIFY(f.window.WatchTimer()->isActive());
    QCOMPARE(f.script->instancesMade, 1);
}

void TestLockWindow::startupDecipheresCredentialsAndKeepsBuiltInPicture()
{
    QTemporaryDir dir;
    const QString notAPicture = dir.filePath(QStringLiteral("broken.jpg"));
    QFile broken(notAPicture);
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("not a picture");
    broken.close();

    const QByteArray ini = "[Plhktra]\nServerName=" + EncryptText(QStringLiteral("db.lab")).toLatin1()
        + "\nServerPort=" + EncryptText(QStringLiteral("3307")).toLatin1() + "\n[Prefer]\nCustUserName="
        + EncryptText(QStringLiteral("Διαχ")).toLatin1() + "\ncustUserPass="
        + EncryptText(QStringLiteral("s3cret")).toLatin1() + "\nUesheikonas=" + notAPicture.toUtf8() + '\n';
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Ignoring background picture")));
    LockWindowFixture f(ini);
    const QImage builtIn = f.window.Image1()->pixmap().toImage();
    f.window.Form_Load();
    QCOMPARE(f.window.DatabaseServer(), QStringLiteral("db.lab"));
    QCOMPARE(f.window.DatabasePort(), QStringLiteral("3307"));
    QCOMPARE(f.state.AdminUserName, QStringLiteral("Διαχ"));
    QCOMPARE(f.state.AdminPassword, QStringLiteral("s3cret"));
    QCOMPARE(f.state.ImagePath, notAPicture);
    QCOMPARE(f.window.Image1()->pixmap().toImage(), builtIn);
}

void TestLockWindow::layout()
{
    LockWindowFixture f;
    f.window.Form_Load();
    const QRect screen = QGuiApplication::primaryScreen()->virtualGeometry();
    QCOMPARE(f.window.geometry(), screen);
    QCOMPARE(f.window.Image1()->geometry(), QRect(QPoint(0, 0), screen.size()));
    QVERIFY(f.window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(f.window.windowTitle().isEmpty());
    QCOMPARE(f.window.SSFrame1()->title(), QStringLiteral("Insert username, password  and press login button"));
    QCOMPARE(f.window.SSFrame1()->geometry(), QRect(16, 16, 369, 101));
    QCOMPARE(f.window.Text1()->geometry(), QRect(104, 28, 125, 26));
    QCOMPARE(f.window.Text1()->maxLength(), 20);
    QCOMPARE(f.window.Text2()->maxLength(), 20);
    QCOMPARE(f.window.Text2()->echoMode(), QLineEdit::Password);
    QCOMPARE(f.window.Command1()->text(), QStringLiteral("Login"));
    QCOMPARE(f.window.Label3()->font().bold(), true);
    QVERIFY(!f.window.Command2()->isVisibleTo(&f.window));
}

void TestLockWindow::showLocksAndHideReleases()
{
    LockWindowFixture f;
    f.window.Form_Load();
    f.window.Timer1()->stop();
    f.window.show();
    QCOMPARE(f.shellLock.calls, withWindow(kLockEverything, f.window));
    QCOMPARE(f.screenHold.calls, QStringList{QStringLiteral("engage")});
    QVERIFY(f.window.Timer1()->isActive());

    f.window.hide();
    QCOMPARE(f.screenHold.calls.last(), QStringLiteral("release"));
    QVERIFY(!f.screenHold.isHeld());
}

void TestLockWindow::enterMovesFocusAndNeverReachesTheBox()
{
    LockWindowFixture f;
    f.window.Form_Load();
    f.window.show();
    QApplication::setActiveWindow(&f.window);
    f.window.Text1()->setFocus();
    QTRY_VERIFY(f.window.Text1()->hasFocus());

    QSignalSpy returns(f.window.Text1(), &QLineEdit::returnPressed);
    QTest::keyClicks(f.window.Text1(), QStringLiteral("demo"));
    QTest::keyClick(f.window.Text1(), Qt::Key_Return);
    QTRY_VERIFY(f.window.Text2()->hasFocus());
    QCOMPARE(f.window.Text1()->text(), QStringLiteral("demo"));
    QCOMPARE(returns.count(), 0);

    QTest::keyClick(f.window.Text2(), Qt::Key_A);
    QTest::keyClick(f.window.Text2(), Qt::Key_Enter);
    QTRY_VERIFY(f.window.Command1()->hasFocus());
    QCOMPARE(f.window.Text2()->text(), QStringLiteral("a"));
}

void TestLockWindow::focusSelectsWholeText()
{
    LockWindowFixture f;
    f.window.Form_Load();
    f.window.show();
    QApplication::setActiveWindow(&f.window);
    f.window.Text1()->setFocus();
    f.window.Text2()->setText(QStringLiteral("password"));
    QTest::mouseClick(f.window.Text2(), Qt::LeftButton, {}, QPoint(5, 5));
    QTRY_COMPARE(f.window.Text2()->selectedText(), QStringLiteral("password"));
    f.window.Text1()->setText(QStringLiteral("someone"));
    QTest::mouseClick(f.window.Text1(), Qt::LeftButton, {}, QPoint(5, 5));
    QTRY_COMPARE(f.window.Text1()->selectedText(), QStringLiteral("someone"));
}

void TestLockWindow::queryUnloadOrder_data()
{
    QTest::addColumn<bool>("watchdogRunning");
    QTest::addColumn<bool>("findFails");
    QTest::addColumn<QStringList>("processCalls");

    QTest::newRow("watchdog running") << true << false
        << QStringList{QStringLiteral("FindProcess(watchdog.exe)"), QStringLiteral("KillProcess(watchdog.exe)")};
    QTest::newRow("no watchdog") << false << false << QStringList{QStringLiteral("FindProcess(watchdog.exe)")};
    QTest::newRow("lookup fails, shell still comes back") << true << true
        << QStringList{QStringLiteral("FindProcess(watchdog.exe)")};
}

void TestLockWindow::queryUnloadOrder()
{
    QFETCH(bool, watchdogRunning);
    QFETCH(bool, findFails);
    QFETCH(QStringList, processCalls);

    LockWindowFixture f;
    f.window.Form_Load();
    f.window.show();
    if (watchdogRunning)
        f.script->running.insert(QStringLiteral("watchdog.exe"), 1);
    if (findFails) {
        f.script->failing.insert(QStringLiteral("FindProcess"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Cannot end watchdog.exe")));
    }
    f.script->calls.clear();
    f.shellLock.calls.clear();
    const int instancesBefore = f.script->instancesMade;

    const WId lockWindow = f.window.winId();
    QSignalSpy ended(&f.window, &FR_kentrikh::programEnded);
    f.window.close();
    QCOMPARE(ended.count(), 1);
    QCOMPARE(f.script->instancesMade, instancesBefore + 1); // a fresh utility for the unload
    QCOMPARE(f.script->calls, processCalls);
    QVERIFY(!f.window.WatchTimer()->isActive());
    QCOMPARE(f.shellLock.calls, unlockEverything(lockWindow));
}

void TestLockWindow::command2EndsTheProgram()
{
    LockWindowFixture f;
    f.window.Form_Load();
    f.window.show();
    const WId lockWindow = f.window.winId();
    QSignalSpy ended(&f.window, &FR_kentrikh::programEnded);
    f.window.Command2_Click();
    QCOMPARE(ended.count(), 1);
    QVERIFY(!f.window.isVisible());
    QCOMPARE(f.shellLock.calls.mid(f.shellLock.calls.size() - 7), unlockEverything(lockWindow));
}

void TestLockWindow::loginCommand_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("adminName");
    QTest::addColumn<QString>("adminPassword");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("ends");

    const QString wait = QStringLiteral("Please wait to login");
    QTest::newRow("blank name") << "   " << "pw" << "admin" << "pw" << QString() << false;
    QTest::newRow("blank password") << "admin" << "  " << "admin" << "pw" << QString() << false;
    QTest::newRow("empty admin settings") << "x" << "y" << "" << "" << QStringLiteral("dummy") << false;
    QTest::newRow("quit word, admin password") << "endkiosk" << " pw " << "admin" << "pw" << wait << true;
    QTest::newRow("quit word, other case") << "EndKiosk" << "pw" << "admin" << "pw" << QStringLiteral("dummy") << false;
    QTest::newRow("quit word, wrong password") << "endkiosk" << "nope" << "admin" << "pw" << QStringLiteral("dummy") << false;
}

void TestLockWindow::loginCommand()
{
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(QString, adminName);
    QFETCH(QString, adminPassword);
    QFETCH(QString, label);
    QFETCH(bool, ends);

    // The account check of the rows that reach it fails at once: nothing listens on port 1.
    const QByteArray ini = "[Plhktra]\nServerName=" + EncryptText(QStringLiteral("127.0.0.1")).toLatin1()
        + "\nServerPort=" + EncryptText(QStringLiteral("1")).toLatin1() + '\n';
    LockWindowFixture f(ini);
    f.window.Form_Load();
    f.state.AdminUserName = adminName;
    f.state.AdminPassword = adminPassword;
    f.window.show();
    f.window.Label3()->setText(QStringLiteral("before"));
    f.window.Text1()->setText(name);
    f.window.Text2()->setText(password);
    QSignalSpy ended(&f.window, &FR_kentrikh::programEnded);
    if (label == QLatin1String("dummy"))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Account check failed")));
    f.window.Command1_Click();

    QCOMPARE(ended.count(), ends ? 1 : 0);
    if (label.isEmpty())
        QCOMPARE(f.window.Label3()->text(), QStringLiteral("before"));
    else if (label == QLatin1String("dummy"))
        QCOMPARE(f.window.Label3()->text(),
                 QStringLiteral("I can not connect to internet database to validate the username and password"));
    else
        QCOMPARE(f.window.Label3()->text(), label);
    QCOMPARE(f.window.cursor().shape(), Qt::ArrowCursor);
}

void TestLockWindow::idleTicks_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<int>("ticks");
    QTest::addColumn<QStringList>("failing");
    QTest::addColumn<QStringList>("expectedCalls");
    QTest::addColumn<int>("idleTicksAfter");
    QTest::addColumn<bool>("timerOnAfter");

    const QString closeAll = QStringLiteral("StartProgram(%1/CloseAllWindows.exe,,2)");
    QTest::newRow("no idle action counts nothing") << idleIni("0", "0", "0") << 30 << QStringList()
                                                   << QStringList() << 0 << true;
    QTest::newRow("default limit: eleventh tick") << idleIni(nullptr, "1", "0") << 11 << QStringList()
                                                  << QStringList() << 11 << true;
    QTest::newRow("default limit: twelfth tick") << idleIni(nullptr, "1", "0") << 12 << QStringList()
                                                 << QStringList{closeAll} << 0 << true;
    QTest::newRow("again twelve later") << idleIni(nullptr, "1", "0") << 24 << QStringList()
                                        << QStringList{closeAll, closeAll} << 0 << true;
    QTest::newRow("zero limit: every tick") << idleIni("0", "1", "0") << 3 << QStringList()
                                            << QStringList{closeAll, closeAll, closeAll} << 0 << true;
    QTest::newRow("negative limit: every tick") << idleIni("-1", "1", "0") << 2 << QStringList()
                                                << QStringList{closeAll, closeAll} << 0 << true;
    QTest::newRow("both: restart wins, timer off, count kept") << idleIni("1", "1", "1") << 6 << QStringList()
        << QStringList{QStringLiteral("RestartSystem(6)")} << 6 << false;
    QTest::newRow("failing start still resets") << idleIni("0", "1", "0") << 1
        << QStringList{QStringLiteral("StartProgram")} << QStringList{closeAll} << 0 << true;
    QTest::newRow("failing restart leaves the timer off") << idleIni("0", "0", "1") << 1
        << QStringList{QStringLiteral("RestartSystem")} << QStringList{QStringLiteral("RestartSystem(6)")} << 1 << false;
}

void TestLockWindow::idleTicks()
{
    QFETCH(QByteArray, ini);
    QFETCH(int, ticks);
    QFETCH(QStringList, failing);
    QFETCH(QStringList, expectedCalls);
    QFETCH(int, idleTicksAfter);
    QFETCH(bool, timerOnAfter);

    LockWindowFixture f(ini);
    f.window.Form_Load();
    f.window.WatchTimer()->stop();
    for (const QString &op : failing)
        f.script->failing.insert(op);
    f.script->calls.clear();
    for (int i = 0; i < ticks; ++i) {
        f.window.Timer1_Timer();
        if (!f.window.Timer1()->isActive())
            break;
    }
    for (QString &call : expectedCalls) {
        if (call.contains(QLatin1String("%1")))
            call = call.arg(f.settings.folder());
    }
    QCOMPARE(f.script->calls, expectedCalls);
    QCOMPARE(f.window.IdleTicks(), idleTicksAfter);
    QCOMPARE(f.window.Timer1()->isActive(), timerOnAfter);
}

void TestLockWindow::idleActionWithoutProcessUtility()
{
    // The restart path must survive a utility that cannot be made, like every other step.
    LockWindowFixture f(idleIni("0", "0", "1"));
    f.window.Form_Load();
    f.script->factoryFails = true;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Cannot create the process utility")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Idle restart failed: no process utility")));
    f.window.Timer1_Timer();
    QCOMPARE(f.window.IdleTicks(), 1);
    QVERIFY(!f.window.Timer1()->isActive());
}

void TestLockWindow::idleTickTidiesTheWindow()
{
    LockWindowFixture f;
    f.window.Form_Load();
    f.window.show();
    f.window.Text1()->setText(QStringLiteral("half"));
    f.window.Text2()->setText(QStringLiteral("typed"));
    f.window.Label3()->setText(QStringLiteral("Please wait to login"));
    f.window.setGeometry(10, 10, 200, 100);
    f.window.Timer1_Timer();
    QVERIFY(f.window.Text1()->text().isEmpty());
    QVERIFY(f.window.Text2()->text().isEmpty());
    QVERIFY(f.window.Label3()->text().isEmpty());
    QCOMPARE(f.window.geometry(), QGuiApplication::primaryScreen()->virtualGeometry());
    QVERIFY(f.window.Timer1()->isActive());
}

void TestLockWindow::watchTick_data()
{
    QTest::addColumn<QStringList>("running");
    QTest::addColumn<QStringList>("failing");
    QTest::addColumn<QStringList>("expectedCalls");

    const QString findVb = QStringLiteral("FindProcess(vb6.exe)");
    const QString findDog = QStringLiteral("FindProcess(watchdog.exe)");
    const QString start = QStringLiteral("StartProgram(%1/watchdog.exe,,7)");
    const QString mode = QStringLiteral("StartMode");
    QTest::newRow("vb6 running: nothing else") << QStringList{"vb6.exe"} << QStringList()
                                               << QStringList{findVb};
    QTest::newRow("watchdog running") << QStringList{"watchdog.exe"} << QStringList()
                                      << QStringList{findVb, findDog};
    QTest::newRow("watchdog missing: started") << QStringList() << QStringList()
                                               << QStringList{findVb, findDog, mode, start};
    QTest::newRow("failing first lookup skips the tick") << QStringList() << QStringList{"FindProcess"}
                                                         << QStringList{findVb};
    QTest::newRow("failing mode: no start") << QStringList() << QStringList{"StartMode"}
                                            << QStringList{findVb, findDog, mode};
    QTest::newRow("failing start is silent") << QStringList() << QStringList{"StartProgram"}
                                             << QStringList{findVb, findDog, mode, start};
}

void TestLockWindow::watchTick()
{
    QFETCH(QStringList, running);
    QFETCH(QStringList, failing);
    QFETCH(QStringList, expectedCalls);

    LockWindowFixture f;
    f.window.Form_Load();
    for (const QString &name : running)
        f.script->running.insert(name, 1);
    for (const QString &op : failing)
        f.script->failing.insert(op);
    f.script->calls.clear();
    if (!failing.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Watchdog supervision")));
    f.window.WatchTimer_Timer();
    for (QString &call : expectedCalls) {
        if (call.contains(QLatin1String("%1")))
            call = call.arg(f.settings.folder());
    }
    QCOMPARE(f.script->calls, expectedCalls);
    QVERIFY(f.window.WatchTimer()->isActive());

    // A second failing tick with the same cause is not logged again.
    f.script->calls.clear();
    f.window.WatchTimer_Timer();
    QCOMPARE(f.script->calls, expectedCalls);
}

QTEST_MAIN(TestLockWindow)
#include "tst_lockwindow.moc"
