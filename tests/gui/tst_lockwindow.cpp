// The lock window's start-up, keys, focus, unload and timers, with recording fakes.
#include "LockWindowFixture.h"
#include "MemoryAccountStore.h"
#include "SessionTimer.h"

#include "accounts/Session.h"
#include "interaction/Balloon.h"
#include "preferences/PreferencesDialog.h"
#include "lockconsole/StartupSettings.h"
#include "settings/Cipher.h"

#include <QAccessible>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>

namespace {

// The seven shell calls that the lock window's show() is expected to record, in this order.
// QCOMPARE on two lists also checks their order, so a reordered lock step fails the test. The %1
// in enableAltTab2 is filled with the window id by withWindow() or replaceInStrings() before the
// lists are compared. The unlock list below has enableCtrlAltDel and enableTaskSwitching the other
// way round, and each order is checked where it applies.
const QStringList kLockEverything = {
    QStringLiteral("showStartButton(false)"),  QStringLiteral("showTaskbar(false)"),
    QStringLiteral("enableAltTab1(false)"), QStringLiteral("enableAltTab2(%1,false)"),
    QStringLiteral("enableTaskManager(false)"),
    QStringLiteral("enableTaskSwitching(false)"),
    QStringLiteral("enableCtrlAltDel(false)")};

// Takes the list by value and returns the filled copy, so kLockEverything itself is never changed.
// Each entry that holds a '%' gets the window's winId() through QString::arg, and the other
// entries pass through as they are. With an id of 42, "enableAltTab2(%1,false)" becomes
// "enableAltTab2(42,false)". The id is read at call time, so the tests call this after the window
// was shown.
QStringList withWindow(QStringList calls, const QWidget &window)
{
    for (QString &call : calls)
        call = call.contains(u'%') ? call.arg(window.winId()) : call;
    return calls;
}

// Takes the id rather than the widget because the tests read it before unloading. Once the window
// is closed, winId() can give a different id, as terminationSignal notes. The result is the seven
// calls that unload is expected to record, in order.
QStringList unlockEverything(WId window)
{
    return {QStringLiteral("showStartButton(true)"), QStringLiteral("showTaskbar(true)"),
            QStringLiteral("enableAltTab1(true)"),
            QStringLiteral("enableAltTab2(%1,true)").arg(window),
            QStringLiteral("enableTaskManager(true)"),
            QStringLiteral("enableCtrlAltDel(true)"),
            QStringLiteral("enableTaskSwitching(true)")};
}

// Builds one [Plhktra] section with the three idle keys. A null timeToRestat leaves that key out,
// so the reader's default applies (the rows then expect 12 ticks); the other two keys are always
// written. For example, idleIni("0", "1", "0") gives
// "[Plhktra]\nTimeToRestat=0\nCloseAllPrograms=1\nRestartComputer=0\n".
QByteArray idleIni(const char *timeToRestat, const char *closeAll, const char *restart)
{
    QByteArray ini = "[Plhktra]\n";
    if (timeToRestat != nullptr)
        ini += QByteArray("TimeToRestat=") + timeToRestat + '\n';
    ini += QByteArray("CloseAllPrograms=") + closeAll + "\nRestartComputer=" + restart + '\n';
    return ini;
}

// The settings file holds server values and credentials in encryptText's form. Turning that form
// into Latin-1 bytes lets the tests splice it into the QByteArray text of an ini file.
QByteArray enciphered(const QString &plain)
{
    return encryptText(plain).toLatin1();
}

// A settings file of size bytes: head, then junk lines as a padded file has them.
QByteArray paddedWithJunk(const QByteArray &head, qsizetype size)
{
    // Whole junk lines are added while they still fit, then '#' bytes fill the rest, so the result
    // is exactly size bytes whenever head is no longer than size. With a 10-byte head and a size
    // of 100, the 46-byte junk line fits once (56 bytes), a second one would make 102, and 44 '#'
    // bytes bring the total to 100.
    QByteArray content = head;
    // Reserving the full size once keeps the 30 MB row from growing the buffer step by step.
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
    // Each control is looked up once, by object name. The tests build a Controls before calling
    // load(), so these lookups depend on the window's constructor, not on load(), having made the
    // children.
    explicit Controls(const LockWindow &window)
        : backgroundImage(child<QLabel>(window, "backgroundImage")), frame(child<QGroupBox>(window, "loginBox")),
          userNameField(child<QLineEdit>(window, "userNameField")), passwordField(child<QLineEdit>(window, "passwordField")),
          messageLabel(child<QLabel>(window, "messageLabel")), loginButton(child<QPushButton>(window, "loginButton")),
          quitButton(child<QPushButton>(window, "quitButton")), idleTimer(child<QTimer>(window, "idleTimer")),
          watchTimer(child<QTimer>(window, "watchTimer"))
    {
    }

    // These are borrowed pointers into the window's children. The window owns them, so a Controls
    // must not be used after its window is gone.
    QLabel *backgroundImage;
    QGroupBox *frame;
    QLineEdit *userNameField;
    QLineEdit *passwordField;
    QLabel *messageLabel;
    QPushButton *loginButton;
    QPushButton *quitButton;
    QTimer *idleTimer;
    QTimer *watchTimer;
};

// Loaded and shown as the active window, as at the start of the program; with focus, the
// given control has taken the focus (false when it never did).
bool showActive(LockWindow &window, QWidget *focus = nullptr)
{
    // load() comes first so that the settings are read and the timers started before the window
    // appears. Making the window active lets setFocus() take effect. qWaitFor spins the event loop
    // until the focus arrives or its default timeout of five seconds passes, and its result is
    // what this function returns.
    window.load();
    window.show();
    QApplication::setActiveWindow(&window);
    if (!focus)
        return true;
    focus->setFocus();
    return QTest::qWaitFor([focus] { return focus->hasFocus(); });
}

} // namespace

// QtTest runs the private slots in the order they are declared here, not the order of their
// definitions below. It feeds the rows of each X_data slot to the slot X.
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
    void keysThatCameWithTheFocusStay();
    void typingMovesTheIdleTickOn();
    void queryUnloadOrder_data();
    void queryUnloadOrder();
    void quitButtonEndsTheProgram();
    void quitButtonPressedFromOutside_data();
    void quitButtonPressedFromOutside();
    void closeRequestsNeverEndTheLock_data();
    void closeRequestsNeverEndTheLock();
    void terminationSignal_data();
    void terminationSignal();
    void loginCommand_data();
    void loginCommand();
    void guessesAreThrottled();
    void idleTicks_data();
    void idleTicks();
    void idleActionWithoutProcessUtility();
    void idleTickTidiesTheWindow();
    void watchTick_data();
    void watchTick();
    void watchTickSaysOnceWhenVb6StartsAndEnds();
    void watchSleepsWhileTheWatchdogRuns();
    void pictureIsStretchedOverTheWindow();
    void hostileSettingsFile_data();
    void hostileSettingsFile();
    void balloonClosesWithTheLockWindow_data();
    void balloonClosesWithTheLockWindow();
};

