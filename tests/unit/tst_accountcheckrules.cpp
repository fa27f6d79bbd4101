// The account check's outcomes against the account table in memory, no widget: which
// typed pair and which stored balance open a session, and that every other outcome closes
// its connection.
#include "MemoryAccountStore.h"

#include "accounts/AccountCheck.h"
#include "accounts/AccountsWorker.h"

#include <QSignalSpy>
#include <QTest>

using Outcome = AccountCheckResult::Outcome;

// Each row of outcomes stores an account "ann" with a chosen balance, runs the check with a typed
// name and password, and compares the outcome, the session and the connection count.
// reportsFromTheWorker then runs the same check through the worker's thread.
class tst_AccountCheckRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void outcomes_data();
    void outcomes();
    void reportsFromTheWorker();
};

void tst_AccountCheckRules::outcomes_data()
{
    // The balance is a QVariant so that rows can store an int, a double, text or no value at all.
    // The timeLeft column is compared only for NoTime and Started.
    QTest::addColumn<QVariant>("tria");
    QTest::addColumn<QString>("typedName");
    QTest::addColumn<QString>("typedPassword");
    QTest::addColumn<QString>("failingCall");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("timeLeft"); // NoTime, Started

    const QString ann = QStringLiteral("ann");
    QTest::newRow("one hour") << QVariant(3600) << ann << "pw" << "" << int(Outcome::Started) << 3600;
    QTest::newRow("one second is enough") << QVariant(1) << ann << "pw" << "" << int(Outcome::Started) << 1;
    // Rows 59.5 and 60.5 both expect 60, the even neighbour, so a half is not always rounded up.
    QTest::newRow("59.5 rounds to 60") << QVariant(59.5) << ann << "pw" << "" << int(Outcome::Started) << 60;
    QTest::newRow("60.5 rounds to 60") << QVariant(60.5) << ann << "pw" << "" << int(Outcome::Started) << 60;
    QTest::newRow("no time") << QVariant(0) << ann << "pw" << "" << int(Outcome::NoTime) << 0;
    // A negative balance is still NoTime and is reported as it is stored (-5), not clamped to 0.
    QTest::newRow("negative time") << QVariant(-5) << ann << "pw" << "" << int(Outcome::NoTime) << -5;
    QTest::newRow("wrong password") << QVariant(3600) << ann << "PW" << "" << int(Outcome::NoAccount) << 0;
    QTest::newRow("unknown name") << QVariant(3600) << "bob" << "pw" << "" << int(Outcome::NoAccount) << 0;
    // The check sends what was typed; only the login trims, for its own tests.
    QTest::newRow("blank sent as typed") << QVariant(3600) << " ann" << "pw" << "" << int(Outcome::NoAccount) << 0;
    // Rows from here to the end expect Failed. That is the only outcome that carries a cause, as
    // checked below.
    QTest::newRow("NULL time") << QVariant() << ann << "pw" << "" << int(Outcome::Failed) << 0;
    QTest::newRow("text time") << QVariant(QStringLiteral("lots")) << ann << "pw" << "" << int(Outcome::Failed) << 0;
    // Three thousand million is past the largest qint32, about 2147 million, so it cannot become
    // timeLeft.
    QTest::newRow("beyond 32 bits") << QVariant(3000000000.0) << ann << "pw" << "" << int(Outcome::Failed) << 0;
    // The failingCall column names the store call that MemoryAccounts makes fail. "open" fails the
    // connection and "login" fails the query.
    QTest::newRow("open fails") << QVariant(3600) << ann << "pw" << "open" << int(Outcome::Failed) << 0;
    QTest::newRow("query fails") << QVariant(3600) << ann << "pw" << "login" << int(Outcome::Failed) << 0;
}

void tst_AccountCheckRules::outcomes()
{
    QFETCH(QVariant, tria);
    QFETCH(QString, typedName);
    QFETCH(QString, typedPassword);
    QFETCH(QString, failingCall);
    QFETCH(int, outcome);
    QFETCH(int, timeLeft);

    auto accounts = std::make_shared<MemoryAccounts>();
    // A second account, added first with the same password, makes the check pick the row by name.
    // Otherwise "ann" would be the only match.
    accounts->addAccount(QStringLiteral("zoe"), QStringLiteral("pw"), 50);
    const qint32 aa = accounts->addAccount(QStringLiteral("ann"), QStringLiteral("pw"), tria);
    if (!failingCall.isEmpty())
        accounts->failing << failingCall;
    ConnectionParts parts;
    parts.server = QStringLiteral("db.lab");
    parts.port = QStringLiteral("3306");

    const AccountCheckResult result =
        AccountCheck::run(MemoryAccountStore::factory(accounts), parts, typedName, typedPassword);
    // Owning the session here deletes it on every return, including the early returns of a failed
    // QCOMPARE.
    const std::unique_ptr<Session> session(result.session);

    QCOMPARE(int(result.outcome), outcome);
    // Whatever the outcome, the first recorded call opens the server and port that were passed in.
    QCOMPARE(accounts->calls.value(0), QStringLiteral("open(db.lab:3306)"));
    QCOMPARE(result.cause.isEmpty(), outcome != int(Outcome::Failed));
    QCOMPARE(session != nullptr, outcome == int(Outcome::Started));
    if (outcome == int(Outcome::NoTime) || outcome == int(Outcome::Started))
        QCOMPARE(result.timeLeft, timeLeft);
    // Nothing is charged by a check.
    QVERIFY(accounts->calls.filter(QStringLiteral("charge")).isEmpty());
    if (!session) {
        // Every outcome without a session must leave no connection open behind it.
        QCOMPARE(accounts->openConnections, 0); // closed, or never opened
        return;
    }
    // The session takes the check's connection, not started: nothing charged yet.
    QCOMPARE(session->userId(), aa);
    QCOMPARE(session->timeLeft(), timeLeft);
    QCOMPARE(accounts->openConnections, 1);
    // Ending a session that was never started charges nothing, so the stored balance is unchanged
    // afterwards.
    session->end();
    QCOMPARE(accounts->triaOf(aa), tria);
    QCOMPARE(accounts->openConnections, 0);
}

// The check runs on the worker: the session it makes lives there; the result comes back
// to the caller's thread by a queued signal.
void tst_AccountCheckRules::reportsFromTheWorker()
{
    auto accounts = std::make_shared<MemoryAccounts>();
    accounts->addAccount(QStringLiteral("ann"), QStringLiteral("pw"), 600);
    AccountsWorker worker;
    AccountCheck check(worker, MemoryAccountStore::factory(accounts));
    QSignalSpy finished(&check, &AccountCheck::finished);

    check.start(ConnectionParts{}, QStringLiteral("ann"), QStringLiteral("pw"));
    // The result is not delivered inside start(). It can only arrive later, through the event
    // loop.
    QVERIFY(finished.isEmpty());
    // QTRY_COMPARE spins the event loop until the queued signal has been delivered.
    QTRY_COMPARE(finished.size(), 1);
    const auto result = finished.at(0).at(0).value<AccountCheckResult>();
    QCOMPARE(result.outcome, Outcome::Started);
    QVERIFY(result.session != nullptr);
    QVERIFY(result.session->thread() != QThread::currentThread());
    // The session belongs to the worker's thread, so deleteLater hands its deletion to that
    // thread's event loop.
    result.session->deleteLater();
}

QTEST_MAIN(tst_AccountCheckRules)
#include "tst_accountcheckrules.moc"
