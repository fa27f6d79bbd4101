// tollvane-settings check against the private MariaDB: the real tool, its password on standard
// input, the settings file as an administrator would have written it.
#include "PrivateDb.h"
#include "TestSettings.h"

#include "settings/Cipher.h"

#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Result of one run of the tool; status stays -1 when the run timed out or did not end normally,
// so it can match none of the expected statuses 0, 1 or 2.
struct Checked
{
    int status = -1;
    QString out;
    QString err;
};

// Closing the write channel after the input gives the tool end of input, so an empty input reaches
// it as no password at all rather than a wait for more.
Checked runCheck(const QString &settingsFile, const QString &account, const QByteArray &input)
{
    QProcess tool;
    tool.start(QStringLiteral(TOLLVANE_BIN_DIR "/tollvane-settings"),
               {QStringLiteral("--file"), settingsFile, QStringLiteral("check"), account});
    tool.write(input);
    tool.closeWriteChannel();
    Checked result;
    // On timeout the tool is killed and waited for again so the process is reaped before QProcess
    // goes away; the result keeps status -1 and empty output.
    if (!tool.waitForFinished(60000)) {
        tool.kill();
        tool.waitForFinished();
        return result;
    }
    // A crash yields -1 instead of whatever exitCode() holds for an abnormal exit.
    result.status = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    result.out = QString::fromUtf8(tool.readAllStandardOutput());
    result.err = QString::fromUtf8(tool.readAllStandardError());
    return result;
}

// Server, port and password go through encryptText, while the user is written as plain bytes; the
// defaults connect as root with an empty password.
QByteArray settingsFor(const QString &port, const QByteArray &user = "root", const QString &password = QString())
{
    return "[Plhktra]\nServerName=" + encryptText(QStringLiteral("127.0.0.1")).toLatin1()
           + "\nServerPort=" + encryptText(port).toLatin1() + "\nDbUser=" + user
           + "\nDbPassword=" + encryptText(password).toLatin1() + "\n";
}

// A TCP port on which nothing listens: one the system hands out, given back at once.
QString closedPort()
{
    // The zeroed address has port 0, so bind lets the system pick a free loopback port and
    // getsockname reads it back; the socket is closed without listen, so a connection there is
    // refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<const sockaddr *>(&address), size);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size);
    ::close(fd);
    return QString::number(ntohs(address.sin_port));
}

} // namespace

// QTest calls initTestCase once, then check once for each row that check_data adds.
class tst_SettingsCheck : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void check_data();
    void check();
};

void tst_SettingsCheck::initTestCase()
{
    QVERIFY2(QFileInfo(QStringLiteral(TOLLVANE_BIN_DIR "/tollvane-settings")).isExecutable(),
             "build tollvane-settings first");
    // An empty problem text means the database answered; otherwise every row is skipped with that
    // text as the reason.
    const QString problem = PrivateDb::unreachable();
    if (!problem.isEmpty())
        QSKIP(qPrintable(problem));
    // A run cut short by a crash left the table renamed.
    if (!PrivateDb::sql(QStringLiteral("show tables like 'xrhstes_away'")).isEmpty())
        PrivateDb::sql(QStringLiteral("rename table xrhstes_away to xrhstes"));
}

void tst_SettingsCheck::check_data()
{
    QTest::addColumn<QByteArray>("password"); // standard input
    QTest::addColumn<bool>("wrongPort");
    QTest::addColumn<bool>("tableMissing");
    QTest::addColumn<bool>("readOnlyUser"); // a database user that may read but not charge
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("step"); // the line that names what failed, or the last one

    // Status 0 means a login could succeed, 1 that a step failed, 2 that no password came; step is
    // matched as the start of any output line, so a prefix like "connect: FAILED: " accepts
    // whatever error text follows.
    QTest::newRow("a login could succeed") << QByteArray("ann-secret-1\n") << false << false << false << 0
                                           << "result: a login as \"check-ann\" could succeed";
    // The password differs from the stored one only in the letter case of its first word, so the
    // row expects the login query to tell the two apart.
    QTest::newRow("wrong password") << QByteArray("ANN-secret-1\n") << false << false << false << 1
                                    << "login query: ok, but no account \"check-ann\" with that password";
    QTest::newRow("wrong port") << QByteArray("ann-secret-1\n") << true << false << false << 1 << "connect: FAILED: ";
    QTest::newRow("missing table") << QByteArray("ann-secret-1\n") << false << true << false << 1
                                   << "login query: FAILED: ";
    // The reader may only select from xrhstes, so reading the account works and the charge step is
    // the first to fail.
    QTest::newRow("no grant to charge") << QByteArray("ann-secret-1\n") << false << false << true << 1
                                        << "charge statements (0 seconds): FAILED: ";
    QTest::newRow("no password given") << QByteArray() << false << false << false << 2
                                       << "password: no password of the account check-ann on standard input";
}

