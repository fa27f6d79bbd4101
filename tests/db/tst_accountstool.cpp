// The operator's accounts tool against the private MariaDB, run in-process on a temporary
// settings file that points at it, and once as the built executable fed through stdin.
#include "AccountsTool.h"
#include "PasswordInput.h"
#include "PrivateDb.h"
#include "TestSettings.h"

#include "accounts/OdbcAccountStore.h"
#include "settings/SettingsKeys.h"

#include <QProcess>
#include <QTest>

#include <limits>

namespace {

// Hands out a fixed password (or none) and remembers whether it was asked.
class GivenPassword : public PasswordInput
{
public:
    // Keeps the password exactly as given; a null string stands for nothing on standard input,
    // while an empty or blank string still counts as given.
    explicit GivenPassword(QString password) : m_password(std::move(password)) {}
    // Marks that the tool asked before anything else, so rows that fail early can check that no
    // password was read. A null password also fills in the problem text, which the tool is
    // expected to pass on to its error output.
    QString read(const QString &, QString &problem) override
    {
        asked = true;
        if (m_password.isNull())
            problem = QStringLiteral("no password on standard input");
        return m_password;
    }
    bool asked = false;

private:
    QString m_password;
};

// What one in-process run of the tool left behind: its return status, everything written to its
// two streams, and whether it asked for a password.
struct Run
{
    int status = -1;
    QString out;
    QString err;
    bool askedForPassword = false;
};

// Runs the tool with string-backed streams in place of the console, so the test can compare exact
// output text.
Run runTool(const QStringList &args, const QString &settingsFile, const QString &password)
{
    Run run;
    GivenPassword passwords(password);
    QTextStream out(&run.out);
    QTextStream err(&run.err);
    run.status = runAccountsTool(args, settingsFile, passwords, out, err);
    // QTextStream buffers its writes, so both streams are flushed before the run is returned;
    // without this the captured text can be incomplete.
    out.flush();
    err.flush();
    run.askedForPassword = passwords.asked;
    return run;
}

// A row of xrhstes as bytes: name and password in hex, so that a stray NUL or another
// encoding cannot pass for the same text.
QString row(const QString &name, const QString &password, qint32 tria)
{
    // Uppercase hex matches what MySQL's hex() returns, so these strings compare equal to the
    // lines from toolRows(). The balance stays decimal, so for example -10 ends the row in "|-10".
    return QStringLiteral("%1|%2|%3")
        .arg(QString::fromLatin1(name.toUtf8().toHex().toUpper()),
             QString::fromLatin1(password.toUtf8().toHex().toUpper()))
        .arg(tria);
}

// Reads only the rows whose name starts with "tool-", so other tests' accounts in the shared table
// do not matter.
QStringList toolRows()
{
    QStringList rows = PrivateDb::sql(QStringLiteral("select hex(ena), hex(dyo), tria from xrhstes "
                                                     "where ena like 'tool-%'"))
                           .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The command-line client separates columns with tabs; turning them into '|' gives the same
    // form that row() builds.
    rows.replaceInStrings(QStringLiteral("\t"), QStringLiteral("|"));
    // Sorted so that comparisons do not depend on the order the server returns rows in.
    rows.sort();
    return rows;
}

const QString kAnna = QStringLiteral("tool-anna");
const QString kBob = QStringLiteral("tool-bob");
// A non-Latin name checks that UTF-8 survives the whole way to the table and back.
const QString kSofia = QStringLiteral("tool-Σοφία");

// The three rows that init() inserts, in this order; the replaced() indexes in commands_data()
// refer to this order, not to the sorted one.
QStringList startRows()
{
    return {row(kAnna, QStringLiteral("anna-pw"), 3600), row(kBob, QStringLiteral("bob-pw"), -10),
            row(kSofia, QStringLiteral("σοφία-pw"), 90061)};
}

// Takes its argument by value, so the caller's list stays as it was.
QStringList sorted(QStringList rows)
{
    rows.sort();
    return rows;
}

} // namespace

class tst_AccountsTool : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void commands_data();
    void commands();
    void clientLogsInWithWhatTheToolStored();
    void databaseFailureNamesServerNotPassword();
    void followsTheTlsSettings_data();
    void followsTheTlsSettings();
    void executableReadsPasswordFromStandardInput();
    void formatSeconds_data();
    void formatSeconds();