// The idle action the window's settings give, seen from outside: nothing up to the limit'th
// tick, then restart (which wins) or CloseAllWindows.exe, or nothing when neither is set.
namespace {
// The watch timer is stopped and the recorded calls are cleared, so only what the idle ticks do is
// compared. onIdleTimer is called directly, limit - 1 times with no effect, then once more for the
// action. std::max makes a limit of 0 still mean one tick, so the action comes on the first tick.
// With a limit of 12, ticks 1 to 11 must record nothing and tick 12 must record the action.
void verifyIdleAction(LockWindowFixture &f, int limit, bool closeAll, bool restart)
{
    child<QTimer>(f.window, "watchTimer")->stop();
    f.script->calls.clear();
    for (int tick = 1; tick < std::max(limit, 1); ++tick)
        f.window.onIdleTimer();
    QCOMPARE(f.script->calls, QStringList());
    f.window.onIdleTimer();
    QStringList action;
    // Restart is checked first, so with both flags set only restartSystem(6) is expected, never
    // both calls.
    if (restart)
        action << QStringLiteral("restartSystem(6)");
    else if (closeAll)
        action << QStringLiteral("startProgram(%1/CloseAllWindows.exe,,2)").arg(f.settings.folder());
    QCOMPARE(f.script->calls, action);
}
} // namespace

// The limit column counts idle ticks. The rows give six ticks for each unit of TimeToRestat, with
// the fraction dropped: 2.5 becomes 2 and so 12 ticks, and 3 gives 18. A missing, blank,
// non-numeric or overflowing value gives the default of 12. A non-empty warning column must show
// up as a logged warning. TRUE, true and 1 all switch a flag on, and a lower-case section name is
// read without complaint.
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

// The ignoreMessage is registered before the fixture is built and loaded, so the warning is
// covered whichever of them reads the file; QtTest fails the test if an expected message never
// comes. Besides applying the settings, load() must set the idle period, start both timers and
// make exactly one process utility.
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
    f.window.load();
    QCOMPARE(c.idleTimer->interval(), LockWindow::IdlePeriodMs);
    QVERIFY(c.idleTimer->isActive());
    QVERIFY(c.watchTimer->isActive());
    QCOMPARE(f.script->instancesMade, 1);
    verifyIdleAction(f, limit, closeAll, restart);
}

// A file that is not a picture, named as the background in Uesheikonas, must be refused with a
// warning, and the built-in pixmap, captured before load(), must stay in place. The first login
// attempt shows the deciphered server and port in the store's open call. The second attempt uses
// the deciphered administrator pair and must switch the window to the Preferences state.
void tst_LockWindow::startupDecipheresCredentialsAndKeepsBuiltInPicture()
{
    QTemporaryDir dir;
    const QString notAPicture = dir.filePath(QStringLiteral("broken.jpg"));
    QFile broken(notAPicture);
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("not a picture");
    broken.close();

    const QByteArray ini = "[Plhktra]\nServerName=" + encryptText(QStringLiteral("db.lab")).toLatin1()
        + "\nServerPort=" + encryptText(QStringLiteral("3307")).toLatin1() + "\n[Prefer]\nCustUserName="
        + encryptText(QStringLiteral("Διαχ")).toLatin1() + "\ncustUserPass="
        + encryptText(QStringLiteral("s3cret")).toLatin1() + "\nUesheikonas=" + notAPicture.toUtf8() + '\n';
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Ignoring background picture")));
    auto accounts = std::make_shared<MemoryAccounts>();
    LockWindowFixture f(ini, MemoryAccountStore::factory(accounts));
    const Controls c(f.window);
    const QImage builtIn = c.backgroundImage->pixmap().toImage();
    f.window.load();
    // The deciphered server and port are where the next check connects.
    c.userNameField->setText(QStringLiteral("ann"));
    c.passwordField->setText(QStringLiteral("pw"));
    QVERIFY(f.clickLogin());
    QCOMPARE(accounts->calls.value(0), QStringLiteral("open(db.lab:3307)"));
    // The deciphered administrator credentials open the preferences.
    c.userNameField->setText(QStringLiteral("Διαχ"));
    c.passwordField->setText(QStringLiteral("s3cret"));
    f.window.onLoginClicked();
    QCOMPARE(f.window.state(), LockWindow::State::Preferences);
    QCOMPARE(c.backgroundImage->pixmap().toImage(), builtIn);
}

// Scaled as it is painted (no scaled copy is kept): still the whole picture over the whole
// background, whatever its size and the window's.
void tst_LockWindow::pictureIsStretchedOverTheWindow()
{
    // Each cell of the 2x2 image has its own colour. Each cell is sampled at 5 or 95 percent
    // across and 10 or 90 percent down, well inside its quarter of the window, so smoothing where
    // the quarters meet cannot change the result. The pixmap is set after load() and show(), so
    // the test checks scaling done at paint time.
    LockWindowFixture f;
    const Controls c(f.window);
    QImage quarters(2, 2, QImage::Format_RGB32);
    quarters.setPixel(0, 0, qRgb(255, 0, 0));
    quarters.setPixel(1, 0, qRgb(0, 255, 0));
    quarters.setPixel(0, 1, qRgb(0, 0, 255));
    quarters.setPixel(1, 1, qRgb(255, 255, 255));
    f.window.load();
    f.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    c.backgroundImage->setPixmap(QPixmap::fromImage(quarters));
    const QImage shown = c.backgroundImage->grab().toImage(); // in device pixels
    // The grab covers the label's full size in device pixels. Its matching the window's size times
    // the pixel ratio shows that the label covers the whole window.
    QCOMPARE(shown.size(), (QSizeF(f.window.size()) * shown.devicePixelRatio()).toSize());
    const auto at = [&shown](double x, double y) {
        // Turns fractions of the grab into pixel coordinates: on a 1920x1080 grab, at(0.95, 0.1)
        // reads the pixel at (1824, 108).
        return shown.pixel(int(x * shown.width()), int(y * shown.height()));
    };
    QCOMPARE(at(0.05, 0.1), qRgb(255, 0, 0));
    QCOMPARE(at(0.95, 0.1), qRgb(0, 255, 0));
    QCOMPARE(at(0.05, 0.9), qRgb(0, 0, 255));
    QCOMPARE(at(0.95, 0.9), qRgb(255, 255, 255));
}

