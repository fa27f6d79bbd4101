// TLS to the account database against the private MariaDB, which offers TLS with a test
// certificate for 127.0.0.1 signed by a test authority (scripts/db tls-ca).
#include "PrivateDb.h"
#include "accounts/AccountsError.h"
#include "accounts/ConnectionString.h"
#include "accounts/OdbcAccountStore.h"

#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

class tst_DbTls : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void connection_data();
    void connection();

private:
    QTemporaryDir m_dir;
    QString m_testCa;
    QString m_otherCa;
};

void tst_DbTls::initTestCase()
{
    const QString problem = PrivateDb::unreachable();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    m_testCa = PrivateDb::script({QStringLiteral("tls-ca")}).trimmed();
    QVERIFY2(QFile::exists(m_testCa), qPrintable(m_testCa));

    // An authority of its own that never signed the server's certificate.
    QVERIFY(m_dir.isValid());
    m_otherCa = m_dir.filePath(QStringLiteral("other-ca.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                   QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=Another CA"), QStringLiteral("-keyout"),
                   m_dir.filePath(QStringLiteral("other-key.pem")), QStringLiteral("-out"),
                   m_otherCa});
    QVERIFY(openssl.waitForFinished(30000));
    QCOMPARE(openssl.exitCode(), 0);
}

void tst_DbTls::connection_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("caFile"); // TEST: the server's authority, OTHER: another one
    QTest::addColumn<bool>("connects");
    QTest::addColumn<bool>("encrypted");

    QTest::newRow("off: plain, as before") << false << QString() << true << false;
    QTest::newRow("on, the server's authority") << true << "TEST" << true << true;
    QTest::newRow("on, another authority") << true << "OTHER" << false << false;
    QTest::newRow("on, the system's authorities") << true << QString() << false << false;
}

// With TLS on, a connection is encrypted and the certificate verified, or there is none.
void tst_DbTls::connection()
{
    QFETCH(bool, enabled);
    QFETCH(QString, caFile);
    QFETCH(bool, connects);
    QFETCH(bool, encrypted);
    caFile.replace(QLatin1String("TEST"), m_testCa).replace(QLatin1String("OTHER"), m_otherCa);

    OdbcAccountStore connection(3);
    // As the client builds it: the text form, read back into the parts the store opens.
    const ConnectionParts parts = parseConnectionString(
            buildConnectionString(QStringLiteral("127.0.0.1"), PrivateDb::port(),
                                  QStringLiteral("root"), QString(), DbTls {enabled, caFile}));
    if (!connects) {
        QVERIFY_THROWS_EXCEPTION(AccountsError, connection.open(parts));
        return;
    }
    connection.open(parts);
    QVERIFY(!connection.runLoginQuery(QStringLiteral("tollvane-nobody"), QStringLiteral("x"))
                     .has_value());
    QSqlQuery query(QSqlDatabase::database(connection.connectionName(), false));
    QVERIFY(query.exec(QStringLiteral("show session status like 'Ssl_cipher'")));
    QVERIFY(query.next());
    QCOMPARE(!query.value(1).toString().isEmpty(), encrypted);
}

QTEST_GUILESS_MAIN(tst_DbTls)
#include "tst_dbtls.moc"