private:
    // Replaced in every init(), so each test starts from a fresh settings file that points at the
    // private server.
    std::unique_ptr<TestSettings> m_settings;
};

void tst_AccountsTool::initTestCase()
{
    // An unreachable server stops the whole test case here with the reason, instead of failing
    // every test one by one.
    const QString problem = PrivateDb::unreachable();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void tst_AccountsTool::init()
{
    m_settings = std::make_unique<TestSettings>();
    QVERIFY(Settings::write(m_settings->file(), Settings::ServerName, QStringLiteral("127.0.0.1")));
    QVERIFY(Settings::write(m_settings->file(), Settings::ServerPort, PrivateDb::port()));
    // Delete first, so rows left over from a crashed earlier run cannot clash with the names
    // inserted next.
    PrivateDb::sql(QStringLiteral("delete from xrhstes where ena like 'tool-%'"));
    // The Greek account goes through PrivateDb::literal rather than a plain quoted string, so its
    // text is sent as proper SQL literals.
    PrivateDb::sql(QStringLiteral("insert into xrhstes (ena, dyo, tria) values ('tool-anna', 'anna-pw', 3600), "
                                  "('tool-bob', 'bob-pw', -10), (%1, %2, 90061)")
                       .arg(PrivateDb::literal(kSofia), PrivateDb::literal(QStringLiteral("σοφία-pw"))));
    // Makes sure the starting rows are exactly as expected before any tool command runs, so a
    // later mismatch is the command's doing.
    QCOMPARE(toolRows(), sorted(startRows()));
}

void tst_AccountsTool::cleanup()
{
    PrivateDb::sql(QStringLiteral("delete from xrhstes where ena like 'tool-%'"));
}

void tst_AccountsTool::commands_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("password"); // what standard input gives; null: nothing
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("errHas");
    QTest::addColumn<bool>("asksForPassword");
    QTest::addColumn<QStringList>("rowsAfter");

    const QStringList start = startRows();
    const auto plus = [&](const QString &added) { return start + QStringList{added}; };
    const auto replaced = [&](int index, const QString &by) {
        QStringList rows = start;
        rows[index] = by;
        return rows;
    };
    // A null QString, unlike the empty literal "", makes GivenPassword report that nothing came on
    // standard input.
    const QString none; // null: no password on standard input

    QTest::newRow("add") << QStringList{"add", "tool-carl", "7200"} << "carl pw" << 0
                         << "Added \"tool-carl\" with 2:00:00\n" << "" << true
                         << plus(row("tool-carl", "carl pw", 7200));
    QTest::newRow("add, Greek name and password")
        << QStringList{"add", "tool-Ελένη", "59"} << "κωδικός" << 0 << "Added \"tool-Ελένη\" with 0:00:59\n" << ""
        << true << plus(row("tool-Ελένη", "κωδικός", 59));
    QTest::newRow("add, quotes stay text") << QStringList{"add", "tool-o'neil", "1"} << "a'b\" or '1'='1" << 0
                                           << "Added \"tool-o'neil\" with 0:00:01\n" << "" << true
                                           << plus(row("tool-o'neil", "a'b\" or '1'='1", 1));
    QTest::newRow("add, no time") << QStringList{"add", "tool-dora", "0"} << "d" << 0
                                  << "Added \"tool-dora\" with 0:00:00\n" << "" << true
                                  << plus(row("tool-dora", "d", 0));
    // 2147483647 is the largest qint32; 596523 hours make 2147482800 seconds, and the remaining
    // 847 are 14 minutes and 7 seconds.
    QTest::newRow("add, largest balance")
        << QStringList{"add", "tool-eve", "2147483647"} << "e" << 0 << "Added \"tool-eve\" with 596523:14:07\n" << ""
        << true << plus(row("tool-eve", "e", std::numeric_limits<qint32>::max()));
    // Status 1 with no password asked: the tool is expected to find the existing name before it
    // reads standard input.
    QTest::newRow("add, name exists") << QStringList{"add", "tool-anna", "10"} << "x" << 1 << ""
                                      << "an account named \"tool-anna\" already exists" << false << start;
    // Expects the duplicate check to ignore letter case, as the server's comparison does here.
    QTest::newRow("add, name exists in other letter case")
        << QStringList{"add", "TOOL-ANNA", "10"} << "x" << 1 << "" << "already exists" << false << start;
    // Here the password is read (asked is true) and then refused, and the table stays as it was.
    QTest::newRow("add, blank password") << QStringList{"add", "tool-carl", "5"} << " \t " << 1 << ""
                                         << "the password is blank" << true << start;
    QTest::newRow("add, no password given") << QStringList{"add", "tool-carl", "5"} << none << 1 << ""
                                            << "no password on standard input" << true << start;
    // Usage errors end with status 2 before any password is read: 2147483648 is one above the
    // qint32 maximum, and a sign, a fraction, a leading space or an empty string are all refused.
    for (const char *bad : {"12x", "-5", "+5", "1.5", "2147483648", "99999999999", "", " 7"}) {
        QTest::addRow("add, bad number \"%s\"", bad)
            << QStringList{"add", "tool-carl", bad} << "x" << 2 << "" << "SECONDS must be a whole number" << false
            << start;
    }
    QTest::newRow("passwd") << QStringList{"passwd", "tool-anna"} << "new anna" << 0
                            << "Changed the password of \"tool-anna\"\n" << "" << true
                            << replaced(0, row(kAnna, "new anna", 3600));
    // Setting the same password again still reports a change, and the rows come out the same as at
    // the start.
    QTest::newRow("passwd, the same again") << QStringList{"passwd", "tool-anna"} << "anna-pw" << 0
                                            << "Changed the password of \"tool-anna\"\n" << "" << true << start;
    QTest::newRow("passwd, no such account") << QStringList{"passwd", "tool-zed"} << "x" << 1 << ""
                                             << "no account is named \"tool-zed\"" << false << start;
    // The balance of -10 plus 70 gives 60, while the message shows only the amount that was added.
    QTest::newRow("topup") << QStringList{"topup", "tool-bob", "70"} << none << 0
                           << "Added 0:01:10 to \"tool-bob\"\n" << "" << false << replaced(1, row(kBob, "bob-pw", 60));
    // 90061 plus 3600 gives 93661.
    QTest::newRow("topup, Greek name") << QStringList{"topup", "tool-Σοφία", "3600"} << none << 0
                                       << "Added 1:00:00 to \"tool-Σοφία\"\n" << "" << false
                                       << replaced(2, row(kSofia, "σοφία-pw", 93661));
    // 3600 plus 2147480048 is 2147483648, one past the qint32 maximum, so the top-up is refused
    // with status 1 and the balance does not change.
    QTest::newRow("topup, past the largest balance")
        << QStringList{"topup", "tool-anna", "2147480048"} << none << 1 << "" << "cannot hold" << false << start;
    QTest::newRow("topup, no such account") << QStringList{"topup", "tool-zed", "5"} << none << 1 << ""
                                            << "no account is named" << false << start;
    // Zero is a usage error (status 2), unlike add, where a balance of 0 is allowed.
    QTest::newRow("topup, zero") << QStringList{"topup", "tool-anna", "0"} << none << 2 << ""
                                 << "from 1 to 2147483647" << false << start;
    // Keeps the first and third starting rows and drops the middle one.
    QTest::newRow("remove") << QStringList{"remove", "tool-bob"} << none << 0 << "Removed \"tool-bob\"\n" << ""
                            << false << QStringList{start.at(0), start.at(2)};
    QTest::newRow("remove, no such account") << QStringList{"remove", "tool-zed"} << none << 1 << ""
                                             << "no account is named" << false << start;
    // The argument is a SQL LIKE pattern; each match comes out as its name, a tab, and its balance
    // as hours:minutes:seconds, with a debt shown as a minus sign.
    QTest::newRow("list, pattern") << QStringList{"list", "tool-%"} << none << 0
                                   << "tool-anna\t1:00:00\ntool-bob\t-0:00:10\ntool-Σοφία\t25:01:01\n" << ""
                                   << false << start;
    // '_' matches exactly one character, as in LIKE.
    QTest::newRow("list, one character") << QStringList{"list", "tool-bo_"} << none << 0 << "tool-bob\t-0:00:10\n"
                                         << "" << false << start;
    QTest::newRow("list, nothing matches") << QStringList{"list", "tool-nobody%"} << none << 0 << "" << "" << false
                                           << start;
    // SETTINGS is replaced by the real settings path in commands().
    QTest::newRow("settings file named") << QStringList{"list", "tool-a%", "--file", "SETTINGS"} << none << 0
                                         << "tool-anna\t1:00:00\n" << "" << false << start;
    QTest::newRow("no command") << QStringList{} << none << 2 << "" << "no command" << false << start;
    QTest::newRow("unknown command") << QStringList{"grant", "tool-anna"} << none << 2 << ""
                                     << "unknown command \"grant\"" << false << start;
    QTest::newRow("add without seconds") << QStringList{"add", "tool-carl"} << "x" << 2 << ""
                                         << "wrong number of arguments" << false << start;
    // A password given as an argument is not accepted; it only counts as one argument too many.
    QTest::newRow("password on the command line")
        << QStringList{"passwd", "tool-anna", "secret"} << "x" << 2 << "" << "wrong number of arguments" << false
        << start;
    QTest::newRow("list, two patterns") << QStringList{"list", "a", "b"} << none << 2 << ""
                                        << "wrong number of arguments" << false << start;
    QTest::newRow("blank name") << QStringList{"remove", "  "} << none << 2 << "" << "the account name is blank"
                                << false << start;
    QTest::newRow("--file without a path") << QStringList{"list", "--file"} << none << 2 << ""
                                           << "--file needs a path" << false << start;
}