// The window is loaded but never shown, so its geometry comes from load(), and isVisibleTo()
// checks that the quit button would stay hidden once the window is shown. virtualGeometry() spans
// every screen of the primary screen's virtual desktop, so the equality means the lock window
// covers them all.
void tst_LockWindow::layout()
{
    LockWindowFixture f;
    const Controls c(f.window);
    f.window.load();
    const QRect screen = QGuiApplication::primaryScreen()->virtualGeometry();
    QCOMPARE(f.window.geometry(), screen);
    QCOMPARE(c.backgroundImage->geometry(), QRect(QPoint(0, 0), screen.size()));
    QVERIFY(f.window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(f.window.windowTitle().isEmpty());
    QCOMPARE(c.frame->title(), QStringLiteral("Insert username, password  and press login button"));
    QCOMPARE(c.frame->geometry(), QRect(16, 16, 369, 101));
    QCOMPARE(c.userNameField->geometry(), QRect(104, 28, 125, 26));
    QCOMPARE(c.userNameField->maxLength(), 20);
    QCOMPARE(c.passwordField->maxLength(), 20);
    QCOMPARE(c.passwordField->echoMode(), QLineEdit::Password);
    QCOMPARE(c.loginButton->text(), QStringLiteral("Login"));
    QCOMPARE(c.messageLabel->font().bold(), true);
    QVERIFY(!c.quitButton->isVisibleTo(&f.window));
}

// The idle timer is stopped before show(), so its being active afterwards proves that show()
// starts it again. show() must record the full lock list and engage the screen hold exactly once,
// and hide() must end with a release.
void tst_LockWindow::showLocksAndHideReleases()
{
    LockWindowFixture f;
    const Controls c(f.window);
    f.window.load();
    c.idleTimer->stop();
    f.window.show();
    QCOMPARE(f.shellLock.calls, withWindow(kLockEverything, f.window));
    QCOMPARE(f.screenHold.calls, QStringList{QStringLiteral("engage")});
    QVERIFY(c.idleTimer->isActive());

    f.window.hide();
    QCOMPARE(f.screenHold.calls.last(), QStringLiteral("release"));
    QVERIFY(!f.screenHold.isHeld());
}

// The field gets the focus through showActive, and the test fails if the focus never arrives. A
// returnPressed count of zero shows that the Return is taken before the line edit handles it, so
// the field never treats it as a submit.
void tst_LockWindow::enterMovesFocusAndNeverReachesTheBox()
{
    LockWindowFixture f;
    const Controls c(f.window);
    QVERIFY(showActive(f.window, c.userNameField));

    QSignalSpy returns(c.userNameField, &QLineEdit::returnPressed);
    QTest::keyClicks(c.userNameField, QStringLiteral("demo"));
    QTest::keyClick(c.userNameField, Qt::Key_Return);
    // Typed at once, before the event loop runs again (a fast typist, a loaded machine): the
    // key goes to whatever has the focus, and that must already be the next field.
    QTest::keyClick(static_cast<QWidget *>(nullptr), Qt::Key_A);
    QVERIFY(c.passwordField->hasFocus());
    QCOMPARE(c.userNameField->text(), QStringLiteral("demo"));
    QCOMPARE(c.passwordField->text(), QStringLiteral("a"));
    QCOMPARE(returns.count(), 0);

    // Key_Enter, the keypad key, must move the focus from the password field to the login button
    // just as Return does, and must leave the typed text untouched.
    QTest::keyClick(c.passwordField, Qt::Key_Enter);
    QVERIFY(c.loginButton->hasFocus());
    QCOMPARE(c.passwordField->text(), QStringLiteral("a"));
}

// The focus starts on the user name field, so each click is a real focus change into the clicked
// field. QTRY_COMPARE is needed because the selection is made only once the event loop runs after
// the focus arrives.
void tst_LockWindow::focusSelectsWholeText()
{
    LockWindowFixture f;
    const Controls c(f.window);
    showActive(f.window);
    c.userNameField->setFocus();
    c.passwordField->setText(QStringLiteral("password"));
    QTest::mouseClick(c.passwordField, Qt::LeftButton, {}, QPoint(5, 5));
    QTRY_COMPARE(c.passwordField->selectedText(), QStringLiteral("password"));
    c.userNameField->setText(QStringLiteral("someone"));
    QTest::mouseClick(c.userNameField, Qt::LeftButton, {}, QPoint(5, 5));
    QTRY_COMPARE(c.userNameField->selectedText(), QStringLiteral("someone"));
}

// The focus selects the field's text once the event loop runs; keys that reached the field
// before that (they came in the same batch as the focus) must not be selected and replaced.
void tst_LockWindow::keysThatCameWithTheFocusStay()
{
    // showActive puts the focus on the password field first, so moving it to the user name field
    // is a real change. "li" is typed before the event loop runs. qWait(0) then lets the queued
    // whole-text selection run. That selection must not cover "li", or typing "brarian" would
    // replace it and leave only "brarian".
    LockWindowFixture f;
    const Controls c(f.window);
    QVERIFY(showActive(f.window, c.passwordField));

    c.userNameField->setFocus();
    QTest::keyClicks(c.userNameField, QStringLiteral("li"));
    QTest::qWait(0);
    QTest::keyClicks(c.userNameField, QStringLiteral("brarian"));
    QCOMPARE(c.userNameField->text(), QStringLiteral("librarian"));
}

// The idle tick empties both fields; it must never cut a name that is being typed.
void tst_LockWindow::typingMovesTheIdleTickOn()
{
    // With a 600 ms period and at least 150 ms between keys, the tick can be held off only if each
    // key restarts the timer, because the nine keys take at least 1350 ms. Once typing stops, the
    // 2000 ms timeout leaves room for one full period to run out.
    LockWindowFixture f;
    const Controls c(f.window);
    QVERIFY(showActive(f.window, c.userNameField));
    c.idleTimer->start(600); // a short period: the test need not wait for the real one

    QSignalSpy ticks(c.idleTimer, &QTimer::timeout);
    const QString name = QStringLiteral("librarian");
    for (const QChar key : name) {
        QTest::keyClicks(c.userNameField, QString(key));
        QTest::qWait(150); // a slow typist: the whole name takes three periods
    }
    QCOMPARE(ticks.count(), 0);
    QCOMPARE(c.userNameField->text(), name);

    // Left alone, the tick comes and wipes it.
    QTRY_COMPARE_WITH_TIMEOUT(ticks.count(), 1, 2000);
    QVERIFY(c.userNameField->text().isEmpty());
}

// processCalls is the whole list the unload must record: one lookup of the watchdog, plus a kill
// only when the watchdog was found. When the lookup fails, a warning is expected and the kill is
// skipped, yet the shell must still be unlocked.
void tst_LockWindow::queryUnloadOrder_data()
{
    QTest::addColumn<bool>("watchdogRunning");
    QTest::addColumn<bool>("findFails");
    QTest::addColumn<QStringList>("processCalls");

    QTest::newRow("watchdog running") << true << false
        << QStringList{QStringLiteral("findProcess(watchdog.exe)"), QStringLiteral("killProcess(watchdog.exe)")};
    QTest::newRow("no watchdog") << false << false << QStringList{QStringLiteral("findProcess(watchdog.exe)")};
    QTest::newRow("lookup fails, shell still comes back") << true << true
        << QStringList{QStringLiteral("findProcess(watchdog.exe)")};
}

// The running and failing entries are set after load() and show(), and the records are then
// cleared, so only the unload's own calls are compared. The id is read before unload() because
// closing the window can change it. unload() must emit programEnded once, hide the window, stop
// the watch timer and record the full unlock list.
void tst_LockWindow::queryUnloadOrder()
{
    QFETCH(bool, watchdogRunning);
    QFETCH(bool, findFails);
    QFETCH(QStringList, processCalls);

    LockWindowFixture f;
    const Controls c(f.window);
    f.window.load();
    f.window.show();
    if (watchdogRunning)
        f.script->running.insert(QStringLiteral("watchdog.exe"), 1);
    if (findFails) {
        f.script->failing.insert(QStringLiteral("findProcess"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Cannot end watchdog.exe")));
    }
    f.script->calls.clear();
    f.shellLock.calls.clear();
    const int instancesBefore = f.script->instancesMade;

    const WId lockWindow = f.window.winId();
    QSignalSpy ended(&f.window, &LockWindow::programEnded);
    f.window.unload();
    QCOMPARE(ended.count(), 1);
    QVERIFY(!f.window.isVisible());
    QCOMPARE(f.script->instancesMade, instancesBefore + 1); // a fresh utility for the unload
    QCOMPARE(f.script->calls, processCalls);
    QVERIFY(!c.watchTimer->isActive());
    QCOMPARE(f.shellLock.calls, unlockEverything(lockWindow));
}

// Only the last seven shell calls are compared, because the list also holds the lock calls made by
// show(). onQuitClicked is called directly, so the quit button's hidden state plays no part here.
void tst_LockWindow::quitButtonEndsTheProgram()
{
    LockWindowFixture f;
    f.window.load();
    f.window.show();
    const WId lockWindow = f.window.winId();
    QSignalSpy ended(&f.window, &LockWindow::programEnded);
    f.window.onQuitClicked();
    QCOMPARE(ended.count(), 1);
    QVERIFY(!f.window.isVisible());
    QCOMPARE(f.shellLock.calls.mid(f.shellLock.calls.size() - 7), unlockEverything(lockWindow));
}

// The ends column is true only when the button is both shown and enabled.
void tst_LockWindow::quitButtonPressedFromOutside_data()
{
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("ends");
    QTest::newRow("hidden, as it stands") << false << true << false;
    QTest::newRow("shown but disabled") << true << false << false;
    QTest::newRow("shown and enabled") << true << true << true;
}

// The press action an accessibility client sends (as another program of the desktop can over
// AT-SPI) reaches the quit button only where a person could click it.
void tst_LockWindow::quitButtonPressedFromOutside()
{
    // In the hidden row the button is enabled, so Qt still reports the click, yet the program must
    // not end: a click on a hidden quit button alone is not enough. In the disabled row no click
    // comes at all. The final checks run as soon as the click is seen, so programEnded must
    // already have been emitted by then.
    QFETCH(bool, shown);
    QFETCH(bool, enabled);
    QFETCH(bool, ends);
    LockWindowFixture f;
    f.window.load();
    f.window.show();
    auto *button = f.window.findChild<QPushButton *>(QStringLiteral("quitButton"));
    QVERIFY(button);
    button->setVisible(shown);
    button->setEnabled(enabled);
    QSignalSpy ended(&f.window, &LockWindow::programEnded);
    QSignalSpy clicked(button, &QPushButton::clicked);
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(button);
    QVERIFY(accessible && accessible->actionInterface());
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // The press is animated: the button reports its click a moment later, where Qt lets an
    // enabled button be pressed at all.
    if (enabled)
        QTRY_COMPARE(clicked.count(), 1);
    QCOMPARE(ended.count(), ends ? 1 : 0);
    QCOMPARE(f.window.isVisible(), !ends);
}

// Both rows put a watchdog in the running list, so a close request that ended the program would
// show up as a recorded kill.
void tst_LockWindow::closeRequestsNeverEndTheLock_data()
{
    QTest::addColumn<bool>("shown");
    QTest::newRow("lock window shown") << true;
    QTest::newRow("lock window hidden (a session runs)") << false;
}

// ignoreMessage swallows the first refusal and failOnWarning fails the test on any later one,
// which is how three close() calls are held to a single warning. close() returns false because the
// window turns each request down. Nothing may reach the process utility, the shell lock or the
// screen hold, and the watch timer keeps running.
void tst_LockWindow::closeRequestsNeverEndTheLock()
{
    QFETCH(bool, shown);
    LockWindowFixture f;
    const Controls c(f.window);
    f.window.load();
    f.window.show();
    if (!shown)
        f.window.hide();
    f.script->running.insert(QStringLiteral("watchdog.exe"), 1);
    f.script->calls.clear();
    f.shellLock.calls.clear();
    f.screenHold.calls.clear();
    QSignalSpy ended(&f.window, &LockWindow::programEnded);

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
    f.window.onQuitClicked();
    QCOMPARE(ended.count(), 1);
    QVERIFY(!f.window.isVisible());
    QVERIFY(f.script->calls.contains(QStringLiteral("killProcess(watchdog.exe)")));
}

// Each row sets three things: whether the watchdog keeps running, is absent or goes away during
// the grace; whether a session runs when the signal comes; and whether the system ends during the
// grace. The left column tells whether the program must leave, emitting programLeft with the lock
// kept, rather than end in order, emitting programEnded with the shell unlocked.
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

// The session's clock is the local now, moved by hand, so the seconds charged are exact. One tick
// after TickMs takes the account from 3600 to 3590. The 4200 ms added after that are charged as 5
// seconds on exit, leaving 3585, so part of a second counts as a whole one.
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
    f.window.load();
    f.window.show();
    QPointer<CountdownWindow> form;
    qint64 now = 0;
    if (session) {
        std::unique_ptr<AccountStore> connection = MemoryAccountStore::factory(accounts)();
        connection->open(ConnectionParts{});
        auto *running = new Session(aa, 3600, std::move(connection), [&now] { return now; });
        // The countdown window is held in a QPointer, so its deletion when the session is ended as
        // Exit shows up below as isNull().
        form = f.window.startSession(running);
        QTRY_VERIFY(running->findChild<QTimer *>()->isActive());
        now += Session::TickMs;
        running->tick();
        QCOMPARE(accounts->triaOf(aa).toInt(), 3590);
        now += 4200; // into the next tick when the signal comes
    }
    if (watchdog != QLatin1String("none"))
        f.script->running.insert(QStringLiteral("watchdog.exe"), 1);
    // Both single-shot timers fire at a quarter of the grace, well inside it. They have the window
    // as context, so Qt drops them if the window is destroyed first.
    if (watchdog == QLatin1String("ends")) {
        QTimer::singleShot(LockWindow::CompanionGraceMs / 4, &f.window,
                           [&f] { f.script->running.remove(QStringLiteral("watchdog.exe")); });
    }
    if (shutdownMeanwhile)
        QTimer::singleShot(LockWindow::CompanionGraceMs / 4, &f.window, &LockWindow::unload);
    f.script->calls.clear();
    f.shellLock.calls.clear();
    f.screenHold.calls.clear();
    accounts->calls.clear();
    QSignalSpy ended(&f.window, &LockWindow::programEnded);
    QSignalSpy leaves(&f.window, &LockWindow::programLeft);

    const WId lockWindow = f.window.winId(); // closing the window makes another
    f.window.endBySignal();
    f.window.endBySignal(); // a second signal changes nothing
    QVERIFY(!c.watchTimer->isActive());
    // This waits up to five graces for the first of programEnded and programLeft. The further wait
    // of one grace then lets a late second signal show up in the counts below.
    QTRY_COMPARE_WITH_TIMEOUT(ended.count() + leaves.count(), 1, 5 * LockWindow::CompanionGraceMs);
    QTest::qWait(LockWindow::CompanionGraceMs);
    QCOMPARE(leaves.count(), left ? 1 : 0);
    QCOMPARE(ended.count(), left ? 0 : 1);
    // Nobody ends the watchdog but the end of the system: it is there to bring the lock back,
    // or gone already.
    QCOMPARE(f.script->calls.contains(QStringLiteral("killProcess(watchdog.exe)")), shutdownMeanwhile);

    QStringList lockCalls;
    if (session) {
        // Ended as Exit: the seconds used since the tick charged (before the program went),
        // the lock window back and the shell taken away.
        QTRY_VERIFY(form.isNull());
        QCOMPARE(accounts->triaOf(aa).toInt(), 3585);
        QCOMPARE(accounts->calls.filter(QStringLiteral("charge(")), QStringList{QStringLiteral("charge(5,%1)").arg(aa)});
        // In a session, the exit locks the shell again using the id captured before the window
        // changed, so these lock calls come before anything else that is recorded.
        lockCalls = kLockEverything;
        lockCalls.replaceInStrings(QStringLiteral("%1"), QString::number(lockWindow));
    }
    // Leaving keeps the lock in place: the window stays visible, the shell calls hold no unlock,
    // and the screen hold is not released.
    if (left) {
        QVERIFY(f.window.isVisible());
        QCOMPARE(f.shellLock.calls, lockCalls);
        QVERIFY(!f.screenHold.calls.contains(QStringLiteral("release")));
    } else {
        QCOMPARE(f.shellLock.calls, lockCalls + unlockEverything(lockWindow));
        QVERIFY(!f.window.isVisible());
    }
}

// An empty label means the message must stay at "before"; "dummy" means the account check must
// fail with the connection message; anything else is the exact text expected. The rows show three
// rules. Blank names and passwords are turned down without a word. The quit word matches only in
// lower case. The password given with it is trimmed, so " pw " passes.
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

// The server and port in the file, together with a store whose open always fails, make every row
// that reaches the database fail at once. Administrator keys are left out of the file when they
// are empty, which gives the row where no administrator is set. The cursor must be back to the
// arrow after every outcome.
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
    f.window.load();
    f.window.show();
    c.messageLabel->setText(QStringLiteral("before"));
    c.userNameField->setText(name);
    c.passwordField->setText(password);
    QSignalSpy ended(&f.window, &LockWindow::programEnded);
    if (label == QLatin1String("dummy"))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Account check failed")));
    QVERIFY(f.clickLogin());

    QCOMPARE(ended.count(), ends ? 1 : 0);
    if (label.isEmpty())
        QCOMPARE(c.messageLabel->text(), QStringLiteral("before"));
    else if (label == QLatin1String("dummy"))
        QCOMPARE(c.messageLabel->text(),
                 QStringLiteral("I can not connect to internet database to validate the username and password"));
    else
        QCOMPARE(c.messageLabel->text(), label);
    QCOMPARE(f.window.cursor().shape(), Qt::ArrowCursor);
    // Only the rows that get past the blank, administrator and quit checks ask the database.
    QCOMPARE(accounts->calls, label == QLatin1String("dummy")
                                  ? QStringList{QStringLiteral("open(127.0.0.1:1)")}
                                  : QStringList());
}

// Guesses typed by a program: from the fourth failure in a row each check waits, the wait
// is shown and logged once with the typed name, never the password; the right pair resets.
void tst_LockWindow::guessesAreThrottled()
{
    // The first three wrong passwords go to the store at once. The fourth try waits 1 s and the
    // fifth waits 2 s, so the wait grows with the run of failures. While a wait runs, the state
    // stays Checking and any further click is refused. failOnWarning on "guess3" fails the test if
    // that password ever appears in a warning. The timeouts of 3000 and 4000 ms leave room over
    // those waits.
    auto accounts = std::make_shared<MemoryAccounts>();
    accounts->addAccount(QStringLiteral("ann"), QStringLiteral("pw"), 3600);
    LockWindowFixture f(QByteArray(), MemoryAccountStore::factory(accounts));
    const Controls c(f.window);
    f.window.load();
    f.window.show();
    const auto attempt = [&](const QString &password) {
        c.userNameField->setText(QStringLiteral("ann"));
        c.passwordField->setText(password);
        f.window.onLoginClicked();
    };
    for (int i = 0; i < 3; ++i) {
        attempt(QStringLiteral("guess%1").arg(i));
        QTRY_COMPARE(f.window.state(), LockWindow::State::Idle);
    }
    QCOMPARE(accounts->calls.filter(QStringLiteral("login(")).size(), 3);

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Login as ann waits 1 s after 3 failed")));
    QTest::failOnWarning(QRegularExpression(QStringLiteral("guess3")));
    attempt(QStringLiteral("guess3"));
    QCOMPARE(f.window.state(), LockWindow::State::Checking);
    QCOMPARE(c.messageLabel->text(), QStringLiteral("Too many failed logins. Please wait 1 seconds"));
    attempt(QStringLiteral("pw")); // refused while the wait runs
    // Flushing the posted events makes a click that was queued, rather than refused, reach the
    // store before the login count is compared.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(accounts->calls.filter(QStringLiteral("login(")).size(), 3);
    QTRY_COMPARE_WITH_TIMEOUT(f.window.state(), LockWindow::State::Idle, 3000);
    QCOMPARE(accounts->calls.filter(QStringLiteral("login(")).size(), 4);

    // The right pair, after its wait of 2 s, opens the session and resets the count.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Login as ann waits 2 s after 4 failed")));
    attempt(QStringLiteral("pw"));
    QTRY_COMPARE_WITH_TIMEOUT(f.window.state(), LockWindow::State::InSession, 4000);
    // Exit leaves the window Idle. A single wrong try after that must not bring back the throttle
    // message that followed the third failure.
    shownCountdown()->onExitClicked();
    QCOMPARE(f.window.state(), LockWindow::State::Idle);
    attempt(QStringLiteral("wrong"));
    QTRY_COMPARE(f.window.state(), LockWindow::State::Idle);
    QVERIFY(c.messageLabel->text() != QStringLiteral("Too many failed logins. Please wait 1 seconds"));
}

// The ticks column is how many idle ticks are sent, idleTicksAfter is the counter the window
// reports afterwards, and timerOnAfter tells whether the idle timer still runs. Without an idle
// action the counter never grows. Zero and negative limits act on every tick. After the close-all
// action the counter goes back to 0, even when starting the program fails. A restart, failed or
// not, stops the timer and keeps the count.
void tst_LockWindow::idleTicks_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<int>("ticks");
    QTest::addColumn<QStringList>("failing");
    QTest::addColumn<QStringList>("expectedCalls");
    QTest::addColumn<int>("idleTicksAfter");
    QTest::addColumn<bool>("timerOnAfter");

    const QString closeAll = QStringLiteral("startProgram(%1/CloseAllWindows.exe,,2)");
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
        << QStringList{QStringLiteral("restartSystem(6)")} << 6 << false;
    QTest::newRow("failing start still resets") << idleIni("0", "1", "0") << 1
        << QStringList{QStringLiteral("startProgram")} << QStringList{closeAll} << 0 << true;
    QTest::newRow("failing restart leaves the timer off") << idleIni("0", "0", "1") << 1
        << QStringList{QStringLiteral("restartSystem")} << QStringList{QStringLiteral("restartSystem(6)")} << 1 << false;
}

