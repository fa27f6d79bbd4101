// The lock window's start-up, keys, focus, unload and timers, with recording fakes.
#include "LockWindowFixture.h"
#include "MemoryAccountStore.h"

#include "interaction/Balloon.h"
#include "settings/Cipher.h"

#include <QApplication>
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

QByteArray enciphered(const QString &plain)
{
    return EncryptText(plain).toLatin1();
}

// The lock window's controls, found by their object names.
struct Controls
{
    explicit Controls(const FR_kentrikh &window)
        : image1(child<QLabel>(window, "Image1")), frame(child<QGroupBox>(window, "SSFrame1")),
          text1(child<QLineEdit>(window, "Text1")), text2(child<QLineEdit>(window, "Text2")),
          label3(child<QLabel>(window, "Label3")), command1(child<QPushButton>(window, "Command1")),
          command2(child<QPushButton>(window, "Command2")), timer1(child<QTimer>(window, "Timer1")),
          watchTimer(child<QTimer>(window, "WatchTimer"))
    {
    }

    QLabel *image1;
    QGroupBox *frame;
    QLineEdit *text1;
    QLineEdit *text2;
    QLabel *label3;
    QPushButton *command1;
    QPushButton *command2;
    QTimer *timer1;
    QTimer *watchTimer;
};

} // namespace

class tst_LockWindow : public QObject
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

void tst_LockWindow::startupSettings_data()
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

void tst_LockWindow::startupSettings()
{
    QFETCH(QByteArray, ini);
    QFETCH(int, limit);
    QFETCH(bool, closeAll);
    QFETCH(bool, restart);
    QFETCH(QString, warning);

    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(warning)));
    LockWindowFixture f(ini);
    const Controls c(f.window);
    f.window.Form_Load();
    QCOMPARE(f.window.IdleTickLimit(), limit);
    QCOMPARE(f.window.CloseProgramsOnIdle(), closeAll);
    QCOMPARE(f.window.RestartOnIdle(), restart);
    QCOMPARE(f.window.IdleTicks(), 0);
    QCOMPARE(c.timer1->interval(), FR_kentrikh::IdlePeriodMs);
    QVERIFY(c.timer1->isActive());
    QVERIFY(c.watchTimer->isActive());
    QCOMPARE(f.script->instancesMade, 1);
}

void tst_LockWindow::startupDecipheresCredentialsAndKeepsBuiltInPicture()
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
    const Controls c(f.window);
    const QImage builtIn = c.image1->pixmap().toImage();
    f.window.Form_Load();
    QCOMPARE(f.window.DatabaseServer(), QStringLiteral("db.lab"));
    QCOMPARE(f.window.DatabasePort(), QStringLiteral("3307"));
    QCOMPARE(f.window.adminSettings().AdminUserName, QStringLiteral("Διαχ"));
    QCOMPARE(f.window.adminSettings().AdminPassword, QStringLiteral("s3cret"));
    QCOMPARE(f.window.adminSettings().ImagePath, notAPicture);
    QCOMPARE(c.image1->pixmap().toImage(), builtIn);
}

