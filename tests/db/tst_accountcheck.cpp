// The login command's account check against the private MariaDB.
#include "LockWindowFixture.h"
#include "PrivateDb.h"
#include "SessionTimer.h"

#include "interaction/Balloon.h"
#include "settings/Cipher.h"
#include "accounts/OdbcAccountStore.h"
#include "accounts/Session.h"
#include "sessiontimer/CountdownWindow.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QScopeGuard>

#include <csignal>

namespace {

// What a login click can end in, as checkOutcome checks it: a session, the invalid-account
// balloon, the no-time balloon, or the failure message in the label.
enum class Outcome { Session, NoAccount, NoTime, Failure };

// Texts the lock window must show, compared exactly.
const QString kNoAccount = QStringLiteral("User name or password is not valid");
const QString kNoTime = QStringLiteral("Total time left is 0 minutes for this username and password");
const QString kFailure =
    QStringLiteral("I can not connect to internet database to validate the username and password");

QByteArray iniFor(const QString &port, const QByteArray &extra = QByteArray())
{
    return "[Plhktra]\nServerName=" + encryptText(QStringLiteral("127.0.0.1")).toLatin1()
        + "\nServerPort=" + encryptText(port).toLatin1() + '\n' + extra;
}

// A started session shows exactly one visible countdown window; a refused or failed check shows
// none.
QList<CountdownWindow *> shownCountdownWindows()
{
    QList<CountdownWindow *> forms;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *form = qobject_cast<CountdownWindow *>(w); form != nullptr && form->isVisible())
            forms << form;
    }
    return forms;
}

// Connections of the account store still open, the session's own included.
int openAccountConnections()
{
    int open = 0;
    // database(name, false) looks each connection up without opening it, so counting never opens a
    // connection itself.
    for (const QString &name : QSqlDatabase::connectionNames()) {
        if (name.startsWith(QLatin1String("tollvane-accounts-")) && QSqlDatabase::database(name, false).isOpen())
            ++open;
    }
    return open;
}

void closeSessions()
{
    // Each session is ended, then deferred deletes are delivered, so its windows and connection
    // are gone before the next test counts them.
    for (CountdownWindow *form : shownCountdownWindows())
        form->endSession();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Inserts "name|password|tria" rows in this order; returns their ids.
QList<int> insertAccounts(const QStringList &rows)
{
    // Name and password are quoted with PrivateDb::literal, while the time goes in unquoted as a
    // number. LAST_INSERT_ID right after each insert gives that row's id.
    QList<int> ids;
    for (const QString &row : rows) {
        const QStringList parts = row.split(u'|');
        PrivateDb::sql(QStringLiteral("INSERT INTO xrhstes (ena, dyo, tria) VALUES (%1, %2, %3)")
                           .arg(PrivateDb::literal(parts[0]), PrivateDb::literal(parts[1]), parts[2]));
        ids << PrivateDb::sql(QStringLiteral("SELECT LAST_INSERT_ID()")).toInt();
    }
    return ids;
}

void deleteTestAccounts()
{
    // Matches every test row: the chk prefix and the O'Brien row, with its quote doubled in SQL.
    PrivateDb::sql(QStringLiteral("DELETE FROM xrhstes WHERE ena LIKE 'chk%' OR ena LIKE 'O''Brien%'"));
}

} // namespace

Q_DECLARE_METATYPE(Outcome)

class tst_AccountCheck : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Rows are cleared before and after each test, so a test that fails midway leaves nothing
    // behind.
    void init() { deleteTestAccounts(); }
    void cleanup()
    {
        // Sessions are closed before their rows are deleted.
        closeSessions();
        deleteTestAccounts();
    }

    void outcomes_data();
    void outcomes();
    void oddTimeValues_data();
    void oddTimeValues();
    void badLockOptionLocksAgain();
    void checkKeepsTheTextsOfItsClick();
    void serverFault_data();
    void serverFault();

private:
    static void checkOutcome(LockWindowFixture &f, Outcome expected, const QStringList &shellBefore);
};

