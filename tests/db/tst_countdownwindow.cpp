// Sessions of the countdown window against the private MariaDB: what each tick stores and
// shows, the ways back to the lock window, and a write that fails. Ticks are called directly.
#include "LiveSession.h"

#include "accounts/OdbcAccountStore.h"
#include "accounts/Session.h"
#include "sessiontimer/CountdownWindow.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <limits>

using LiveSessionChecks::verifyLockWindowBack;

namespace {

const QString kTimeUp = QStringLiteral("Time left = 0. Please login again");
const QString kLost = QStringLiteral("I lost the connection. Please login again");
const QColor kRed(255, 0, 0);

bool isRed(const LiveSession &session)
{
    return session.panel()->palette().color(QPalette::WindowText) == kRed;
}

} // namespace

class tst_CountdownWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void sessionTicks_data();
    void sessionTicks();
    void userEndsSession_data();
    void userEndsSession();
    void failedTickEndsSessionAsLostConnection_data();
    void failedTickEndsSessionAsLostConnection();
    void programEndClosesWithoutReturn_data();
    void programEndClosesWithoutReturn();
};

void tst_CountdownWindow::initTestCase()
{
    const QString problem = PrivateDb::unreachable();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void tst_CountdownWindow::sessionTicks_data()
{
    QTest::addColumn<qint32>("start");
    QTest::addColumn<QString>("startText");
    QTest::addColumn<QList<qint32>>("stored");     // the table after each tick
    QTest::addColumn<QStringList>("panel");        // the panel after each tick that goes on
    QTest::addColumn<QList<bool>>("red");          // the warning look after each such tick
    QTest::addColumn<bool>("endsAtLastTick");

    QTest::newRow("25 s: 15, 5, then -5 ends")
        << 25 << QStringLiteral("Time Left 00:00:25") << QList<qint32>{15, 5, -5}
        << QStringList{QStringLiteral("Time Left 00:00:15"), QStringLiteral("Time Left 00:00:05")}
        << QList<bool>{true, true} << true;
    QTest::newRow("a tick leaving exactly 1 ends")
        << 11 << QStringLiteral("Time Left 00:00:11") << QList<qint32>{1} << QStringList{}
        << QList<bool>{} << true;
    QTest::newRow("a tick leaving 2 goes on")
        << 12 << QStringLiteral("Time Left 00:00:12") << QList<qint32>{2, -8}
        << QStringList{QStringLiteral("Time Left 00:00:02")} << QList<bool>{true} << true;
    QTest::newRow("1 at start: -9 ends")
        << 1 << QStringLiteral("Time Left 00:00:01") << QList<qint32>{-9} << QStringList{}
        << QList<bool>{} << true;
    QTest::newRow("301 keeps the normal look")
        << 311 << QStringLiteral("Time Left 00:05:11") << QList<qint32>{301, 291}
        << QStringList{QStringLiteral("Time Left 00:05:01"), QStringLiteral("Time Left 00:04:51")}
        << QList<bool>{false, true} << false;
    QTest::newRow("300 turns red")
        << 310 << QStringLiteral("Time Left 00:05:10") << QList<qint32>{300}
        << QStringList{QStringLiteral("Time Left 00:05:00")} << QList<bool>{true} << false;
    QTest::newRow("an hour")
        << 3600 << QStringLiteral("Time Left 01:00:00") << QList<qint32>{3590}
        << QStringList{QStringLiteral("Time Left 00:59:50")} << QList<bool>{false} << false;
    QTest::newRow("over a day")
        << 90010 << QStringLiteral("Time Left 25:00:10") << QList<qint32>{90000}
        << QStringList{QStringLiteral("Time Left 25:00:00")} << QList<bool>{false} << false;
}

void tst_CountdownWindow::sessionTicks()
{
    QFETCH(qint32, start);
    QFETCH(QString, startText);
    QFETCH(QList<qint32>, stored);
    QFETCH(QStringList, panel);
    QFETCH(QList<bool>, red);
    QFETCH(bool, endsAtLastTick);

    LiveSession session(start);
    // A short balance still starts in the normal look.
    QCOMPARE(child<QLabel>(*session.form, QStringLiteral("timeLeftPanel"))->text(), startText);
    QVERIFY(!isRed(session));

    for (qsizetype tick = 0; tick < stored.size(); ++tick) {
        const bool last = tick == stored.size() - 1;
        session.tick();
        QCOMPARE(session.stored(), stored[tick]);
        if (last && endsAtLastTick)
            break;
        QCOMPARE(session.session->timeLeft(), stored[tick]);
        QCOMPARE(session.panel()->text(), panel[tick]);
        QCOMPARE(isRed(session), red[tick]);
        LiveSessionChecks::verifyRunning(session);
        if (QTest::currentTestFailed())
            return;
    }
    if (endsAtLastTick) {
        verifyLockWindowBack(session, kTimeUp);
        QCOMPARE(session.stored(), stored.last());
    }
}

void tst_CountdownWindow::userEndsSession_data()
{
    QTest::addColumn<bool>("exitButton");
    QTest::newRow("Exit pressed") << true;
    // Alt+F4, the window manager's close, a session manager: treated as Exit.
    QTest::newRow("close request") << false;
}

void tst_CountdownWindow::userEndsSession()
{
    QFETCH(bool, exitButton);

    LiveSession session(3600);
    session.tick();
    QCOMPARE(session.stored(), 3590);
    session.wait(6200);
    if (exitButton)
        QTest::mouseClick(child<QPushButton>(*session.form, QStringLiteral("exitButton")), Qt::LeftButton);
    else
        session.form->windowHandle()->close();
    // Gone at once, before the last charge has come back: the lock has the screen.
    QVERIFY(session.form && !session.form->isVisible());

    // The seconds used since the last tick are charged, rounded up.
    verifyLockWindowBack(session, QString());
    QCOMPARE(session.stored(), 3583);
}

void tst_CountdownWindow::failedTickEndsSessionAsLostConnection_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<qint32>("start");
    QTest::addColumn<qint32>("storedAfter");   // what the table holds at the end
    QTest::addColumn<qint32>("timeLeftAfter"); // the session's balance at the end
    QTest::addColumn<QString>("panelAfter");   // not updated by the failed tick

    // The balance last read back: whether the failed charge reached the table is not known.
    QTest::newRow("connection killed")
        << QStringLiteral("kill") << 3600 << 3590 << 3590 << QStringLiteral("Time Left 00:59:50");
    QTest::newRow("update refused")
        << QStringLiteral("revoke") << 3600 << 3590 << 3590 << QStringLiteral("Time Left 00:59:50");
    // The server refuses a balance below the column's range.
    QTest::newRow("balance overflows")
        << QStringLiteral("overflow") << std::numeric_limits<qint32>::min() + 5
        << std::numeric_limits<qint32>::min() + 5 << std::numeric_limits<qint32>::min() + 5
        << QStringLiteral("Time Left 00:00:00");
}