void tst_LockWindow::layout()
{
    LockWindowFixture f;
    const Controls c(f.window);
    f.window.Form_Load();
    const QRect screen = QGuiApplication::primaryScreen()->virtualGeometry();
    QCOMPARE(f.window.geometry(), screen);
    QCOMPARE(c.image1->geometry(), QRect(QPoint(0, 0), screen.size()));
    QVERIFY(f.window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(f.window.windowTitle().isEmpty());
    QCOMPARE(c.frame->title(), QStringLiteral("Insert username, password  and press login button"));
    QCOMPARE(c.frame->geometry(), QRect(16, 16, 369, 101));
    QCOMPARE(c.text1->geometry(), QRect(104, 28, 125, 26));
    QCOMPARE(c.text1->maxLength(), 20);
    QCOMPARE(c.text2->maxLength(), 20);
    QCOMPARE(c.text2->echoMode(), QLineEdit::Password);
    QCOMPARE(c.command1->text(), QStringLiteral("Login"));
    QCOMPARE(c.label3->font().bold(), true);
    QVERIFY(!c.command2->isVisibleTo(&f.window));
}

void tst_LockWindow::showLocksAndHideReleases()
{
    LockWindowFixture f;
    const Controls c(f.window);
    f.window.Form_Load();
    c.timer1->stop();
    f.window.show();
    QCOMPARE(f.shellLock.calls, withWindow(kLockEverything, f.window));
    QCOMPARE(f.screenHold.calls, QStringList{QStringLiteral("engage")});
    QVERIFY(c.timer1->isActive());

    f.window.hide();
    QCOMPARE(f.screenHold.calls.last(), QStringLiteral("release"));
    QVERIFY(!f.screenHold.isHeld());
}

void tst_LockWindow::enterMovesFocusAndNeverReachesTheBox()
{
    LockWindowFixture f;
    const Controls c(f.window);
    f.window.Form_Load();
    f.window.show();
    QApplication::setActiveWindow(&f.window);
    c.text1->setFocus();
    QTRY_VERIFY(c.text1->hasFocus());

    QSignalSpy returns(c.text1, &QLineEdit::returnPressed);
    QTest::keyClicks(c.text1, QStringLiteral("demo"));
    QTest::keyClick(c.text1, Qt::Key_Return);
    QTRY_VERIFY(c.text2->hasFocus());
    QCOMPARE(c.text1->text(), QStringLiteral("demo"));
    QCOMPARE(returns.count(), 0);

    QTest::keyClick(c.text2, Qt::Key_A);
    QTest::keyClick(c.text2, Qt::Key_Enter);
    QTRY_VERIFY(c.command1->hasFocus());
    QCOMPARE(c.text2->text(), QStringLiteral("a"));
}

void tst_LockWindow::focusSelectsWholeText()
{
    LockWindowFixture f;
    const Controls c(f.window);
    f.window.Form_Load();
    f.window.show();
    QApplication::setActiveWindow(&f.window);
    c.text1->setFocus();
    c.text2->setText(QStringLiteral("password"));
    QTest::mouseClick(c.text2, Qt::LeftButton, {}, QPoint(5, 5));
    QTRY_COMPARE(c.text2->selectedText(), QStringLiteral("password"));
    c.text1->setText(QStringLiteral("someone"));
    QTest::mouseClick(c.text1, Qt::LeftButton, {}, QPoint(5, 5));
    QTRY_COMPARE(c.text1->selectedText(), QStringLiteral("someone"));
}

void tst_LockWindow::queryUnloadOrder_data()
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

void tst_LockWindow::queryUnloadOrder()
{
    QFETCH(bool, watchdogRunning);
    QFETCH(bool, findFails);
    QFETCH(QStringList, processCalls);

    LockWindowFixture f;
    const Controls c(f.window);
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
    QVERIFY(!c.watchTimer->isActive());
    QCOMPARE(f.shellLock.calls, unlockEverything(lockWindow));
}

void tst_LockWindow::command2EndsTheProgram()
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

void tst_LockWindow::loginCommand_data()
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

void tst_LockWindow::loginCommand()
{
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(QString, adminName);
    QFETCH(QString, adminPassword);
    QFETCH(QString, label);
    QFETCH(bool, ends);

    // The account check of the rows that reach it fails at once: the store cannot connect.
    QByteArray ini = "[Plhktra]\nServerName=" + enciphered(QStringLiteral("127.0.0.1"))
        + "\nServerPort=" + enciphered(QStringLiteral("1")) + "\n[Prefer]\n";
    if (!adminName.isEmpty())
        ini += "CustUserName=" + enciphered(adminName) + '\n';
    if (!adminPassword.isEmpty())
        ini += "custUserPass=" + enciphered(adminPassword) + '\n';
    auto accounts = std::make_shared<MemoryAccounts>();
    accounts->failing << QStringLiteral("open");
    LockWindowFixture f(ini, MemoryAccountStore::factory(accounts));
    const Controls c(f.window);
    f.window.Form_Load();
    QCOMPARE(f.window.adminSettings().AdminUserName, adminName);
    QCOMPARE(f.window.adminSettings().AdminPassword, adminPassword);
    f.window.show();
    c.label3->setText(QStringLiteral("before"));
    c.text1->setText(name);
    c.text2->setText(password);
    QSignalSpy ended(&f.window, &FR_kentrikh::programEnded);
    if (label == QLatin1String("dummy"))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Account check failed")));
    f.window.Command1_Click();

    QCOMPARE(ended.count(), ends ? 1 : 0);
    if (label.isEmpty())
        QCOMPARE(c.label3->text(), QStringLiteral("before"));
    else if (label == QLatin1String("dummy"))
        QCOMPARE(c.label3->text(),
                 QStringLiteral("I can not connect to internet database to validate the username and password"));
    else
        QCOMPARE(c.label3->text(), label);
    QCOMPARE(f.window.cursor().shape(), Qt::ArrowCursor);
    // Only the rows that get past the blank, administrator and quit checks ask the database.
    QCOMPARE(accounts->calls, label == QLatin1String("dummy")
                                  ? QStringList{QStringLiteral("open(127.0.0.1:1)")}
                                  : QStringList());
}

void tst_LockWindow::idleTicks_data()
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

void tst_LockWindow::idleTicks()
{
    QFETCH(QByteArray, ini);
    QFETCH(int, ticks);
    QFETCH(QStringList, failing);
    QFETCH(QStringList, expectedCalls);
    QFETCH(int, idleTicksAfter);
    QFETCH(bool, timerOnAfter);

    LockWindowFixture f(ini);
    const Controls c(f.window);
    f.window.Form_Load();
    c.watchTimer->stop();
    for (const QString &op : failing)
        f.script->failing.insert(op);
    f.script->calls.clear();
    for (int i = 0; i < ticks; ++i) {
        f.window.Timer1_Timer();
        if (!c.timer1->isActive())
            break;
    }
    for (QString &call : expectedCalls) {
        if (call.contains(QLatin1String("%1")))
            call = call.arg(f.settings.folder());
    }
    QCOMPARE(f.script->calls, expectedCalls);
    QCOMPARE(f.window.IdleTicks(), idleTicksAfter);
    QCOMPARE(c.timer1->isActive(), timerOnAfter);
}

void tst_LockWindow::idleActionWithoutProcessUtility()
{
    // The restart path must survive a utility that cannot be made, like every other step.
    LockWindowFixture f(idleIni("0", "0", "1"));
    const Controls c(f.window);
    f.window.Form_Load();
    f.script->factoryFails = true;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Cannot create the process utility")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Idle restart failed: no process utility")));
    f.window.Timer1_Timer();
    QCOMPARE(f.window.IdleTicks(), 1);
    QVERIFY(!c.timer1->isActive());
}

