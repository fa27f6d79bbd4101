#pragma once

// A session as a successful login against the private MariaDB leaves it, for tests of the
// countdown window and of what its ticks charge.

#include "LockWindowFixture.h"
#include "PrivateDb.h"
#include "SessionTimer.h"

#include "accounts/OdbcAccountStore.h"
#include "accounts/Session.h"
#include "sessiontimer/CountdownWindow.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QTimer>

// The session's own open connection, the countdown window shown, and the lock window hidden
// with the login's texts still in it. The session runs on the test's thread with a clock the
// test moves.
struct LiveSession
{
    // A session on an account of its own, made with tria seconds.
    explicit LiveSession(qint32 tria, const QString &connectionString = PrivateDb::connectionString())
    {
        start(rows.add(QStringLiteral("timeform-user"), QStringLiteral("timeform-pass"), tria), tria,
              connectionString);
    }
    // Another session on an existing account, as from a second workstation.
    LiveSession(int existingUserId, qint32 tria)
    {
        start(existingUserId, tria, PrivateDb::connectionString());
    }
    ~LiveSession() { delete form.data(); }
    LiveSession(const LiveSession &) = delete;
    LiveSession &operator=(const LiveSession &) = delete;

    qint32 stored() const { return PrivateDb::TestRows::tria(userId); }

    // Time passes on the session's clock; what is due is charged and shown.
    void tick(qint64 ms = Session::TickMs)
    {
        QCoreApplication::sendPostedEvents(); // a start or an end asked for runs first
        now += ms;
        if (session)
            session->tick();
        QCoreApplication::sendPostedEvents();
    }
    // Time passes with no tick due yet (into the running tick).
    void wait(qint64 ms) { now += ms; }
    QLabel *panel() const { return child<QLabel>(*form, QStringLiteral("timeLeftPanel")); }

    // Connections the server still has for this session: "1" while it lasts, "0" after.
    QString serverSessions() const
    {
        return PrivateDb::sql(
            QStringLiteral("select count(*) from information_schema.processlist where id = %1")
                .arg(connectionId));
    }

    LockWindowFixture lock;
    PrivateDb::TestRows rows;
    int userId = 0;
    qint64 connectionId = 0;
    QString connectionName;
    QPointer<CountdownWindow> form;
    QPointer<Session> session;
    qint64 now = 1000000;

private:
    void start(int id, qint32 tria, const QString &connectionString)
    {
        userId = id;
        auto connection = std::make_unique<OdbcAccountStore>();
        connection->open(parseConnectionString(connectionString));
        connectionName = connection->connectionName();
        QSqlQuery query(QSqlDatabase::database(connectionName, false));
        if (query.exec(QStringLiteral("select connection_id()")) && query.next())
            connectionId = query.value(0).toLongLong();

        lock.window.show();
        child<QLineEdit>(lock.window, QStringLiteral("userNameField"))->setText(QStringLiteral("timeform-user"));
        child<QLineEdit>(lock.window, QStringLiteral("passwordField"))->setText(QStringLiteral("timeform-pass"));
        child<QLabel>(lock.window, QStringLiteral("messageLabel"))->setText(QStringLiteral("Please wait to login"));
        child<QTimer>(lock.window, QStringLiteral("idleTimer"))->stop();
        session = new Session(userId, tria, std::move(connection), [this] { return now; });
        form = lock.window.startSession(session);
        QCoreApplication::sendPostedEvents(); // the session starts
        lock.shellLock.calls.clear();
        lock.screenHold.calls.clear();
    }
};

namespace LiveSessionChecks {

inline QStringList lockEverything(const QWidget &lockWindow)
{
    return {QStringLiteral("showStartButton(false)"),
            QStringLiteral("showTaskbar(false)"),
            QStringLiteral("enableAltTab1(false)"),
            QStringLiteral("enableAltTab2(%1,false)").arg(lockWindow.winId()),
            QStringLiteral("enableTaskManager(false)"),
            QStringLiteral("enableTaskSwitching(false)"),
            QStringLiteral("enableCtrlAltDel(false)")};
}

// The lock window is back in charge with the message, and the session and its connection
// are gone.
inline void verifyLockWindowBack(LiveSession &session, const QString &message)
{
    LockWindow &lock = session.lock.window;
    QVERIFY(lock.isVisible());
    QCOMPARE(child<QLabel>(lock, QStringLiteral("messageLabel"))->text(), message);
    QVERIFY(child<QLineEdit>(lock, QStringLiteral("userNameField"))->text().isEmpty());
    QVERIFY(child<QLineEdit>(lock, QStringLiteral("passwordField"))->text().isEmpty());
    QVERIFY(child<QTimer>(lock, QStringLiteral("idleTimer"))->isActive());
    QCOMPARE(session.lock.shellLock.calls, lockEverything(lock));
    QCOMPARE(session.lock.screenHold.calls, QStringList{QStringLiteral("engage")});
    QTRY_VERIFY(!QSqlDatabase::contains(session.connectionName));
    QTRY_VERIFY(session.form.isNull());
    QTRY_COMPARE(session.serverSessions(), QStringLiteral("0"));
}

// The session goes on: its window counts, the lock window stays away, the connection lives.
inline void verifyRunning(LiveSession &session)
{
    QVERIFY(session.form);
    QVERIFY(session.form->isVisible());
    QCOMPARE(session.form->state(), CountdownWindow::State::Running);
    QVERIFY(sessionTimer(*session.form) != nullptr);
    QVERIFY(sessionTimer(*session.form)->isActive());
    QCOMPARE(sessionTimer(*session.form)->interval(), 10000);
    QVERIFY(!session.lock.window.isVisible());
    QVERIFY(session.lock.shellLock.calls.isEmpty());
    QVERIFY(QSqlDatabase::database(session.connectionName, false).isOpen());
}

} // namespace LiveSessionChecks
