// Whose processes a session's end may kill: the account the X session belongs to, never root's.
#include "platform/process/SessionProcesses.h"

#include <QTest>

#include <unistd.h>

#include <optional>

class tst_SessionAccount : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fromEnvironment_data();
    void fromEnvironment();
};

void tst_SessionAccount::fromEnvironment_data()
{
    QTest::addColumn<bool>("set");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("account"); // -1: none; -2: our own unless we are root

    QTest::newRow("unset: a hand install, our own") << false << QByteArray() << -2;
    QTest::newRow("empty: the unit's default, none") << true << QByteArray() << -1;
    QTest::newRow("a uid") << true << QByteArray("65534") << 65534;
    // Expects the name nobody to resolve to uid 65534 on the test host.
    QTest::newRow("a name") << true << QByteArray("nobody") << 65534;
    QTest::newRow("root by number") << true << QByteArray("0") << -1;
    QTest::newRow("root by name") << true << QByteArray("root") << -1;
    QTest::newRow("an unknown name") << true << QByteArray("no-such-account-here") << -1;
}

void tst_SessionAccount::fromEnvironment()
{
    QFETCH(bool, set);
    QFETCH(QByteArray, value);
    QFETCH(int, account);
    // The variable is set or removed in the test's own process, because that environment is what
    // accountFromEnvironment reads.
    if (set)
        qputenv("TOLLVANE_SESSION_USER", value);
    else
        qunsetenv("TOLLVANE_SESSION_USER");
    // Unset means the running account, but when that account is root it is refused like any other
    // root value, so the expected result becomes -1.
    if (account == -2)
        account = ::getuid() == 0 ? -1 : int(::getuid());
    const std::optional<uid_t> found = SessionProcesses::accountFromEnvironment();
    // An empty optional, as for "root" or an unknown name, is compared as -1.
    QCOMPARE(found ? int(*found) : -1, account);
}

QTEST_GUILESS_MAIN(tst_SessionAccount)
#include "tst_sessionaccount.moc"
