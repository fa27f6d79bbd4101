// The lock window's start-up, keys, focus, unload and timers, with recording fakes.
#include "LockWindowFixture.h"
#include "MemoryAccountStore.h"

#include "accounts/Session.h"
#include "interaction/Balloon.h"
#include "preferences/FR_Pref.h"
#include "settings/Cipher.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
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

// A settings file of size bytes: head, then junk lines as a padded file has them.
QByteArray paddedWithJunk(const QByteArray &head, qsizetype size)
{
    QByteArray content = head;
    content.reserve(size);
    const QByteArray junk = "junk line that nobody reads, padding the file\n";
    while (content.size() + junk.size() <= size)
        content += junk;
    content += QByteArray(size - content.size(), '#');
    return content;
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
    void closeRequestsNeverEndTheLock_data();
    void closeRequestsNeverEndTheLock();
    void terminationSignal_data();
    void terminationSignal();
    void loginCommand_data();
    void loginCommand();
    void idleTicks_data();
    void idleTicks();
    void idleActionWithoutProcessUtility();
    void idleTickTidiesTheWindow();
    void watchTick_data();
    void watchTick();
    void watchTickSaysOnceWhenVb6StartsAndEnds();
    void hostileSettingsFile_data();
    void hostileSettingsFile();
    void balloonClosesWithTheLockWindow_data();
    void balloonClosesWithTheLockWindow();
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
    f.window.Unload();
    QCOMPARE(ended.count(), 1);
    QVERIFY(!f.window.isVisible());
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

void tst_LockWindow::closeRequestsNeverEndTheLock_data()
{
    QTest::addColumn<bool>("shown");
    QTest::newRow("lock window shown") << true;
    QTest::newRow("lock window hidden (a session runs)") << false;
}

void tst_LockWindow::closeRequestsNeverEndTheLock()
{
    QFETCH(bool, shown);
    LockWindowFixture f;
    const Controls c(f.window);
    f.window.Form_Load();
    f.window.show();
    if (!shown)
        f.window.hide();
    f.script->running.insert(QStringLiteral("watchdog.exe"), 1);
    f.script->calls.clear();
    f.shellLock.calls.clear();
    f.screenHold.calls.clear();
    QSignalSpy ended(&f.window, &FR_kentrikh::programEnded);

    // Said once, however often asked.
    const QRegularExpression refusal(shown ? QStringLiteral("Ignoring a request to close the lock window")
                                           : QStringLiteral("Ignoring a request to close the hidden lock window"));
    QTest::ignoreMessage(QtWarningMsg, refusal);
    QTest::failOnWarning(refusal);
    for (int i = 0; i < 3; ++i)
        QVERIFY(!f.window.close());
    QCOMPARE(ended.count(), 0);
    QCOMPARE(f.window.isVisible(), shown);
    QVERIFY(f.script->calls.isEmpty());
    QVERIFY(f.shellLock.calls.isEmpty());
    QVERIFY(f.screenHold.calls.isEmpty());
    QVERIFY(c.watchTimer->isActive());

    // The program's own end still works, and closes the window.
    f.window.Command2_Click();
    QCOMPARE(ended.count(), 1);
    QVERIFY(!f.window.isVisible());
    QVERIFY(f.script->calls.contains(QStringLiteral("KillProcess(watchdog.exe)")));
}

void tst_LockWindow::terminationSignal_data()
{
    QTest::addColumn<QString>("watchdog"); // stays, none, ends (during the grace)
    QTest::addColumn<bool>("session");
    QTest::addColumn<bool>("shutdownMeanwhile"); // the end of the system comes during the grace
    QTest::addColumn<bool>("left");

    QTest::newRow("locked, watchdog stays: the lock is left to it") << "stays" << false << false << true;
    QTest::newRow("locked, no watchdog: ends in order") << "none" << false << false << false;
    QTest::newRow("watchdog ends too (service stopped): ends in order") << "ends" << false << false << false;
    QTest::newRow("in a session: ended as Exit, then left to the watchdog") << "stays" << true << false << true;
    QTest::newRow("in a session, service stopped: ended as Exit, then in order") << "ends" << true << false << false;
    QTest::newRow("the system ends during the grace: in order, once") << "stays" << false << true << false;
}

void tst_LockWindow::terminationSignal()
{
    QFETCH(QString, watchdog);
    QFETCH(bool, session);
    QFETCH(bool, shutdownMeanwhile);
    QFETCH(bool, left);

    auto accounts = std::make_shared<MemoryAccounts>();
    const qint32 aa = accounts->addAccount(QStringLiteral("ann"), QStringLiteral("pw"), 3600);
    LockWindowFixture f(QByteArray(), MemoryAccountStore::factory(accounts));
    const Controls c(f.window);
    f.window.Form_Load();
    f.window.show();
    QPointer<TimeForm> form;
    if (session) {
        std::unique_ptr<AccountStore> connection = MemoryAccountStore::factory(accounts)();
        connection->open(ConnectionParts{});
        form = f.window.startSession(std::make_unique<Session>(aa, 3600, std::move(connection)));
        f.window.hide();
        form->Timer1_Timer();
        QCOMPARE(accounts->triaOf(aa).toInt(), 3590);
    }
    if (watchdog != QLatin1String("none"))
        f.script->running.insert(QStringLiteral("watchdog.exe"), 1);
    if (watchdog == QLatin1String("ends")) {
        QTimer::singleShot(FR_kentrikh::CompanionGraceMs / 4, &f.window,
                           [&f] { f.script->running.remove(QStringLiteral("watchdog.exe")); });
    }
    if (shutdownMeanwhile)
        QTimer::singleShot(FR_kentrikh::CompanionGraceMs / 4, &f.window, &FR_kentrikh::Unload);
    f.script->calls.clear();
    f.shellLock.calls.clear();
    f.screenHold.calls.clear();
    accounts->calls.clear();
    QSignalSpy ended(&f.window, &FR_kentrikh::programEnded);
    QSignalSpy leaves(&f.window, &FR_kentrikh::programLeft);

    const WId lockWindow = f.window.winId(); // closing the window makes another
    f.window.endBySignal();
    f.window.endBySignal(); // a second signal changes nothing
    QVERIFY(!c.watchTimer->isActive());
    QTRY_COMPARE_WITH_TIMEOUT(ended.count() + leaves.count(), 1, 5 * FR_kentrikh::CompanionGraceMs);
    QTest::qWait(FR_kentrikh::CompanionGraceMs);
    QCOMPARE(leaves.count(), left ? 1 : 0);
    QCOMPARE(ended.count(), left ? 0 : 1);
    // Nobody ends the watchdog but the end of the system: it is there to bring the lock back,
    // or gone already.
    QCOMPARE(f.script->calls.contains(QStringLiteral("KillProcess(watchdog.exe)")), shutdownMeanwhile);

    QStringList lockCalls;
    if (session) {
        // Ended as Exit: nothing more charged, the lock window back and the shell taken away.
        QTRY_VERIFY(form.isNull());
        QCOMPARE(accounts->triaOf(aa).toInt(), 3590);
        QVERIFY(!accounts->calls.join(u' ').contains(QLatin1String("charge(")));
        lockCalls = kLockEverything;
        lockCalls.replaceInStrings(QStringLiteral("%1"), QString::number(lockWindow));
    }
    if (left) {
        QVERIFY(f.window.isVisible());
        QCOMPARE(f.shellLock.calls, lockCalls);
        QVERIFY(!f.screenHold.calls.contains(QStringLiteral("release")));
    } else {
        QCOMPARE(f.shellLock.calls, lockCalls + unlockEverything(lockWindow));
        QVERIFY(!f.window.isVisible());
    }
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
    if (running.contains(QStringLiteral("vb6.exe")))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("vb6.exe runs")));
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

