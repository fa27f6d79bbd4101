// The workstation's side of the operator's floor against the private MariaDB: the charge
// reads the operator's request with the balance, the reports write the floor's rows as the
// workstation's database account, and a database user that may not reach the floor's tables
// charges exactly as without them.

#include "FloorDb.h"
#include "PrivateDb.h"
#include "TestSettings.h"
#include "accounts/OdbcAccountStore.h"
#include "floor/FloorReporter.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

using PrivateDb::TestRows;

// Slots run in declaration order, each building its own rows, settings and store, so no test
// depends on what an earlier one left except the grants made in initTestCase.
class tst_FloorReport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The check fails the whole run with the server's own problem text when the private MariaDB
    // cannot be reached. The floor's grants are installed only after that.
    void initTestCase();

    void chargeReadsTheRequest_data();
    void chargeReadsTheRequest();
    void chargeWithoutTheFloorsGrant();
    void sessionReportedFromStartToEnd();
    void floorOutOfReachIsSaidOnce();
    void deadServerIsSaidOnce();
};

void tst_FloorReport::initTestCase()
{
    const QString problem = PrivateDb::unreachable();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    FloorDb::installGrants();
}

void tst_FloorReport::chargeReadsTheRequest_data()
{
    // The text is spliced verbatim after the name in the insert's values, so it must hold the SQL
    // literals for end_requested and message in that order, for example "0, null".
    QTest::addColumn<QString>("row"); // the workstation's row, or empty for none
    QTest::addColumn<bool>("end");
    QTest::addColumn<QString>("message");

    QTest::newRow("no row for the workstation") << QString() << false << QString();
    // A row that asks nothing must read back exactly like no row at all: end false and an empty
    // message.
    QTest::newRow("nothing asked") << "0, null" << false << QString();
    QTest::newRow("end") << "1, null" << true << QString();
    QTest::newRow("message") << "0, 'Closing in 10 minutes'" << false << "Closing in 10 minutes";
    // Non-ASCII text checks that the message keeps its characters from the table to floorRequest.
    QTest::newRow("Greek message and end") << "1, 'Κλείνουμε'" << true << QStringLiteral("Κλείνουμε");
}

void tst_FloorReport::chargeReadsTheRequest()
{
    QFETCH(QString, row);
    QFETCH(bool, end);
    QFETCH(QString, message);

    // Every account here starts at 100 seconds, so a charge of 10 leaves 90 both as the returned
    // value and in the table.
    TestRows rows;
    const int id = rows.add(QStringLiteral("floor-charge"), QStringLiteral("pw"), 100);
    FloorDb::WorkstationRows floor(QStringLiteral("floor-test-charge"));
    if (!row.isEmpty())
        PrivateDb::sql(QStringLiteral("insert into workstations (name, end_requested, message) values (%1, %2)")
                           .arg(PrivateDb::literal(floor.name()), row));
    // Another workstation's request is not this one's.
    FloorDb::WorkstationRows other(QStringLiteral("floor-test-other"));
    // This row asks for an end and holds a message. If the store read any row but its own, the "no
    // row" and "nothing asked" cases would see end true or "not yours".
    PrivateDb::sql(QStringLiteral("insert into workstations (name, end_requested, message) values (%1, 1, 'not yours')")
                       .arg(PrivateDb::literal(other.name())));

    OdbcAccountStore store;
    // The workstation is named before open, as in every test in this file that watches the floor.
    store.watchFloor(floor.name());
    store.open(PrivateDb::connectionParts());
    QCOMPARE(store.charge(10, id), 90);
    QCOMPARE(store.floorRequest().end, end);
    QCOMPARE(store.floorRequest().message, message);
    // tria reads the balance back from the table, so this proves the charge was written and not
    // only computed.
    QCOMPARE(TestRows::tria(id), 90);
}

// A deployment that never gave the floor's grants: the account table alone decides, the
// session goes on, and the store says once that it stopped reading the request.
void tst_FloorReport::chargeWithoutTheFloorsGrant()
{
    TestRows rows;
    const int id = rows.add(QStringLiteral("floor-nogrant"), QStringLiteral("pw"), 100);
    ConnectionParts parts = PrivateDb::connectionParts();
    // This user may not reach the floor's tables, so reading the request alongside the balance is
    // refused by the server.
    parts.user = QStringLiteral("tollvane_nofloor");
    parts.password = QStringLiteral("nofloor-pass");

    OdbcAccountStore store;
    store.watchFloor(QStringLiteral("floor-test-nogrant"));
    store.open(parts);
    // Registered before the first charge. QtTest fails the slot if this warning never comes.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("request is not read with the balance any more")));
    QCOMPARE(store.charge(10, id), 90);
    // The second charge still subtracts normally, 90 → 80, so losing the request does not stop
    // charging.
    QCOMPARE(store.charge(10, id), 80);
    QVERIFY(store.floorRequest().isEmpty());
    QCOMPARE(TestRows::tria(id), 80);
}

