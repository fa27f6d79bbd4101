// The console's database thread against the private MariaDB: results come back to the
// window's thread, and after the server dropped the connection the next job connects afresh
// while the failed one is not run again.
#include "ConsoleDb.h"
#include "PrivateDb.h"

#include "floor/Statement.h"

#include <QTest>

class tst_ConsoleDb : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void connectsAfreshAfterALostConnection();
};

void tst_ConsoleDb::initTestCase()
{
    const QString problem = PrivateDb::unreachable();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void tst_ConsoleDb::connectsAfreshAfterALostConnection()
{
    ConsoleDb db;
    db.open(PrivateDb::connectionParts());
    QObject receiver;
    const auto connectionId = [](AccountAdmin &admin) {
        QSqlQuery query = runStatement(admin.connectionName(), "select connection_id()", {});
        return query.next() ? query.value(0).toLongLong() : -1;
    };

    qint64 first = 0;
    QString failure;
    int runs = 0;
    db.call<qint64>(&receiver, connectionId, [&](qint64 id) { first = id; }, [&](const QString &text) { failure = text; });
    QTRY_VERIFY(first > 0);
    QVERIFY(QThread::currentThread() == receiver.thread());

    PrivateDb::sql(QStringLiteral("kill %1").arg(first));
    db.call<int>(&receiver, [&](AccountAdmin &admin) {
        ++runs;
        runStatement(admin.connectionName(), "select 1", {});
        return 0;
    }, [](int) {}, [&](const QString &text) { failure = text; });
    QTRY_VERIFY(!failure.isEmpty());
    QCOMPARE(runs, 1);

    qint64 second = 0;
    db.call<qint64>(&receiver, connectionId, [&](qint64 id) { second = id; }, [&](const QString &text) { failure = text; });
    QTRY_VERIFY(second > 0);
    QVERIFY(second != first);
    QCOMPARE(runs, 1);
}

QTEST_MAIN(tst_ConsoleDb)
#include "tst_consoledb.moc"