void tst_CountdownWindow::failedTickEndsSessionAsLostConnection()
{
    QFETCH(QString, fault);
    QFETCH(qint32, start);
    QFETCH(qint32, storedAfter);
    QFETCH(qint32, timeLeftAfter);
    QFETCH(QString, panelAfter);

    // A user of its own, so that taking its right to update disturbs no one else.
    const QString user = QStringLiteral("tollvane_timeform");
    const QString password = QString::number(QRandomGenerator::system()->generate64(), 36);
    PrivateDb::sql(QStringLiteral("drop user if exists '%1'@'%'").arg(user));
    PrivateDb::sql(QStringLiteral("create user '%1'@'%' identified by '%2'").arg(user, password));
    PrivateDb::sql(QStringLiteral("grant select, update on Brantquill.xrhstes to '%1'@'%'").arg(user));
    struct DropUser
    {
        QString user;
        ~DropUser()
        {
            try {
                PrivateDb::sql(QStringLiteral("drop user if exists '%1'@'%'").arg(user));
            } catch (const std::exception &error) {
                qWarning("could not drop the test user: %s", error.what());
            }
        }
    } dropUser{user};

    LiveSession session(start, buildConnectionString(QStringLiteral("127.0.0.1"), PrivateDb::port(),
                                                 user, password));
    QVERIFY(session.connectionId > 0);
    if (fault != QLatin1String("overflow")) {
        session.tick();
        QCOMPARE(session.stored(), 3590);
    }
    if (fault == QLatin1String("kill"))
        PrivateDb::sql(QStringLiteral("kill connection %1").arg(session.connectionId));
    else if (fault == QLatin1String("revoke"))
        PrivateDb::sql(QStringLiteral("revoke update on Brantquill.xrhstes from '%1'@'%'").arg(user));

    // The session's balance at its end is in the log line.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(
            QStringLiteral("Session of account \\d+ ended at %1 seconds left").arg(timeLeftAfter)));
    // The seconds since the last charge are tried once more, on a connection that fails.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("could not charge its last 10 seconds")));
    session.tick();

    QCOMPARE(session.stored(), storedAfter);
    QVERIFY(session.form);
    QCOMPARE(child<QLabel>(*session.form, QStringLiteral("timeLeftPanel"))->text(), panelAfter);
    QVERIFY(session.session.isNull() || session.session->isOver());
    verifyLockWindowBack(session, kLost);
}

void tst_CountdownWindow::programEndClosesWithoutReturn_data()
{
    QTest::addColumn<bool>("lockWindowUnloads");
    QTest::newRow("closed by the program") << false;
    // The quit word or the end of the system unloads the lock window during a session.
    QTest::newRow("lock window unloads") << true;
}

// The program's own end: the session charges the seconds used and its connection closes,
// the lock window is not brought back and the shell is not taken away again.
void tst_CountdownWindow::programEndClosesWithoutReturn()
{
    QFETCH(bool, lockWindowUnloads);

    LiveSession session(3600);
    session.tick();
    session.wait(2500);
    if (lockWindowUnloads)
        session.lock.window.unload();
    else
        session.form->endSession();

    QTRY_VERIFY(session.form.isNull());
    QVERIFY(!QSqlDatabase::contains(session.connectionName));
    QTRY_COMPARE(session.serverSessions(), QStringLiteral("0"));
    QCOMPARE(session.stored(), 3587);
    QVERIFY(!session.lock.window.isVisible());
    QCOMPARE(child<QLabel>(session.lock.window, QStringLiteral("messageLabel"))->text(), QStringLiteral("Please wait to login"));
    QCOMPARE(child<QLineEdit>(session.lock.window, QStringLiteral("userNameField"))->text(), QStringLiteral("timeform-user"));
    QVERIFY(!session.lock.shellLock.calls.join(u' ').contains(QLatin1String("false")));
    QCOMPARE(session.lock.shellLock.calls.isEmpty(), !lockWindowUnloads);
    QVERIFY(!session.lock.screenHold.calls.contains(QStringLiteral("engage")));
}

QTEST_MAIN(tst_CountdownWindow)
#include "tst_countdownwindow.moc"
