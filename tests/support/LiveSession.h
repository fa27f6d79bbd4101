#pragma once

// A session as a successful login against the private MariaDB leaves it, for tests of the
// countdown window and of what its ticks charge.

#include "LockWindowFixture.h"
#include "PrivateDb.h"

#include "accounts/OdbcAccountStore.h"
#include "accounts/Session.h"
#include "sessiontimer/TimeForm.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QTimer>

// The session's own open connection, the countdown window shown, and the lock window hidden
// with the login's texts still in it.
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
    QLabel *panel() const { return child<QLabel>(*form, QStringLiteral("SSPanel1")); }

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
    QPointer<TimeForm> form;

private:
    void start(int id, qint32 tria, const QString &connectionString)
    {
        userId = id;
        auto connection = std::make_unique<OdbcAccountStore>();
        connection->open(ParseConnectionString(connectionString));
        connectionName = connection->connectionName();
        QSqlQuery query(QSqlDatabase::database(connectionName, false));
        if (query.exec(QStringLiteral("select connection_id()")) && query.next())
            connectionId = query.value(0).toLongLong();

        lock.window.show();
        child<QLineEdit>(lock.window, QStringLiteral("Text1"))->setText(QStringLiteral("timeform-user"));
        child<QLineEdit>(lock.window, QStringLiteral("Text2"))->setText(QStringLiteral("timeform-pass"));
        child<QLabel>(lock.window, QStringLiteral("Label3"))->setText(QStringLiteral("Please wait to login"));
        child<QTimer>(lock.window, QStringLiteral("Timer1"))->stop();
        form = lock.window.startSession(std::make_unique<Session>(userId, tria, std::move(connection)));
        lock.window.hide();
        lock.shellLock.calls.clear();
        lock.screenHold.calls.clear();
    }
};

namespace LiveSessionChecks {

inline QStringList lockEverything(const QWidget &lockWindow)
{
    return {QStringLiteral("StartButton_Show_Hide(false)"),
            QStringLiteral("Taskbar_Show_Hide(false)"),
            QStringLiteral("AltTab1_Enable_Disable(false)"),
            QStringLiteral("AltTab2_Enable_Disable(%1,false)").arg(lockWindow.winId()),
            QStringLiteral("TaskManager_Enable_Disable(false)"),
            QStringLiteral("TaskSwitching_Enable_Disable(false)"),
            QStringLiteral("CtrlAltDel_Enable_Disable(false)")};
}

// The lock window is back in charge with the message, and the session and its connection
// are gone.
inline void verifyLockWindowBack(LiveSession &session, const QString &message)
{
    FR_kentrikh &lock = session.lock.window;
    QVERIFY(lock.isVisible());
    QCOMPARE(child<QLabel>(lock, QStringLiteral("Label3"))->text(), message);
    QVERIFY(child<QLineEdit>(lock, QStringLiteral("Text1"))->text().isEmpty());
    QVERIFY(child<QLineEdit>(lock, QStringLiteral("Text2"))->text().isEmpty());
    QVERIFY(child<QTimer>(lock, QStringLiteral("Timer1"))->isActive());
    QCOMPARE(session.lock.shellLock.calls, lockEverything(lock));
    QCOMPARE(session.lock.screenHold.calls, QStringList{QStringLiteral("engage")});
    QVERIFY(!QSqlDatabase::contains(session.connectionName));
    QTRY_VERIFY(session.form.isNull());
    QTRY_COMPARE(session.serverSessions(), QStringLiteral("0"));
}

// The session goes on: its window counts, the lock window stays away, the connection lives.
inline void verifyRunning(LiveSession &session)
{
    QVERIFY(session.form);
    QVERIFY(session.form->isVisible());
    QVERIFY(child<QTimer>(*session.form, QStringLiteral("Timer1"))->isActive());
    QCOMPARE(child<QTimer>(*session.form, QStringLiteral("Timer1"))->interval(), 10000);
    QVERIFY(!session.lock.window.isVisible());
    QVERIFY(session.lock.shellLock.calls.isEmpty());
    QVERIFY(QSqlDatabase::database(session.connectionName, false).isOpen());
}

} // namespace LiveSessionChecks