// The loop stops once the idle timer is no longer active, just as the real timer would stop firing
// after a restart. The %1 in the expected calls is filled with the settings folder, the folder
// CloseAllWindows.exe is started from.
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
    f.window.load();
    c.watchTimer->stop();
    for (const QString &op : failing)
        f.script->failing.insert(op);
    f.script->calls.clear();
    for (int i = 0; i < ticks; ++i) {
        f.window.onIdleTimer();
        if (!c.idleTimer->isActive())
            break;
    }
    for (QString &call : expectedCalls) {
        if (call.contains(QLatin1String("%1")))
            call = call.arg(f.settings.folder());
    }
    QCOMPARE(f.script->calls, expectedCalls);
    QCOMPARE(f.window.idleTicks(), idleTicksAfter);
    QCOMPARE(c.idleTimer->isActive(), timerOnAfter);
}

// The utility factory is made to fail only after load(), which needed a utility of its own; after
// that, the idle tick's own utility cannot be made. Both warnings are expected. The tick must
// still count and must turn the idle timer off, just as a failed restart does.
void tst_LockWindow::idleActionWithoutProcessUtility()
{
    // The restart path must survive a utility that cannot be made, like every other step.
    LockWindowFixture f(idleIni("0", "0", "1"));
    const Controls c(f.window);
    f.window.load();
    f.script->factoryFails = true;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Cannot create the process utility")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Idle restart failed: no process utility")));
    f.window.onIdleTimer();
    QCOMPARE(f.window.idleTicks(), 1);
    QVERIFY(!c.idleTimer->isActive());
}