void tst_LockWindow::watchTickSaysOnceWhenVb6StartsAndEnds()
{
    LockWindowFixture f;
    f.window.Form_Load();
    // Each change is said once, however many ticks see it.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("vb6")));
    f.script->running.insert(QStringLiteral("vb6.exe"), 1);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^vb6.exe runs")));
    for (int tick = 0; tick < 3; ++tick)
        f.window.WatchTimer_Timer();
    QVERIFY(!f.script->calls.contains(QStringLiteral("FindProcess(watchdog.exe)")));

    f.script->running.remove(QStringLiteral("vb6.exe"));
    f.script->calls.clear();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^vb6.exe ended")));
    for (int tick = 0; tick < 3; ++tick)
        f.window.WatchTimer_Timer();
    // Supervision is back: the missing watchdog is started on every tick.
    QCOMPARE(f.script->calls.count(QStringLiteral("FindProcess(watchdog.exe)")), 3);
}

void tst_LockWindow::hostileSettingsFile_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("closeAll");
    QTest::addColumn<QString>("adminName");
    QTest::addColumn<QString>("imagePath");
    QTest::addColumn<QStringList>("warnings"); // each logged once, and nothing else
    QTest::addColumn<QString>("info");

    const QByteArray boss = "CustUserName=" + enciphered(QStringLiteral("boss")) + '\n';
    const QByteArray nul(1, '\0');
    const QString file = QStringLiteral("^Ignoring settings file .*/tollvane.ini: ");
    const QString line = QStringLiteral("^Ignoring line %1 of settings file .*/tollvane.ini: %2$");
    const QString notRead = QStringLiteral("it is %1 bytes, more than the 1048576 a settings file "
                                           "may have; every setting takes its default$");

    const QByteArray good = "[Plhktra]\nTimeToRestat=5\nCloseAllPrograms=1\n[Prefer]\n" + boss;
    QTest::newRow("30 MB of junk lines after good keys")
        << paddedWithJunk(good, 30 * 1024 * 1024) << 12 << false << "" << ""
        << QStringList{file + notRead.arg(30 * 1024 * 1024)} << "";
    const QByteArray longLine = "[Plhktra]\nTimeToRestat=5\n[Prefer]\nUesheikonas=/" + QByteArray(10'000'000, 'a') + '\n';
    QTest::newRow("a 10 MB line") << longLine << 12 << false << "" << ""
                                  << QStringList{file + notRead.arg(longLine.size())} << "";
    QTest::newRow("a 900 KB line below the limit, cut to 254")
        << "[Prefer]\nUesheikonas=/" + QByteArray(900 * 1024, 'a') + "\n[Plhktra]\nTimeToRestat=5\n" << 30
        << false << "" << QString(u'/' + QString(253, u'a')) << QStringList() << "";
    QTest::newRow("NUL byte in a value")
        << "[Plhktra]\nTimeToRestat=3" + nul + "\nCloseAllPrograms=1\n[Prefer]\n" + boss << 12 << true
        << "boss" << "" << QStringList{line.arg(2).arg(QStringLiteral("it holds a NUL byte"))} << "";
    QTest::newRow("NUL byte in a section header")
        << "[Plhktra" + nul + "]\nTimeToRestat=3\n[Prefer]\n" + boss << 12 << false << "boss" << ""
        << QStringList{line.arg(1).arg(QStringLiteral("it holds a NUL byte; the keys below it are ignored with it"))} << "";
    QTest::newRow("UTF-8 text: a byte Windows-1253 leaves undefined")
        << "[Plhktra]\nTimeToRestat=4\n[Prefer]\n" + boss + "Uesheikonas=" + QStringLiteral("/srv/Кино.jpg").toUtf8() + '\n'
        << 24 << false << "boss" << ""
        << QStringList{line.arg(5).arg(QStringLiteral("it holds byte 0x9a, which Windows-1253 leaves undefined"))}
        << "";
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF[Plhktra]\r\nTimeToRestat=4\r\n") << 24 << false
                                     << "" << "" << QStringList() << "byte-order mark";
    QTest::newRow("CRLF and LF mixed")
        << "[Plhktra]\r\nTimeToRestat=4\nCloseAllPrograms=1\r\n\r\n[Prefer]\n" + boss.chopped(1) + "\r\nUesheikonas=/p.jpg"
        << 24 << true << "boss" << "/p.jpg" << QStringList() << "";
    QTest::newRow("a section twice: the first counts")
        << "[Plhktra]\nTimeToRestat=4\n[Prefer]\n" + boss + "[plhktra]\nTimeToRestat=9\nCloseAllPrograms=1\n"
        << 24 << false << "boss" << ""
        << QStringList{line.arg(5).arg(QStringLiteral("\\[plhktra\\] again, with the keys below it; the one at line 1 counts"))}
        << "";
    QTest::newRow("a key twice: the first counts")
        << QByteArray("[Plhktra]\nTimeToRestat=4\n timetorestat = 9\n") << 24 << false << "" << ""
        << QStringList{line.arg(3).arg(QStringLiteral("timetorestat again in \\[Plhktra\\]; the one at line 2 counts"))}
        << "";
    QByteArray repeated = "[Plhktra]\n";
    QStringList tenThenCount;
    for (int i = 0; i < 5000; ++i)
        repeated += "TimeToRestat=" + QByteArray::number(i + 1) + '\n';
    for (int i = 3; i < 13; ++i)
        tenThenCount << line.arg(i).arg(QStringLiteral("TimeToRestat again in \\[Plhktra\\]; the one at line 2 counts"));
    tenThenCount << QStringLiteral("^Ignoring 4989 more lines of settings file .*/tollvane.ini$");
    QTest::newRow("5000 times one key: ten lines logged, then a count")
        << repeated << 6 << false << "" << "" << tenThenCount << "";
}