void tst_AccountsTool::commands()
{
    QFETCH(QStringList, args);
    QFETCH(QString, password);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, errHas);
    QFETCH(bool, asksForPassword);
    QFETCH(QStringList, rowsAfter);

    // Rows that name the file make the default path a dead end.
    const bool fileNamed = args.contains(QStringLiteral("SETTINGS"));
    args.replaceInStrings(QStringLiteral("SETTINGS"), m_settings->path());
    // When the row names the file itself, the default points at a file that does not exist, so the
    // run can only pass if --file is honoured.
    const QString defaultFile = fileNamed ? m_settings->folder() + QStringLiteral("/missing.ini") : m_settings->path();

    const Run run = runTool(args, defaultFile, password);
    QCOMPARE(run.status, status);
    QCOMPARE(run.out, out);
    if (errHas.isEmpty())
        QCOMPARE(run.err, QString());
    else
        QVERIFY2(run.err.contains(errHas), qPrintable(run.err));
    // Every usage error (status 2) must also print the usage line.
    if (status == 2)
        QVERIFY2(run.err.contains(QStringLiteral("usage: tollvane-accounts")), qPrintable(run.err));
    QCOMPARE(run.askedForPassword, asksForPassword);
    // Checks the table as well as the output, so a command that reports an error must also leave
    // the rows as they were.
    QCOMPARE(toolRows(), sorted(rowsAfter));
}