// This first tick does not reach the default limit of 12, so its only effects are the tidying
// ones. Both fields and the message are emptied, the window is put back over the whole virtual
// desktop, and the idle timer keeps running.
void tst_LockWindow::idleTickTidiesTheWindow()
{
    LockWindowFixture f;
    const Controls c(f.window);
    f.window.load();
    f.window.show();
    c.userNameField->setText(QStringLiteral("half"));
    c.passwordField->setText(QStringLiteral("typed"));
    c.messageLabel->setText(QStringLiteral("Please wait to login"));
    f.window.setGeometry(10, 10, 200, 100);
    f.window.onIdleTimer();
    QVERIFY(c.userNameField->text().isEmpty());
    QVERIFY(c.passwordField->text().isEmpty());
    QVERIFY(c.messageLabel->text().isEmpty());
    QCOMPARE(f.window.geometry(), QGuiApplication::primaryScreen()->virtualGeometry());
    QVERIFY(c.idleTimer->isActive());
}

// The watch tick must follow this order: look for vb6.exe, then look for the watchdog, then ask
// for the start mode, then start watchdog.exe from the settings folder with the arguments shown. A
// running vb6.exe or a failing first lookup ends the tick after the first call. A failing watchdog
// lookup counts as a missing watchdog. A failing startMode stops the tick before the start, and a
// failing start adds no further call.
void tst_LockWindow::watchTick_data()
{
    QTest::addColumn<QStringList>("running");
    QTest::addColumn<QStringList>("failing");
    QTest::addColumn<QStringList>("expectedCalls");

    const QString findVb = QStringLiteral("findProcess(vb6.exe)");
    const QString findDog = QStringLiteral("findProcess(watchdog.exe)");
    const QString start = QStringLiteral("startProgram(%1/watchdog.exe,,7)");
    const QString mode = QStringLiteral("startMode");
    QTest::newRow("vb6 running: nothing else") << QStringList{"vb6.exe"} << QStringList()
                                               << QStringList{findVb};
    QTest::newRow("watchdog running") << QStringList{"watchdog.exe"} << QStringList()
                                      << QStringList{findVb, findDog};
    QTest::newRow("watchdog missing: started") << QStringList() << QStringList()
                                               << QStringList{findVb, findDog, mode, start};
    QTest::newRow("failing first lookup skips the tick") << QStringList() << QStringList{"findProcess"}
                                                         << QStringList{findVb};
    QTest::newRow("only the watchdog lookup fails: started as if missing")
        << QStringList() << QStringList{findDog} << QStringList{findVb, findDog, mode, start};
    QTest::newRow("watchdog lookup and start fail")
        << QStringList() << QStringList{findDog, QStringLiteral("startProgram")}
        << QStringList{findVb, findDog, mode, start};
    QTest::newRow("failing mode: no start") << QStringList() << QStringList{"startMode"}
                                            << QStringList{findVb, findDog, mode};
    QTest::newRow("failing start is silent") << QStringList() << QStringList{"startProgram"}
                                             << QStringList{findVb, findDog, mode, start};
}