void tst_LockWindow::hostileSettingsFile()
{
    QFETCH(QByteArray, ini);
    QFETCH(int, limit);
    QFETCH(bool, closeAll);
    QFETCH(QString, adminName);
    QFETCH(QString, imagePath);
    QFETCH(QStringList, warnings);
    QFETCH(QString, info);

    for (const QString &warning : warnings)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
    if (!info.isEmpty())
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(info));
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));

    LockWindowFixture f(ini);
    f.window.Form_Load();
    f.window.show();
    QVERIFY(f.window.isVisible());
    QCOMPARE(f.shellLock.calls, withWindow(kLockEverything, f.window));
    QCOMPARE(f.window.IdleTickLimit(), limit);
    QCOMPARE(f.window.CloseProgramsOnIdle(), closeAll);
    QCOMPARE(f.window.adminSettings().AdminUserName, adminName);
    QCOMPARE(f.window.adminSettings().ImagePath, imagePath);
}

void tst_LockWindow::balloonClosesWithTheLockWindow_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("idle tick") << "idle tick";
    QTest::newRow("session start") << "session start";
    QTest::newRow("session end") << "session end";
    QTest::newRow("preferences open") << "preferences open";
    QTest::newRow("return from preferences") << "return from preferences";
}

void tst_LockWindow::balloonClosesWithTheLockWindow()
{
    QFETCH(QString, way);

    auto accounts = std::make_shared<MemoryAccounts>();
    accounts->addAccount(QStringLiteral("ann"), QStringLiteral("pw"), 3600);
    const QByteArray ini = "[Prefer]\nCustUserName=" + enciphered(QStringLiteral("boss")) + "\ncustUserPass="
        + enciphered(QStringLiteral("s3cret")) + '\n';
    LockWindowFixture f(ini, MemoryAccountStore::factory(accounts));
    const Controls c(f.window);
    f.window.Form_Load();
    f.window.show();
    const auto login = [&c, &f](const char *name, const char *password) {
        c.text1->setText(QString::fromLatin1(name));
        c.text2->setText(QString::fromLatin1(password));
        f.window.Command1_Click();
    };
    // A failed try leaves its balloon, a window of its own, on the screen.
    login("ann", "wrong");
    Balloon &balloon = *child<Balloon>(f.window, "Balloon");
    QVERIFY(balloon.isVisible());
    QCOMPARE(balloon.prompt(), QStringLiteral("User name or password is not valid"));
    const auto showAgain = [&balloon] {
        balloon.MsgBalloon(QStringLiteral("left over"), Balloon::StyleInformation, QStringLiteral("Προσοχή"));
    };

    bool shownWhileAway = true;
    QObject guard;
    if (way == QLatin1String("idle tick")) {
        f.window.Timer1_Timer();
    } else if (way == QLatin1String("session start")) {
        login("ann", "pw");
        QVERIFY(f.window.timeForm() != nullptr);
        QVERIFY(!f.window.isVisible());
    } else if (way == QLatin1String("session end")) {
        login("ann", "pw");
        QVERIFY(f.window.timeForm() != nullptr);
        showAgain();
        f.window.timeForm()->SSCommand1_Click();
        QVERIFY(f.window.isVisible());
    } else {
        const bool again = way == QLatin1String("return from preferences");
        whenDialogOpens<FR_Pref>(guard, [&](FR_Pref &dialog) {
            shownWhileAway = balloon.isVisible();
            if (again)
                showAgain();
            QTest::mouseClick(child<QPushButton>(dialog, "Command1"), Qt::LeftButton);
        });
        login("boss", "s3cret");
        QVERIFY(f.window.isVisible());
        QVERIFY(!shownWhileAway);
    }
    QVERIFY(!balloon.isVisible());
}

QTEST_MAIN(tst_LockWindow)
#include "tst_lockwindow.moc"