void tst_AccountCheck::checkOutcome(LockWindowFixture &f, Outcome expected, const QStringList &shellBefore)
{
    LockWindow &w = f.window;
    // Only shell calls made after the click are compared.
    const QStringList newShellCalls = f.shellLock.calls.mid(shellBefore.size());
    switch (expected) {
    case Outcome::Session: {
        QVERIFY(!w.isVisible());
        QCOMPARE(shownCountdownWindows().size(), 1);
        // A session stops the idle timer and resets its tick count.
        QVERIFY(!child<QTimer>(w, QStringLiteral("idleTimer"))->isActive());
        QCOMPARE(w.idleTicks(), 0);
        // The running session keeps exactly one account connection open.
        QCOMPARE(openAccountConnections(), 1);
        QVERIFY(!child<Balloon>(w, QStringLiteral("Balloon"))->isVisible());
        // Shell given back: the seven operations with true, then the default session locks.
        QCOMPARE(newShellCalls.mid(0, 2),
                 (QStringList{QStringLiteral("showStartButton(true)"), QStringLiteral("showTaskbar(true)")}));
        // Calls 2 to 6 of the first seven are not pinned here. From the eighth on come the
        // session's own locks.
        QCOMPARE(newShellCalls.mid(7),
                 (QStringList{QStringLiteral("showStartButton(false)"), QStringLiteral("showTaskbar(false)")}));
        break;
    }
    case Outcome::NoAccount:
    case Outcome::NoTime: {
        const bool noTime = expected == Outcome::NoTime;
        QVERIFY(w.isVisible());
        QVERIFY(shownCountdownWindows().isEmpty());
        QVERIFY(child<Balloon>(w, QStringLiteral("Balloon"))->isVisible());
        QCOMPARE(child<Balloon>(w, QStringLiteral("Balloon"))->prompt(), noTime ? kNoTime : kNoAccount);
        QCOMPARE(child<Balloon>(w, QStringLiteral("Balloon"))->title(), QStringLiteral("Προσοχή"));
        // Balloon position is in twips divided by 15 per pixel: x = (3660 + 500) / 15 = 277.33; y
        // = (780 + 500) / 15 = 85.33 for no account and (780 + 600) / 15 = 92 for no time.
        const double x = (3660 + 500) / 15.0;
        const double y = (780 + (noTime ? 600 : 500)) / 15.0;
        QCOMPARE(child<Balloon>(w, QStringLiteral("Balloon"))->manualPosition(), QPointF(x, y));
        QCOMPARE(child<QLabel>(w, QStringLiteral("messageLabel"))->text(), QStringLiteral("Please wait to login"));
        // A refused account never touches the shell and leaves no connection open.
        QVERIFY(newShellCalls.isEmpty());
        QCOMPARE(openAccountConnections(), 0);
        QVERIFY(child<QTimer>(w, QStringLiteral("idleTimer"))->isActive());
        break;
    }
    // A failure shows its text in the label rather than in a balloon; the window stays up and the
    // idle timer runs again.
    case Outcome::Failure:
        QVERIFY(w.isVisible());
        QVERIFY(shownCountdownWindows().isEmpty());
        QVERIFY(!child<Balloon>(w, QStringLiteral("Balloon"))->isVisible());
        QCOMPARE(child<QLabel>(w, QStringLiteral("messageLabel"))->text(), kFailure);
        QVERIFY(child<QTimer>(w, QStringLiteral("idleTimer"))->isActive());
        break;
    }
    // Every outcome ends with the plain arrow cursor back.
    QCOMPARE(w.cursor().shape(), Qt::ArrowCursor);
}