// Any failing step must give one "Watchdog supervision" warning, and a running vb6.exe must give
// one "vb6.exe runs" warning. The second tick must record the same calls, and failOnWarning makes
// a repeated supervision warning fail the test. In every row the watch timer is still active after
// a tick.
void tst_LockWindow::watchTick()
{
    QFETCH(QStringList, running);
    QFETCH(QStringList, failing);
    QFETCH(QStringList, expectedCalls);

    LockWindowFixture f;
    const Controls c(f.window);
    f.window.load();
    for (const QString &name : running)
        f.script->running.insert(name, 1);
    for (const QString &op : failing)
        f.script->failing.insert(op);
    f.script->calls.clear();
    if (!failing.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Watchdog supervision")));
    if (running.contains(QStringLiteral("vb6.exe")))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("vb6.exe runs")));
    f.window.onWatchTimer();
    for (QString &call : expectedCalls) {
        if (call.contains(QLatin1String("%1")))
            call = call.arg(f.settings.folder());
    }
    QCOMPARE(f.script->calls, expectedCalls);
    QVERIFY(c.watchTimer->isActive());

    // A second failing tick with the same cause is not logged again.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("Watchdog supervision")));
    f.script->calls.clear();
    f.window.onWatchTimer();
    QCOMPARE(f.script->calls, expectedCalls);
}

