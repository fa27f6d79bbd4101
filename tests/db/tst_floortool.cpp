// The floor from the command line (who, end, message, history) and the account commands, run
// in-process as the operator's database account that scripts/grants.sql makes: what each
// prints, what it leaves in the tables, and the exit status a script tests.
#include "AccountsTool.h"
#include "FloorDb.h"
#include "PasswordInput.h"
#include "PrivateDb.h"
#include "TestSettings.h"

#include <QTest>

namespace {

// Drives the accounts tool in-process through runAs, which connects under a chosen database
// account, answers every password prompt with one fixed text, and captures the exit status along
// with everything the tool writes to its output and error streams. Each test plants rows whose
// names start with floortool- through PrivateDb, runs one command, then checks the captured text
// and reads the tables back. initTestCase must run first. It stops the suite when the private
// database cannot be reached, installs the grants, and deletes any floortool- accounts, so the
// names the tests add start from no rows.
class GivenPassword : public PasswordInput
{
public:
    // Ignores both arguments and returns the same text for every prompt. The passwd case later
    // finds that exact text stored in the dyo column.
    QString read(const QString &, QString &) override { return QStringLiteral("floor-tool-pw"); }
};

// Everything one run of the tool leaves behind. status stays -1 until runAccountsTool returns, and
// out and err collect what the tool wrote to its two streams.
struct Run
{
    int status = -1;
    QString out;
    QString err;
};

// FloorDb is connected under the given account before the tool runs, so the tool's database work
// is done with that account's grants. The settings path handed to the tool comes from the same
// TestSettings object whose file was used to connect.
Run runAs(const QString &user, const QString &password, const QStringList &args)
{
    TestSettings settings;
    FloorDb::connectAs(settings.file(), user, password);
    Run run;
    GivenPassword passwords;
    QTextStream out(&run.out);
    QTextStream err(&run.err);
    run.status = runAccountsTool(args, settings.path(), passwords, out, err);
    // Flushing moves any text still buffered in the streams into run.out and run.err before run is
    // returned. Without it, a comparison could see the output cut short.
    out.flush();
    err.flush();
    return run;
}

Run runAsOperator(const QStringList &args)
{
    return runAs(QStringLiteral("tollvane_operator"), FloorDb::operatorPassword(), args);
}

// Quotes text as an SQL literal through PrivateDb, so names can be spliced into the statements
// below.
QString literal(const QString &text)
{
    return PrivateDb::literal(text);
}

} // namespace

class tst_FloorTool : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void accountCommandsUnderTheOperatorsGrant_data();
    void accountCommandsUnderTheOperatorsGrant();
    void who();
    void requests_data();
    void requests();
    void history();
    void usageAndMissingFloor_data();
    void usageAndMissingFloor();
};

void tst_FloorTool::initTestCase()
{
    // An empty string means the database answered. Any other text is the reason, and it is printed
    // when the suite stops.
    const QString problem = PrivateDb::unreachable();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    FloorDb::installGrants();
    PrivateDb::sql(QStringLiteral("delete from xrhstes where ena like 'floortool-%'"));
}

void tst_FloorTool::accountCommandsUnderTheOperatorsGrant_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<int>("status");

    QTest::newRow("operator") << "tollvane_operator" << 0;
    // The workstations' account may charge, never open or remove an account.
    QTest::newRow("workstation") << "tollvane_workstation" << 1;
}

void tst_FloorTool::accountCommandsUnderTheOperatorsGrant()
{
    QFETCH(QString, user);
    QFETCH(int, status);
    // Each account logs in with its own password. The workstation row still has to get past the
    // login and be refused by its grant, not by a bad password.
    const QString password = user == QLatin1String("tollvane_operator") ? FloorDb::operatorPassword()
                                                                         : FloorDb::workstationPassword();
    // The data tag becomes part of the account name (floortool-operator or floortool-workstation),
    // so the two rows never touch the same account.
    const QString name = QStringLiteral("floortool-") + QString::fromLatin1(QTest::currentDataTag());
    PrivateDb::TestRows rows;
    // The account is added with 60 seconds. For the workstation account the add must fail, and the
    // row ends there because no account exists to top up or remove.
    QCOMPARE(runAs(user, password, {QStringLiteral("add"), name, QStringLiteral("60")}).status, status);
    if (status != 0)
        return;
    QCOMPARE(runAs(user, password, {QStringLiteral("topup"), name, QStringLiteral("30")}).status, 0);
    QCOMPARE(runAs(user, password, {QStringLiteral("passwd"), name}).status, 0);
    // The 60 seconds added plus the 30 topped up make 90, which list prints as 0:01:30. The
    // pattern floortool-% limits the listing to this test's account.
    QCOMPARE(runAs(user, password, {QStringLiteral("list"), QStringLiteral("floortool-%")}).out,
             name + QStringLiteral("\t0:01:30\n"));
    // passwd took its new password from GivenPassword, so the stored password must be that fixed
    // answer.
    QCOMPARE(PrivateDb::sql(QStringLiteral("select dyo from xrhstes where ena = %1").arg(literal(name))),
             QStringLiteral("floor-tool-pw"));
    QCOMPARE(runAs(user, password, {QStringLiteral("remove"), name}).status, 0);
    // After remove, no row with this name is left.
    QCOMPARE(PrivateDb::sql(QStringLiteral("select count(*) from xrhstes where ena = %1").arg(literal(name))),
             QStringLiteral("0"));
}