// What the tool stores must be what the client's login query finds, byte for byte.
void tst_AccountsTool::clientLogsInWithWhatTheToolStored()
{
    // Add, change password and top-up one after the other; the balance should end at 600 + 30 =
    // 630.
    const QString name = QStringLiteral("tool-Νίκος");
    QCOMPARE(runTool({"add", name, "600"}, m_settings->path(), QStringLiteral("πρώτος")).status, 0);
    QCOMPARE(runTool({"passwd", name}, m_settings->path(), QStringLiteral("δεύτερος")).status, 0);
    QCOMPARE(runTool({"topup", name, "30"}, m_settings->path(), QString()).status, 0);

    OdbcAccountStore connection;
    connection.open(PrivateDb::connectionParts());
    // The first password must no longer log in after passwd.
    QVERIFY(!connection.runLoginQuery(name, QStringLiteral("πρώτος")).has_value());
    const std::optional<LoginRow> row = connection.runLoginQuery(name, QStringLiteral("δεύτερος"));
    QVERIFY(row.has_value());
    QCOMPARE(row->tria.toInt(), 630);

    QCOMPARE(runTool({"remove", name}, m_settings->path(), QString()).status, 0);
    // Once the account is removed, even the current password finds no row.
    QVERIFY(!connection.runLoginQuery(name, QStringLiteral("δεύτερος")).has_value());
}