// failOnWarning on "vb6", with one ignoreMessage for each change, allows exactly one warning when
// vb6.exe appears and one when it goes, over three ticks each. No tick looks for the watchdog
// while vb6.exe runs.
void tst_LockWindow::watchTickSaysOnceWhenVb6StartsAndEnds()
{
    LockWindowFixture f;
    f.window.load();
    // Each change is said once, however many ticks see it.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("vb6")));
    f.script->running.insert(QStringLiteral("vb6.exe"), 1);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^vb6.exe runs")));
    for (int tick = 0; tick < 3; ++tick)
        f.window.onWatchTimer();
    QVERIFY(!f.script->calls.contains(QStringLiteral("findProcess(watchdog.exe)")));

    f.script->running.remove(QStringLiteral("vb6.exe"));
    f.script->calls.clear();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^vb6.exe ended")));
    for (int tick = 0; tick < 3; ++tick)
        f.window.onWatchTimer();
    // Supervision is back: the missing watchdog is started on every tick.
    QCOMPARE(f.script->calls.count(QStringLiteral("findProcess(watchdog.exe)")), 3);
}

namespace {
// Watches the process script's running names; the test ends them.
struct ScriptedEndWatch : ProgramEndWatch
{
    // The test sets the script after building the fixture, because the fixture makes the
    // ProcessScript. It must be in place before the first watch tick calls watch().
    explicit ScriptedEndWatch(std::shared_ptr<ProcessScript> s) : script(std::move(s)) {}

    // Each call drops any earlier callback first, so a look for a program that is not running
    // leaves nothing armed and returns false. Only a name in the script's running list arms the
    // callback.
    bool watch(const QString &imageName, std::function<void()> ended) override
    {
        onEnded = nullptr;
        if (!script->running.contains(imageName))
            return false;
        onEnded = std::move(ended);
        return true;
    }
    void stop() override { onEnded = nullptr; }
    // end() removes the name first, so any look made from the callback finds the program gone.
    // std::exchange clears onEnded before the call, so a watch() made from inside the callback
    // keeps the callback it sets.
    void end(const QString &imageName)
    {
        script->running.remove(imageName);
        if (auto ended = std::exchange(onEnded, nullptr))
            ended();
    }

    std::shared_ptr<ProcessScript> script;
    std::function<void()> onEnded;
};
} // namespace