// The client's whole cycle, as the workstation's database account: start, lock, a session
// with a message and the operator's end, the journal's two lines.
void tst_FloorReport::sessionReportedFromStartToEnd()
{
    TestRows rows;
    const int id = rows.add(QStringLiteral("floor-patron"), QStringLiteral("pw"), 100);
    // started is now(), so the leftover session has run for no time when reportStarting closes it.
    FloorDb::WorkstationRows floor(QStringLiteral("floor-test-ws"));
    // A session the workstation left open when it died.
    PrivateDb::sql(QStringLiteral("insert into sessions (workstation, account_id, account_name, started)"
                                  " values (%1, %2, 'earlier', now())")
                       .arg(PrivateDb::literal(floor.name()))
                       .arg(id));
    TestSettings settings;
    // The settings file is complete before the reporter is built from it.
    FloorDb::connectAs(settings.file(), QStringLiteral("tollvane_workstation"), FloorDb::workstationPassword());
    Settings::write(settings.file(), Settings::WorkstationName, floor.name());

    FloorReporter reporter(settings.file());
    // The spy exists before reportStarting, so the first floorChecked is caught.
    QSignalSpy checked(&reporter, &FloorReporter::floorChecked);
    reporter.reportStarting();
    QTRY_COMPARE(checked.count(), 1);
    QCOMPARE(checked.at(0).at(0).toBool(), true);
    QCOMPARE(floor.column(QStringLiteral("state")), QStringLiteral("starting"));
    // The left-open session is closed at start with the reason "signal".
    QCOMPARE(floor.sessions(), QStringLiteral("earlier\t0\t0\tsignal"));
    // A short period keeps the last_seen refresh, pushed an hour back below, within QTRY's wait.
    reporter.setSeenPeriod(200);
    reporter.reportLocked();
    QTRY_COMPARE(floor.column(QStringLiteral("state")), QStringLiteral("locked"));
    PrivateDb::sql(QStringLiteral("update workstations set last_seen = now() - interval 1 hour where name = %1")
                       .arg(PrivateDb::literal(floor.name())));
    QTRY_COMPARE(floor.column(QStringLiteral("last_seen > now() - interval 1 minute")), QStringLiteral("1"));

    // The store comes from the reporter's wrapped factory. The log lines for the operator's
    // message and the charged total below come from charges made through it.
    const AccountStoreFactory makeStore = reporter.wrap([] { return std::make_unique<OdbcAccountStore>(); });
    std::unique_ptr<AccountStore> store = makeStore();
    ConnectionParts parts = PrivateDb::connectionParts();
    parts.user = QStringLiteral("tollvane_workstation");
    parts.password = FloorDb::workstationPassword();
    store->open(parts);
    // The patron must log in through this store before the session is reported as started.
    QVERIFY(store->runLoginQuery(QStringLiteral("floor-patron"), QStringLiteral("pw")).has_value());
    QTest::ignoreMessage(QtInfoMsg, "Session started at \"floor-test-ws\": account \"floor-patron\"");
    reporter.reportSessionStarted(id, QStringLiteral("floor-patron"));
    QTRY_COMPARE(floor.column(QStringLiteral("state")), QStringLiteral("in session"));
    QCOMPARE(floor.column(QStringLiteral("account_id")), QString::number(id));

    // Four charges of 10 follow (90, 80, 70, 60). The session-ended line then reports 40 seconds,
    // and 100 - 60 = 40 in the table.
    QCOMPARE(store->charge(10, id), 90);
    PrivateDb::sql(QStringLiteral("update workstations set message = 'Please save your work' where name = %1")
                       .arg(PrivateDb::literal(floor.name())));
    QTest::ignoreMessage(QtInfoMsg, "Message from the operator at \"floor-test-ws\": Please save your work");
    QCOMPARE(store->charge(10, id), 80);
    QCOMPARE(store->floorRequest().message, QStringLiteral("Please save your work"));
    // Shown once: cleared by the workstation, and not handed on again meanwhile.
    QTRY_COMPARE(floor.column(QStringLiteral("message is null")), QStringLiteral("1"));
    QCOMPARE(store->charge(10, id), 70);
    // The cleared message is not returned by the next charge, so it is shown once.
    QVERIFY(store->floorRequest().isEmpty());

    PrivateDb::sql(QStringLiteral("update workstations set end_requested = 1 where name = %1")
                       .arg(PrivateDb::literal(floor.name())));
    QCOMPARE(store->charge(10, id), 60);
    // An end set by the operator is read together with the balance on the next charge.
    QVERIFY(store->floorRequest().end);
    QTest::ignoreMessage(QtInfoMsg,
                         "Session ended at \"floor-test-ws\": account \"floor-patron\", operator, 40 seconds charged");
    reporter.reportSessionEnded(SessionEnd::Operator);
    QTRY_COMPARE(floor.column(QStringLiteral("state")), QStringLiteral("locked"));
    QCOMPARE(floor.sessions(), QStringLiteral("earlier\t0\t0\tsignal\nfloor-patron\t0\t40\toperator"));
    // "0-" means the end request was reset to 0 and account_id emptied when the session ended.
    QCOMPARE(floor.column(QStringLiteral("concat(end_requested, ifnull(account_id, '-'))")), QStringLiteral("0-"));
    QCOMPARE(100 - TestRows::tria(id), 40);
}