void tst_AccountCheck::outcomes_data()
{
    QTest::addColumn<QStringList>("accounts");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<int>("timeLeft");
    QTest::addColumn<int>("userIdRow"); // which inserted row's id becomes UserId

    // Most rows use this one account. timeLeft and userIdRow are read only for Session rows, so
    // the -1 and the NoTime times are never compared.
    const QStringList one{QStringLiteral("chk_anna|Secret1|3600")};
    QTest::newRow("valid, one hour") << one << "chk_anna" << "Secret1" << Outcome::Session << 3600 << 0;
    // A time of zero or below counts as no time, not as a missing account.
    QTest::newRow("no time") << QStringList{"chk_zero|pw|0"} << "chk_zero" << "pw" << Outcome::NoTime << 0 << -1;
    QTest::newRow("negative time") << QStringList{"chk_neg|pw|-5"} << "chk_neg" << "pw" << Outcome::NoTime << -5 << -1;
    QTest::newRow("no such name") << one << "chk_nobody" << "Secret1" << Outcome::NoAccount << -1 << -1;
    QTest::newRow("wrong password") << one << "chk_anna" << "secret2" << Outcome::NoAccount << -1 << -1;
    // The password must match exactly: case and trailing blanks count, and the name is sent with
    // its leading blank.
    QTest::newRow("password in another case") << one << "chk_anna" << "SECRET1" << Outcome::NoAccount << -1 << -1;
    QTest::newRow("password with a trailing blank") << one << "chk_anna" << "Secret1 " << Outcome::NoAccount << -1 << -1;
    QTest::newRow("leading blank sent as typed") << one << " chk_anna" << "Secret1" << Outcome::NoAccount << -1 << -1;
    // Quotes in name and password must match as data.
    QTest::newRow("quotes match") << QStringList{"O'Brien|it's|120"} << "O'Brien" << "it's" << Outcome::Session << 120 << 0;
    QTest::newRow("Greek name") << QStringList{"chk_Νίκος|κωδικός|90"} << "chk_Νίκος" << "κωδικός"
                                << Outcome::Session << 90 << 0;
    // Two rows with the same name and password: the one inserted first decides, giving time 100
    // and the id of row 0.
    QTest::newRow("two rows: the first decides") << QStringList{"chk_twin|pw|100", "chk_twin|pw|200"}
                                                 << "chk_twin" << "pw" << Outcome::Session << 100 << 0;
    // SQL typed into either field must yield no account.
    QTest::newRow("injection does not open") << one << "chk_anna' -- " << "x" << Outcome::NoAccount << -1 << -1;
    QTest::newRow("injection in password") << one << "chk_anna" << "' OR '1'='1" << Outcome::NoAccount << -1 << -1;
}

void tst_AccountCheck::outcomes()
{
    QFETCH(QStringList, accounts);
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(Outcome, outcome);
    QFETCH(int, timeLeft);
    QFETCH(int, userIdRow);

    const QList<int> ids = insertAccounts(accounts);
    LockWindowFixture f(iniFor(PrivateDb::port()));
    f.window.load();
    f.window.show();
    // Calls made while the window was shown are kept, so checkOutcome sees only those after the
    // click.
    const QStringList shellBefore = f.shellLock.calls;

    child<QLineEdit>(f.window, QStringLiteral("userNameField"))->setText(name);
    child<QLineEdit>(f.window, QStringLiteral("passwordField"))->setText(password);
    QVERIFY(f.clickLogin());

    checkOutcome(f, outcome, shellBefore);
    if (outcome == Outcome::Session) {
        const Session *session = shownCountdown()->session();
        QCOMPARE(session->timeLeft(), timeLeft);
        // UserId must be the id of the row that userIdRow names.
        QCOMPARE(session->userId(), ids.at(userIdRow));
    }
    // The check never changes the account table.
    const QString after = PrivateDb::sql(QStringLiteral("SELECT COUNT(*) FROM xrhstes WHERE ena LIKE 'chk%' OR ena LIKE 'O''Brien%'"));
    // Counted with the filter deleteTestAccounts uses, so the count equals the rows inserted.
    QCOMPARE(after.toInt(), accounts.size());
}