// With the watchdog running, a watch tick must arm the end watch and stop the timer, so no tick
// looks again until the watchdog ends. The end watch reaches the window as the fixture's last
// argument.
void tst_LockWindow::watchSleepsWhileTheWatchdogRuns()
{
    ScriptedEndWatch endWatch(nullptr);
    LockWindowFixture f({}, LockWindowFixture::odbcStores(), nullptr, &endWatch);
    endWatch.script = f.script;
    const Controls c(f.window);
    f.window.load();
    f.script->running.insert(QStringLiteral("watchdog.exe"), 1);
    f.window.onWatchTimer();
    QVERIFY(endWatch.onEnded);
    QVERIFY(!c.watchTimer->isActive());

    // Its end starts the looks again: the next one starts it, and they go on until it is
    // seen running.
    f.script->calls.clear();
    endWatch.end(QStringLiteral("watchdog.exe"));
    QVERIFY(c.watchTimer->isActive());
    QVERIFY(f.script->calls.isEmpty());
    f.window.onWatchTimer();
    QVERIFY(f.script->calls.contains(QStringLiteral("startProgram(%1/watchdog.exe,,7)").arg(f.settings.folder())));
    QVERIFY(c.watchTimer->isActive());
    f.script->running.insert(QStringLiteral("watchdog.exe"), 1);
    f.window.onWatchTimer();
    QVERIFY(endWatch.onEnded);
    QVERIFY(!c.watchTimer->isActive());

    // While vb6.exe runs it is left alone, and nothing but the timer looks again.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^vb6.exe runs")));
    // vb6.exe is added before the watchdog ends, so the tick that follows sees it first and arms
    // nothing.
    f.script->running.insert(QStringLiteral("vb6.exe"), 1);
    endWatch.end(QStringLiteral("watchdog.exe"));
    f.window.onWatchTimer();
    QVERIFY(!endWatch.onEnded);
    QVERIFY(c.watchTimer->isActive());
    f.script->running.remove(QStringLiteral("vb6.exe"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^vb6.exe ended")));
    f.script->running.insert(QStringLiteral("watchdog.exe"), 1);
    f.window.onWatchTimer();
    QVERIFY(endWatch.onEnded);

    // A lock that is leaving never starts it again.
    f.window.endBySignal();
    QVERIFY(!endWatch.onEnded);
    QVERIFY(!c.watchTimer->isActive());
}

// Each entry in the warnings column is a regular expression that must match a logged warning, and
// the test fails on any other warning. A file over 1048576 bytes is ignored as a whole, so the 30
// MB and 10 MB rows get every default: 12 ticks, no close-all, no administrator and no picture. A
// long line in a file under that limit is still read, but the picture path is cut to 254
// characters: a '/' and 253 'a'.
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
    // The line holds a path of ten million 'a', so this single line puts the file over the limit.
    const QByteArray longLine = "[Plhktra]\nTimeToRestat=5\n[Prefer]\nUesheikonas=/" + QByteArray(10'000'000, 'a') + '\n';
    QTest::newRow("a 10 MB line") << longLine << 12 << false << "" << ""
                                  << QStringList{file + notRead.arg(longLine.size())} << "";
    QTest::newRow("a 900 KB line below the limit, cut to 254")
        << "[Prefer]\nUesheikonas=/" + QByteArray(900 * 1024, 'a') + "\n[Plhktra]\nTimeToRestat=5\n" << 30
        << false << "" << QString(u'/' + QString(253, u'a')) << QStringList() << "";
    QTest::newRow("NUL byte in a value")
        << "[Plhktra]\nTimeToRestat=3" + nul + "\nCloseAllPrograms=1\n[Prefer]\n" + boss << 12 << true
        << "boss" << "" << QStringList{line.arg(2).arg(QStringLiteral("it holds a NUL byte"))} << "";
    // A NUL in a section header drops the whole [Plhktra] section, TimeToRestat=3 with it, while
    // the [Prefer] section after it still counts.
    QTest::newRow("NUL byte in a section header")
        << "[Plhktra" + nul + "]\nTimeToRestat=3\n[Prefer]\n" + boss << 12 << false << "boss" << ""
        << QStringList{line.arg(1).arg(QStringLiteral("it holds a NUL byte; the keys below it are ignored with it"))} << "";
    QTest::newRow("UTF-8 text: a byte Windows-1253 leaves undefined")
        << "[Plhktra]\nTimeToRestat=4\n[Prefer]\n" + boss + "Uesheikonas=" + QStringLiteral("/srv/Кино.jpg").toUtf8() + '\n'
        << 24 << false << "boss" << ""
        << QStringList{line.arg(5).arg(QStringLiteral("it holds byte 0x9a, which Windows-1253 leaves undefined"))}
        << "";
    // A byte-order mark is reported as an information message rather than a warning, and the rest
    // of the file is read as usual.
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF[Plhktra]\r\nTimeToRestat=4\r\n") << 24 << false
                                     << "" << "" << QStringList() << "byte-order mark";
    // The last line has no line ending at all and is still read, as the /p.jpg picture path shows.
    QTest::newRow("CRLF and LF mixed")
        << "[Plhktra]\r\nTimeToRestat=4\nCloseAllPrograms=1\r\n\r\n[Prefer]\n" + boss.chopped(1) + "\r\nUesheikonas=/p.jpg"
        << 24 << true << "boss" << "/p.jpg" << QStringList() << "";
    // The second section's CloseAllPrograms=1 is dropped along with that section, so close-all
    // stays off and TimeToRestat stays at 4.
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

// failOnWarning with "." is registered after the expected messages, so those are swallowed and any
// other warning fails the test. Whatever the file holds, the window must load, show and lock the
// shell in full.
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
    f.window.load();
    f.window.show();
    QVERIFY(f.window.isVisible());
    QCOMPARE(f.shellLock.calls, withWindow(kLockEverything, f.window));
    // What was taken from the file: the settings reader's answer, read again without a word.
    const StartupSettings taken = readStartupSettings(f.settings.file());
    QCOMPARE(taken.IdleTickLimit, limit);
    QCOMPARE(taken.CloseProgramsOnIdle, closeAll);
    QCOMPARE(taken.AdminUserName, adminName);
    QCOMPARE(taken.ImagePath, imagePath);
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

// A failed login leaves the Balloon on the screen. Each row then takes one way in which the lock
// window goes away or comes back, and afterwards the balloon must be hidden. showAgain puts the
// balloon back up just before the window returns, so the return itself must hide it again.
void tst_LockWindow::balloonClosesWithTheLockWindow()
{
    QFETCH(QString, way);

    auto accounts = std::make_shared<MemoryAccounts>();
    accounts->addAccount(QStringLiteral("ann"), QStringLiteral("pw"), 3600);
    const QByteArray ini = "[Prefer]\nCustUserName=" + enciphered(QStringLiteral("boss")) + "\ncustUserPass="
        + enciphered(QStringLiteral("s3cret")) + '\n';
    LockWindowFixture f(ini, MemoryAccountStore::factory(accounts));
    const Controls c(f.window);
    f.window.load();
    f.window.show();
    const auto login = [&c, &f](const char *name, const char *password) {
        c.userNameField->setText(QString::fromLatin1(name));
        c.passwordField->setText(QString::fromLatin1(password));
        QVERIFY(f.clickLogin());
    };
    // A failed try leaves its balloon, a window of its own, on the screen.
    login("ann", "wrong");
    Balloon &balloon = *child<Balloon>(f.window, "Balloon");
    QVERIFY(balloon.isVisible());
    QCOMPARE(balloon.prompt(), QStringLiteral("User name or password is not valid"));
    const auto showAgain = [&balloon] {
        balloon.showMessage(QStringLiteral("left over"), Balloon::StyleInformation, QStringLiteral("Προσοχή"));
    };

    // shownWhileAway starts out true, so the preferences rows also fail if the dialog callback
    // never runs.
    bool shownWhileAway = true;
    QObject guard;
    if (way == QLatin1String("idle tick")) {
        f.window.onIdleTimer();
    } else if (way == QLatin1String("session start")) {
        login("ann", "pw");
        QVERIFY(shownCountdown() != nullptr);
        QVERIFY(!f.window.isVisible());
    } else if (way == QLatin1String("session end")) {
        login("ann", "pw");
        QVERIFY(shownCountdown() != nullptr);
        showAgain();
        shownCountdown()->onExitClicked();
        QVERIFY(f.window.isVisible());
    } else {
        const bool again = way == QLatin1String("return from preferences");
        // The callback runs while the preferences dialog is open. It records whether the balloon
        // was still up when the dialog came, shows the balloon again in the return row, and then
        // clicks the dialog's return button so that the lock window comes back.
        whenDialogOpens<PreferencesDialog>(guard, [&](PreferencesDialog &dialog) {
            shownWhileAway = balloon.isVisible();
            if (again)
                showAgain();
            QTest::mouseClick(child<QPushButton>(dialog, "returnButton"), Qt::LeftButton);
        });
        // The administrator pair from the settings opens the preferences dialog, not a session.
        login("boss", "s3cret");
        QTRY_VERIFY(f.window.isVisible());
        QVERIFY(!shownWhileAway);
    }
    QVERIFY(!balloon.isVisible());
}

// QTEST_MAIN supplies main(), which creates the application object and runs the slots of
// tst_LockWindow. The moc file included below holds the meta-object code those slots need, because
// the class is declared in this file.
QTEST_MAIN(tst_LockWindow)
#include "tst_lockwindow.moc"