void tst_FloorTool::who()
{
    PrivateDb::TestRows rows;
    // The account is given 3725 seconds, which is 1 hour, 2 minutes and 5 seconds. who prints this
    // as 1:02:05 in the fourth field of the busy workstation's line.
    const int id = rows.add(QStringLiteral("floortool-patron"), QStringLiteral("pw"), 3725);
    FloorDb::WorkstationRows busy(QStringLiteral("floortool-a"));
    FloorDb::WorkstationRows idle(QStringLiteral("floortool-b"));
    FloorDb::WorkstationRows gone(QStringLiteral("floortool-c"));
    // The busy workstation is in session for the patron account and reported just now through
    // now().
    PrivateDb::sql(QStringLiteral("insert into workstations (name, state, account_id, account_name, session_started,"
                                  " last_seen) values (%1, 'in session', %2, 'floortool-patron',"
                                  " '2026-12-14 09:00:00', now())")
                       .arg(literal(busy.name()))
                       .arg(id));
    PrivateDb::sql(QStringLiteral("insert into workstations (name, state, last_seen) values (%1, 'locked', now())")
                       .arg(literal(idle.name())));
    // Two minutes and a bit without a report.
    PrivateDb::sql(QStringLiteral("insert into workstations (name, state, last_seen) values"
                                  " (%1, 'locked', '2026-01-01 08:00:00')")
                       .arg(literal(gone.name())));

    const Run run = runAsOperator({QStringLiteral("who")});
    QCOMPARE(run.status, 0);
    // Only lines naming a floortool- workstation are kept, which drops any line about other
    // workstations. who orders the three kept lines by name.
    QStringList lines = run.out.split(QLatin1Char('\n')).filter(QStringLiteral("floortool-"));
    QCOMPARE(lines.size(), 3);
    // For the two workstations whose last_seen is now(), only the first five tab-separated fields
    // are compared, because what follows them depends on when the test ran.
    QCOMPARE(lines.at(0).section(QLatin1Char('\t'), 0, 4),
             QStringLiteral("floortool-a\tin session\tfloortool-patron\t1:02:05\t2026-12-14 09:00:00"));
    QCOMPARE(lines.at(1).section(QLatin1Char('\t'), 0, 4), QStringLiteral("floortool-b\tlocked\t-\t-\t-"));
    // A locked workstation whose last report is long past is listed as offline. Its whole line is
    // fixed, including the time of that last report.
    QCOMPARE(lines.at(2), QStringLiteral("floortool-c\toffline\t-\t-\t-\t2026-01-01 08:00:00"));
}

void tst_FloorTool::requests_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("request"); // end_requested|message afterwards

    const QString ws = QStringLiteral("floortool-r");
    // The request column is end_requested and message joined by '|', with a missing message shown
    // as empty. So 1| means an end was asked and no message was left.
    QTest::newRow("end") << "in session" << QStringList{QStringLiteral("end"), ws} << 0 << "1|";
    QTest::newRow("message") << "in session" << QStringList{QStringLiteral("message"), ws, QStringLiteral("Κλείνουμε σε 10'")}
                             << 0 << QStringLiteral("0|Κλείνουμε σε 10'");
    // A workstation that is not in session takes no request. The run returns status 1 and both
    // columns stay as they were.
    QTest::newRow("end, no session") << "locked" << QStringList{QStringLiteral("end"), ws} << 1 << "0|";
    QTest::newRow("message, no session") << "locked" << QStringList{QStringLiteral("message"), ws, QStringLiteral("hi")}
                                         << 1 << "0|";
    // A name with no row fails the same way, and the planted floortool-r row is untouched.
    QTest::newRow("no such workstation") << "locked" << QStringList{QStringLiteral("end"), QStringLiteral("floortool-none")}
                                         << 1 << "0|";
}