void tst_AccountCheck::oddTimeValues_data()
{
    QTest::addColumn<QString>("tria");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<int>("timeLeft");

    // 59.5 rounds up and 60.5 rounds down, both to 60, as rounding half to even would.
    QTest::newRow("59.5 rounds to 60") << "'59.5'" << Outcome::Session << 60;
    QTest::newRow("60.5 rounds to 60") << "'60.5'" << Outcome::Session << 60;
    // NULL, words, empty text and a value past a 32-bit int all fail the check rather than reading
    // as no time.
    QTest::newRow("NULL") << "NULL" << Outcome::Failure << -1;
    QTest::newRow("text") << "'lots'" << Outcome::Failure << -1;
    QTest::newRow("empty") << "''" << Outcome::Failure << -1;
    // 3000000000 is above 2147483647, the largest 32-bit int.
    QTest::newRow("beyond 32 bits") << "'3000000000'" << Outcome::Failure << -1;
}

void tst_AccountCheck::oddTimeValues()
{
    QFETCH(QString, tria);
    QFETCH(Outcome, outcome);
    QFETCH(int, timeLeft);

    // The column as some deployments have it: text that may hold anything.
    const PrivateDb::TriaColumnAs text(QStringLiteral("VARCHAR(40) NULL"));
    // tria goes in as written, quotes included, so NULL stays an SQL NULL.
    PrivateDb::sql(QStringLiteral("INSERT INTO xrhstes (ena, dyo, tria) VALUES ('chk_odd', 'pw', %1)").arg(tria));

    LockWindowFixture f(iniFor(PrivateDb::port()));
    f.window.load();
    f.window.show();
    const QStringList shellBefore = f.shellLock.calls;
    child<QLineEdit>(f.window, QStringLiteral("userNameField"))->setText(QStringLiteral("chk_odd"));
    child<QLineEdit>(f.window, QStringLiteral("passwordField"))->setText(QStringLiteral("pw"));
    // Only failing rows expect the warning.
    if (outcome == Outcome::Failure)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Account check failed")));
    QVERIFY(f.clickLogin());
    checkOutcome(f, outcome, shellBefore);
    if (outcome == Outcome::Session)
        QCOMPARE(shownCountdown()->session()->timeLeft(), timeLeft);
    closeSessions();
}

void tst_AccountCheck::badLockOptionLocksAgain()
{
    insertAccounts({QStringLiteral("chk_opt|pw|600")});
    // AltTab=x is not a valid switch value. The account check succeeds, but the session does not
    // start after the shell has been handed back.
    LockWindowFixture f(iniFor(PrivateDb::port(), "AltTab=x\n"));
    f.window.load();
    f.window.show();
    const QStringList shellBefore = f.shellLock.calls;
    child<QLineEdit>(f.window, QStringLiteral("userNameField"))->setText(QStringLiteral("chk_opt"));
    child<QLineEdit>(f.window, QStringLiteral("passwordField"))->setText(QStringLiteral("pw"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Account check failed")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Session not started")));
    QVERIFY(f.clickLogin());

    checkOutcome(f, Outcome::Failure, shellBefore);
    // Given back, the taskbar option applied, then everything taken away again.
    const QStringList calls = f.shellLock.calls.mid(shellBefore.size());
    // The shell must end locked, with Ctrl+Alt+Del disabled by the last call.
    QCOMPARE(calls.last(), QStringLiteral("enableCtrlAltDel(false)"));
    // Seven calls hand the shell back, two apply the taskbar option, and seven take everything
    // away again.
    QCOMPARE(calls.size(), 7 + 2 + 7);
    // The failed start also closes its account connection.
    QCOMPARE(openAccountConnections(), 0);
}

