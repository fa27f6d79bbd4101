// A database server that is down, killed mid-session or no longer answering: every call
// ends in AccountsError, at once or after the time-out, never hanging. A spare private
// server on its own port takes the blows, so the shared one stays up for other tests.

#include "PrivateDb.h"
#include "accounts/OdbcAccountStore.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <csignal>
#include <sys/types.h>

namespace {

QString sparePort()
{
    return QString::number(PrivateDb::port().toInt() + 50);
}

pid_t sparePid()
{
    const QString status = PrivateDb::script({QStringLiteral("status")}, sparePort());
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("pid (\\d+)")).match(status);
    if (!match.hasMatch())
        throw std::runtime_error("no pid in: " + status.toStdString());
    return static_cast<pid_t>(match.captured(1).toInt());
}

// A process that has ended may linger as a zombie for a moment: look at its state.
bool alive(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(") ");
    return close > 0 && close + 2 < line.size() && line[close + 2] != 'Z' && line[close + 2] != 'X';
}

// Resumes a suspended server however the test ends.
class Suspension
{
public:
    explicit Suspension(pid_t pid)
        : m_pid(pid)
    {
        ::kill(m_pid, SIGSTOP);
    }
    ~Suspension() { ::kill(m_pid, SIGCONT); }
    Suspension(const Suspension &) = delete;
    Suspension &operator=(const Suspension &) = delete;

private:
    pid_t m_pid;
};

enum class Call { Open, LoginQuery, Charge };

// Runs the call on the connection (opening it first unless the call is the open itself).
void run(OdbcAccountStore &connection, Call call)
{
    switch (call) {
    case Call::Open:
        connection.open(PrivateDb::connectionParts(sparePort()));
        break;
    case Call::LoginQuery:
        connection.runLoginQuery(QStringLiteral("nobody"), QStringLiteral("nothing"));
        break;
    case Call::Charge:
        connection.charge(10, 1); // the demo account, which init() puts back as row 1
        break;
    }
}

} // namespace

Q_DECLARE_METATYPE(Call)

class tst_AccountsFailure : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanupTestCase();

    void stoppedServerFailsAtOnce();
    void killedServerFailsTheNextCall_data();
    void killedServerFailsTheNextCall();
    void suspendedServerFailsAfterTheTimeout_data();
    void suspendedServerFailsAfterTheTimeout();
};

void tst_AccountsFailure::init()
{
    PrivateDb::script({QStringLiteral("start")}, sparePort());
    PrivateDb::script({QStringLiteral("reset")}, sparePort());
}

void tst_AccountsFailure::cleanupTestCase()
{
    PrivateDb::script({QStringLiteral("stop")}, sparePort());
}

void tst_AccountsFailure::stoppedServerFailsAtOnce()
{
    PrivateDb::script({QStringLiteral("stop")}, sparePort());

    OdbcAccountStore connection;
    QElapsedTimer timer;
    timer.start();
    QString message;
    try {
        connection.open(PrivateDb::connectionParts(sparePort()));
        QFAIL("open succeeded");
    } catch (const AccountsError &error) {
        message = QString::fromUtf8(error.what());
    }
    QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY2(message.contains(QStringLiteral("127.0.0.1:") + sparePort()), qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("MySQL ODBC 3.51 Driver")), qPrintable(message));
    QVERIFY(!connection.isOpen());
}

void tst_AccountsFailure::killedServerFailsTheNextCall_data()
{
    QTest::addColumn<Call>("call");
    QTest::newRow("login query") << Call::LoginQuery;
    QTest::newRow("charge") << Call::Charge;
}

void tst_AccountsFailure::killedServerFailsTheNextCall()
{
    QFETCH(Call, call);

    OdbcAccountStore connection(5);
    run(connection, Call::Open);
    run(connection, call); // works while the server lives

    const pid_t pid = sparePid();
    QVERIFY(::kill(pid, SIGKILL) == 0);
    QTRY_VERIFY_WITH_TIMEOUT(!alive(pid), 5000);

    QElapsedTimer timer;
    timer.start();
    QVERIFY_THROWS_EXCEPTION(AccountsError, run(connection, call));
    QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
    connection.close();
}

void tst_AccountsFailure::suspendedServerFailsAfterTheTimeout_data()
{
    QTest::addColumn<Call>("call");
    QTest::newRow("open") << Call::Open;
    QTest::newRow("login query") << Call::LoginQuery;
    QTest::newRow("charge") << Call::Charge;
}

void tst_AccountsFailure::suspendedServerFailsAfterTheTimeout()
{
    QFETCH(Call, call);
    constexpr int TimeoutSeconds = 2;

    OdbcAccountStore connection(TimeoutSeconds);
    if (call != Call::Open)
        run(connection, Call::Open);

    QElapsedTimer timer;
    {
        Suspension suspended(sparePid());
        timer.start();
        QVERIFY_THROWS_EXCEPTION(AccountsError, run(connection, call));
    }
    const qint64 elapsed = timer.elapsed();
    qInfo("failed after %lld ms", elapsed);
    QVERIFY2(elapsed >= TimeoutSeconds * 1000 - 200, qPrintable(QString::number(elapsed)));
    QVERIFY2(elapsed < TimeoutSeconds * 1000 * 4, qPrintable(QString::number(elapsed)));
    connection.close();
}

QTEST_GUILESS_MAIN(tst_AccountsFailure)
#include "tst_accountsfailure.moc"