void tst_AccountsTool::databaseFailureNamesServerNotPassword()
{
    // Settings a wrong database password: the run must fail, and the error must name host and port
    // without showing the password.
    const QString secret = QStringLiteral("database-secret-42");
    QVERIFY(Settings::write(m_settings->file(), Settings::DbPassword, secret));
    Run run = runTool({"list"}, m_settings->path(), QString());
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains(QStringLiteral("127.0.0.1:") + PrivateDb::port()), qPrintable(run.err));
    QVERIFY2(!run.err.contains(secret), qPrintable(run.err));

    // Nothing listens on port 1.
    QVERIFY(Settings::write(m_settings->file(), Settings::DbPassword, QString()));
    // After clearing the password, port 1 makes the connection itself fail.
    QVERIFY(Settings::write(m_settings->file(), Settings::ServerPort, QStringLiteral("1")));
    run = runTool({"add", "tool-carl", "5"}, m_settings->path(), QStringLiteral("x"));
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains(QStringLiteral("127.0.0.1:1")), qPrintable(run.err));
    // The connection fails before any password is read from standard input, and no row is added.
    QVERIFY(!run.askedForPassword);
    QCOMPARE(toolRows(), sorted(startRows()));
}

void tst_AccountsTool::followsTheTlsSettings_data()
{
    // An empty value falls back to the system's authorities.
    QTest::addColumn<QString>("caFile"); // TEST: the authority that signed the server's certificate
    QTest::addColumn<int>("status");

    QTest::newRow("the server's authority") << "TEST" << 0;
    // The test certificate is signed by no authority the system trusts.
    QTest::newRow("the system's authorities") << QString() << 1;
}

// The tool connects as the client does, TLS included: with DbTls=1 it verifies the server.
void tst_AccountsTool::followsTheTlsSettings()
{
    QFETCH(QString, caFile);
    QFETCH(int, status);
    // The private server's script prints the path of its authority file; trimmed() removes the
    // trailing newline.
    caFile.replace(QLatin1String("TEST"), PrivateDb::script({QStringLiteral("tls-ca")}).trimmed());
    QVERIFY(Settings::write(m_settings->file(), Settings::DbTls, QStringLiteral("1")));
    QVERIFY(Settings::write(m_settings->file(), Settings::DbTlsCaFile, caFile));

    const Run run = runTool({"list", "tool-anna"}, m_settings->path(), QString());
    QCOMPARE(run.status, status);
    if (status == 0)
        QCOMPARE(run.out, QStringLiteral("tool-anna\t1:00:00\n"));
    else
        QVERIFY2(run.err.contains(QStringLiteral("127.0.0.1:") + PrivateDb::port()), qPrintable(run.err));
}

void tst_AccountsTool::executableReadsPasswordFromStandardInput()
{
    QProcess tool;
    // TOLLVANE_BIN_DIR is a build-time macro giving the folder that holds the built executable.
    tool.start(QStringLiteral(TOLLVANE_BIN_DIR "/tollvane-accounts"),
               {QStringLiteral("--file"), m_settings->path(), QStringLiteral("add"), QStringLiteral("tool-ida"),
                QStringLiteral("90")});
    QVERIFY(tool.waitForStarted());
    // A CRLF line with a second line after it: the stored password must be the first line only,
    // without the carriage return.
    tool.write("ida's password\r\nnot this line\n");
    // Closing the write channel gives the tool end of input, so it does not wait for more.
    tool.closeWriteChannel();
    QVERIFY(tool.waitForFinished(30000));
    QCOMPARE(tool.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(tool.readAllStandardOutput()), QStringLiteral("Added \"tool-ida\" with 0:01:30\n"));
    QCOMPARE(toolRows(), sorted(startRows() + QStringList{row("tool-ida", "ida's password", 90)}));
}

void tst_AccountsTool::formatSeconds_data()
{
    QTest::addColumn<qint32>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0 << "0:00:00";
    QTest::newRow("under a minute") << 59 << "0:00:59";
    QTest::newRow("an hour") << 3600 << "1:00:00";
    QTest::newRow("over a day") << 90061 << "25:01:01";
    QTest::newRow("a debt") << -10 << "-0:00:10";
    QTest::newRow("largest") << std::numeric_limits<qint32>::max() << "596523:14:07";
    // Its magnitude, 2147483648, is one more than the largest qint32, which shows up as 14:08
    // instead of 14:07.
    QTest::newRow("smallest") << std::numeric_limits<qint32>::min() << "-596523:14:08";
}

void tst_AccountsTool::formatSeconds()
{
    QFETCH(qint32, seconds);
    QFETCH(QString, text);
    // The global formatSeconds is named with :: because this slot has the same name and would hide
    // it.
    QCOMPARE(::formatSeconds(seconds), text);
}

// The tests need no windows, so they run under QCoreApplication.
QTEST_GUILESS_MAIN(tst_AccountsTool)
#include "tst_accountstool.moc"