// An idle tick and new typing while the server answers change nothing: the check goes on
// with the texts as they were when Login was pressed, and the second click is dropped.
void tst_AccountCheck::checkKeepsTheTextsOfItsClick()
{
    const QList<int> ids = insertAccounts({QStringLiteral("chk_first|pw|600"), QStringLiteral("chk_second|pw2|300")});
    LockWindowFixture f(iniFor(PrivateDb::port()));
    f.window.load();
    f.window.show();
    auto *userNameField = child<QLineEdit>(f.window, QStringLiteral("userNameField"));
    auto *passwordField = child<QLineEdit>(f.window, QStringLiteral("passwordField"));
    userNameField->setText(QStringLiteral("chk_first"));
    passwordField->setText(QStringLiteral("pw"));
    bool duringCheck = false;
    // A zero timer fires only once the event loop turns, which is while clickLogin waits for the
    // server.
    QTimer::singleShot(0, &f.window, [&] {
        duringCheck = f.window.state() == LockWindow::State::Checking;
        // An idle tick clears both fields, as the check just below shows.
        f.window.onIdleTimer();
        QVERIFY(userNameField->text().isEmpty() && passwordField->text().isEmpty());
        // Another account typed in: a copy taken after the click would log it in instead.
        userNameField->setText(QStringLiteral("chk_second"));
        passwordField->setText(QStringLiteral("pw2"));
        f.window.onLoginClicked();
    });
    QVERIFY(f.clickLogin());

    QVERIFY(duringCheck);
    QCOMPARE(shownCountdownWindows().size(), 1);
    // The session belongs to the first account with its 600 minutes, not the second's 300.
    QCOMPARE(shownCountdown()->session()->userId(), ids.at(0));
    QCOMPARE(shownCountdown()->session()->timeLeft(), 600);
}

void tst_AccountCheck::serverFault_data()
{
    QTest::addColumn<bool>("frozen"); // false: nothing listens on the port
    QTest::addColumn<int>("boundMs");

    // The driver's time-out in milliseconds, which bounds the frozen case.
    const int timeoutMs = OdbcAccountStore::DefaultTimeoutSeconds * 1000;
    // Refused at once: no time-out to wait for.
    QTest::newRow("server stopped") << false << 2000;
    // Accepts the connection and never answers: the driver's time-out ends the wait.
    QTest::newRow("server frozen") << true << timeoutMs + 2000;
}

// A server that is down or hung fails the check within its bound and leaves the shell locked.
void tst_AccountCheck::serverFault()
{
    QFETCH(bool, frozen);
    QFETCH(int, boundMs);

    const qint64 pid = PrivateDb::serverPid();
    QVERIFY(pid > 0);
    insertAccounts({QStringLiteral("chk_fault|pw|600")});
    // Nothing listens on port 1, so the connection is refused at once.
    const QString port = frozen ? PrivateDb::port() : QStringLiteral("1");
    LockWindowFixture f(iniFor(port));
    f.window.load();
    f.window.show();
    const QStringList shellBefore = f.shellLock.calls;
    child<QLineEdit>(f.window, QStringLiteral("userNameField"))->setText(QStringLiteral("chk_fault"));
    child<QLineEdit>(f.window, QStringLiteral("passwordField"))->setText(QStringLiteral("pw"));
    // The warning must name the server and port that were tried.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("Account check failed.*127\\.0\\.0\\.1:%1").arg(port)));

    // SIGSTOP freezes the database process: its socket stays open, but it answers nothing.
    if (frozen)
        QVERIFY(::kill(static_cast<pid_t>(pid), SIGSTOP) == 0);
    // Resumes the server if a QVERIFY returns early, so later tests find it running.
    auto resume = qScopeGuard([pid] { ::kill(static_cast<pid_t>(pid), SIGCONT); });
    QElapsedTimer clock;
    clock.start();
    QVERIFY(f.clickLogin());
    const qint64 waited = clock.elapsed();
    // Dismissed and resumed by hand, so the server runs again before the checks below, any of
    // which may return early.
    resume.dismiss();
    ::kill(static_cast<pid_t>(pid), SIGCONT);

    qInfo("the check failed after %lld ms", waited);
    // The bound is 2 s for a refused connection and the time-out plus 2 s for a frozen server.
    QVERIFY2(waited < boundMs, qPrintable(QString::number(waited)));
    checkOutcome(f, Outcome::Failure, shellBefore);
    // The shell calls equal those from before the click, so the failure never handed the shell
    // back.
    QCOMPARE(f.shellLock.calls, shellBefore);
}

QTEST_MAIN(tst_AccountCheck)
#include "tst_accountcheck.moc"