void tst_LockWindow::idleTickTidiesTheWindow()
{
    LockWindowFixture f;
    const Controls c(f.window);
    f.window.Form_Load();
    f.window.show();
    c.text1->setText(QStringLiteral("half"));
    c.text2->setText(QStringLiteral("typed"));
    c.label3->setText(QStringLiteral("Please wait to login"));
    f.window.setGeometry(10, 10, 200, 100);
    f.window.Timer1_Timer();
    QVERIFY(c.text1->text().isEmpty());
    QVERIFY(c.text2->text().isEmpty());
    QVERIFY(c.label3->text().isEmpty());
    QCOMPARE(f.window.geometry(), QGuiApplication::primaryScreen()->virtualGeometry());
    QVERIFY(c.timer1->isActive());
}

void tst_LockWindow::watchTick_data()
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
    QTest::newRow("only the watchdog lookup fails: started as if missing")
        << QStringList() << QStringList{findDog} << QStringList{findVb, findDog, mode, start};
    QTest::newRow("watchdog lookup and start fail")
        << QStringList() << QStringList{findDog, QStringLiteral("StartProgram")}
        << QStringList{findVb, findDog, mode, start};
    QTest::newRow("failing mode: no start") << QStringList() << QStringList{"StartMode"}
                                            << QStringList{findVb, findDog, mode};
    QTest::newRow("failing start is silent") << QStringList() << QStringList{"StartProgram"}
                                             << QStringList{findVb, findDog, mode, start};
}

void tst_LockWindow::watchTick()
{
    QFETCH(QStringList, running);
    QFETCH(QStringList, failing);
    QFETCH(QStringList, expectedCalls);

    LockWindowFixture f;
    const Controls c(f.window);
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
    QVERIFY(c.watchTimer->isActive());

    // A second failing tick with the same cause is not logged again.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("Watchdog supervision")));
    f.script->calls.clear();
    f.window.WatchTimer_Timer();
    QCOMPARE(f.script->calls, expectedCalls);
}

QTEST_MAIN(tst_LockWindow)
#include "tst_lockwindow.moc"