void tst_FloorTool::requests()
{
    QFETCH(QString, state);
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, request);

    FloorDb::WorkstationRows ws(QStringLiteral("floortool-r"));
    // Each row plants floortool-r in the state it names, with no request and no message.
    PrivateDb::sql(QStringLiteral("insert into workstations (name, state) values (%1, %2)")
                       .arg(literal(ws.name()), literal(state)));
    const Run run = runAsOperator(args);
    QCOMPARE(run.status, status);
    // Text appears on the error stream exactly when the status is nonzero.
    QCOMPARE(run.err.isEmpty(), status == 0);
    QCOMPARE(ws.column(QStringLiteral("concat(end_requested, '|', ifnull(message, ''))")), request);
}

void tst_FloorTool::history()
{
    FloorDb::WorkstationRows a(QStringLiteral("floortool-h1"));
    FloorDb::WorkstationRows b(QStringLiteral("floortool-h2"));
    // Three sessions are planted. One ended by exit, one ended by the operator, and one with no
    // end and no how_ended, which is still running.
    PrivateDb::sql(QStringLiteral(
        "insert into sessions (workstation, account_id, account_name, started, ended, seconds_charged, how_ended) values"
        " ('floortool-h1', 1, 'ann', '2026-12-01 09:00:00', '2026-12-01 09:30:00', 1800, 'exit'),"
        " ('floortool-h2', 2, 'bob', '2026-12-02 10:00:00', '2026-12-02 10:00:40', 40, 'operator'),"
        " ('floortool-h1', 2, 'bob', '2026-12-03 11:00:00', null, 0, null)"));

    // --since keeps the sessions that started on or after the given day, so the first session
    // drops out. The running session prints - for its end and running for how it ended.
    Run run = runAsOperator({QStringLiteral("history"), QStringLiteral("--since"), QStringLiteral("2026-12-02")});
    QCOMPARE(run.status, 0);
    QStringList lines = run.out.split(QLatin1Char('\n')).filter(QStringLiteral("floortool-"));
    QCOMPARE(lines, (QStringList{
        QStringLiteral("2026-12-02 10:00:00\t2026-12-02 10:00:40\tfloortool-h2\tbob\t40\toperator"),
        QStringLiteral("2026-12-03 11:00:00\t-\tfloortool-h1\tbob\t0\trunning")}));
    // A total follows the session lines; only its label is checked here.
    QVERIFY(run.out.contains(QStringLiteral("\nTotal charged: ")));

    // Without --since, all three planted sessions are listed.
    run = runAsOperator({QStringLiteral("history")});
    QCOMPARE(run.out.split(QLatin1Char('\n')).filter(QStringLiteral("floortool-")).size(), 3);
}

void tst_FloorTool::usageAndMissingFloor_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");

    const QString op = QStringLiteral("tollvane_operator");
    // Status 2 marks a command line the tool rejects: an extra argument, a missing workstation, a
    // blank or over-long message, or a --since value that is not a date.
    QTest::newRow("who with an argument") << op << QStringList{QStringLiteral("who"), QStringLiteral("x")} << 2;
    QTest::newRow("end without a workstation") << op << QStringList{QStringLiteral("end")} << 2;
    QTest::newRow("blank message") << op << QStringList{QStringLiteral("message"), QStringLiteral("ws"), QStringLiteral(" ")} << 2;
    QTest::newRow("message too long") << op << QStringList{QStringLiteral("message"), QStringLiteral("ws"), QString(501, u'x')} << 2;
    QTest::newRow("history, bad date") << op << QStringList{QStringLiteral("history"), QStringLiteral("--since"), QStringLiteral("yesterday")} << 2;
    // Status 3 comes from the tollvane_nofloor account, which logs in but has no floor to read.
    QTest::newRow("who, no floor") << "tollvane_nofloor" << QStringList{QStringLiteral("who")} << 3;
    QTest::newRow("history, no floor") << "tollvane_nofloor" << QStringList{QStringLiteral("history")} << 3;
}

void tst_FloorTool::usageAndMissingFloor()
{
    QFETCH(QString, user);
    QFETCH(QStringList, args);
    QFETCH(int, status);
    // Only the operator rows need the real operator password; the other account has its own.
    const QString password = user == QLatin1String("tollvane_operator") ? FloorDb::operatorPassword()
                                                                         : QStringLiteral("nofloor-pass");
    const Run run = runAs(user, password, args);
    QCOMPARE(run.status, status);
    // Every failing run writes nothing to standard output, and its error starts with the tool's
    // name.
    QVERIFY(run.out.isEmpty());
    QVERIFY(run.err.startsWith(QStringLiteral("tollvane-accounts: ")));
}

QTEST_MAIN(tst_FloorTool)
#include "tst_floortool.moc"