void tst_FloorReport::floorOutOfReachIsSaidOnce()
{
    TestRows rows;
    const int id = rows.add(QStringLiteral("floor-unseen"), QStringLiteral("pw"), 100);
    TestSettings settings;
    // A denied user makes the very first report find the floor out of reach.
    FloorDb::connectAs(settings.file(), QStringLiteral("tollvane_nofloor"), QStringLiteral("nofloor-pass"));
    Settings::write(settings.file(), Settings::WorkstationName, QStringLiteral("floor-test-unseen"));

    FloorReporter reporter(settings.file());
    QSignalSpy checked(&reporter, &FloorReporter::floorChecked);
    QSignalSpy done(&reporter, &FloorReporter::reportsDone);
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^The floor is not reported: .*denied")));
    reporter.reportStarting();
    reporter.reportLocked();
    // Both reports finish, but floorChecked fires once, with false. The reporter then counts the
    // floor as not reported.
    QTRY_COMPARE(done.count(), 2);
    QCOMPARE(checked.count(), 1);
    QCOMPARE(checked.at(0).at(0).toBool(), false);
    QVERIFY(!reporter.isReported());

    // Nothing more is tried, and the session's store charges with today's statements.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
    const AccountStoreFactory makeStore = reporter.wrap([] { return std::make_unique<OdbcAccountStore>(); });
    std::unique_ptr<AccountStore> store = makeStore();
    ConnectionParts parts = PrivateDb::connectionParts();
    parts.user = QStringLiteral("tollvane_nofloor");
    parts.password = QStringLiteral("nofloor-pass");
    store->open(parts);
    reporter.reportSessionStarted(id, QStringLiteral("floor-unseen"));
    QCOMPARE(store->charge(10, id), 90);
    reporter.reportSessionEnded(SessionEnd::Exit);
    // Pending events are processed. done staying at 2 then shows the session reports sent nothing,
    // and no sessions row exists.
    QTest::qWait(0);
    QCOMPARE(done.count(), 2);
    QCOMPARE(PrivateDb::sql(QStringLiteral("select count(*) from sessions where workstation = 'floor-test-unseen'")),
             QStringLiteral("0"));
}

// Reports to a server that is not there fail quietly after the first: the lock and the
// session never wait for them, and nothing decides that the floor is missing.
void tst_FloorReport::deadServerIsSaidOnce()
{
    TestSettings settings;
    FloorDb::connectAs(settings.file(), QStringLiteral("tollvane_workstation"), FloorDb::workstationPassword());
    // Nothing listens on port 1, so every connection attempt fails.
    Settings::write(settings.file(), Settings::ServerPort, QStringLiteral("1")); // nothing listens there
    Settings::write(settings.file(), Settings::WorkstationName, QStringLiteral("floor-test-dead"));

    FloorReporter reporter(settings.file());
    QSignalSpy checked(&reporter, &FloorReporter::floorChecked);
    QSignalSpy done(&reporter, &FloorReporter::reportsDone);
    // Only the start's failure may warn. A warning from the lock or session reports fails the
    // slot.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed reporting the start to the floor")));
    QTest::failOnWarning(QRegularExpression(QStringLiteral("^Failed reporting the (lock|session)")));
    QElapsedTimer clock;
    clock.start();
    reporter.reportStarting();
    reporter.reportLocked();
    reporter.reportSessionStarted(1, QStringLiteral("someone"));
    reporter.reportSessionEnded(SessionEnd::Exit);
    // All four reports return within 100 ms, so none waited for the connection attempt.
    QVERIFY2(clock.elapsed() < 100, "a report waited for the server");
    QTRY_COMPARE(done.count(), 4);
    // Failing to connect never emits floorChecked, so an unreachable server is not taken to mean
    // the floor is missing.
    QCOMPARE(checked.count(), 0);
    QVERIFY(!reporter.isReported());
}

// QTEST_MAIN gives the event loop that QTRY, the spies and the reporter's asynchronous reports
// rely on.
QTEST_MAIN(tst_FloorReport)
#include "tst_floorreport.moc"