void tst_SettingsCheck::check()
{
    QFETCH(QByteArray, password);
    QFETCH(bool, wrongPort);
    QFETCH(bool, tableMissing);
    QFETCH(bool, readOnlyUser);
    QFETCH(int, status);
    QFETCH(QString, step);

    PrivateDb::TestRows rows;
    // The 600 is read back from tria at the end to show that the check charged nothing.
    const int aa = rows.add(QStringLiteral("check-ann"), QStringLiteral("ann-secret-1"), 600);
    if (readOnlyUser) {
        // CREATE OR REPLACE succeeds even if a previous run left this user behind.
        PrivateDb::sql(QStringLiteral("CREATE OR REPLACE USER 'check_reader'@'127.0.0.1' IDENTIFIED BY 'reader-pw'"));
        PrivateDb::sql(QStringLiteral("GRANT SELECT ON Brantquill.xrhstes TO 'check_reader'@'127.0.0.1'"));
    }
    // What the row changed in the database is undone however the row ends.
    const auto undo = qScopeGuard([readOnlyUser, tableMissing] {
        // The guard runs in a destructor, where an escaping exception would end the program;
        // catching it turns a failed undo into a warning.
        try {
            if (readOnlyUser)
                PrivateDb::sql(QStringLiteral("DROP USER 'check_reader'@'127.0.0.1'"));
            if (tableMissing)
                PrivateDb::sql(QStringLiteral("rename table xrhstes_away to xrhstes"));
        } catch (const std::exception &error) {
            qWarning("could not undo the row's change to the database: %s", error.what());
        }
    });
    // The data never combines wrongPort with readOnlyUser, so the reader always gets the real
    // port.
    const TestSettings settings(readOnlyUser
                                        ? settingsFor(PrivateDb::port(), "check_reader", QStringLiteral("reader-pw"))
                                        : settingsFor(wrongPort ? closedPort() : PrivateDb::port()));
    // The table is renamed only after the guard exists, so any QVERIFY that returns early still
    // gets it renamed back.
    if (tableMissing)
        PrivateDb::sql(QStringLiteral("rename table xrhstes to xrhstes_away"));

    const Checked run = runCheck(settings.path(), QStringLiteral("check-ann"), password);
    QVERIFY2(run.status == status, qPrintable(run.out + run.err));
    const QStringList lines = run.out.split(u'\n', Qt::SkipEmptyParts);
    // Every row, the no-password row included, expects the second output line to name the ODBC
    // driver.
    QVERIFY2(lines.size() >= 2 && lines.at(1).startsWith(QLatin1String("database: driver \"MySQL ODBC 3.51 Driver\"")),
             qPrintable(run.out));
    // Any line may carry the step; their order is not checked.
    bool named = false;
    for (const QString &line : lines)
        named = named || line.startsWith(step);
    QVERIFY2(named, qPrintable(run.out));
    if (tableMissing)
        QVERIFY2(run.out.contains(QLatin1String("xrhstes")), qPrintable(run.out));
    // A failed step must also leave a final line saying the login cannot succeed.
    if (status == 1)
        QVERIFY2(lines.constLast().contains(QLatin1String("cannot succeed")), qPrintable(run.out));
    // The check charged nothing.
    if (!tableMissing)
        QCOMPARE(PrivateDb::sql(QStringLiteral("select tria from xrhstes where aa = %1").arg(aa)), QStringLiteral("600"));
    // Neither password is ever shown. (Not a word a path could hold: the settings file's
    // folder is named tst_settingscheck-XXXXXX, and "check-pw" once matched it.)
    QVERIFY2(!run.out.contains(QLatin1String("ann-secret-1"), Qt::CaseInsensitive), qPrintable(run.out));
    // Standard error is searched as well, case-blind, so the password in any letter case fails the
    // row.
    QVERIFY2(!run.err.contains(QLatin1String("ann-secret-1"), Qt::CaseInsensitive), qPrintable(run.err));
}

// QTEST_GUILESS_MAIN gives the test a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(tst_SettingsCheck)
#include "tst_settingscheck.moc"
