// The connection string as text and its translation for the ODBC driver manager, TLS
// included.
#include "TestSettings.h"
#include "accounts/AccountsError.h"
#include "accounts/ConnectionString.h"
#include "accounts/DbTlsSetting.h"

#include <QRegularExpression>
#include <QTest>

// Data-driven tests over buildConnectionString, parseConnectionString, toOdbcConnectionString and
// readDbTls; each slot with a _data twin runs once per row and reads that row through QFETCH.
class tst_ConnectionString : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void build_data();
    void build();
    void translate_data();
    void translate();
    void settingsSurviveTheTextForm_data();
    void settingsSurviveTheTextForm();
    void unusableTextIsRefused_data();
    void unusableTextIsRefused();
    void tlsOptions_data();
    void tlsOptions();
    void tlsFromSettings_data();
    void tlsFromSettings();
};

void tst_ConnectionString::build_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("expected");

    // User and password follow the fixed Provider, Persist Security Info and UID=Brantquill
    // prefix; a plain user stays unquoted, while in every row the password is single-quoted, even
    // when empty.
    QTest::newRow("host name and port, default credentials")
        << QStringLiteral("db.example.org") << QStringLiteral("3306") << QStringLiteral("root") << QString()
        << QStringLiteral("Provider=MSDASQL.1;Persist Security Info=False;UID=Brantquill;;user id=root;"
                          "Password='';database=Brantquill;server=db.example.org;port=3306;"
                          "Extended Properties='driver={MySQL ODBC 3.51 Driver}'");
    QTest::newRow("address and private port")
        << QStringLiteral("127.0.0.1") << QStringLiteral("33306") << QStringLiteral("root") << QString()
        << QStringLiteral("Provider=MSDASQL.1;Persist Security Info=False;UID=Brantquill;;user id=root;"
                          "Password='';database=Brantquill;server=127.0.0.1;port=33306;"
                          "Extended Properties='driver={MySQL ODBC 3.51 Driver}'");
    QTest::newRow("configured user and password")
        << QStringLiteral("10.0.0.5") << QStringLiteral("3306") << QStringLiteral("tollvane")
        << QStringLiteral("s3cret")
        << QStringLiteral("Provider=MSDASQL.1;Persist Security Info=False;UID=Brantquill;;user id=tollvane;"
                          "Password='s3cret';database=Brantquill;server=10.0.0.5;port=3306;"
                          "Extended Properties='driver={MySQL ODBC 3.51 Driver}'");
    // Inside single quotes a quote is doubled, so it's becomes 'it''s;server=evil' and the ';' and
    // '=' stay part of the password instead of ending it.
    QTest::newRow("password that would end the value")
        << QStringLiteral("srv") << QStringLiteral("3306") << QStringLiteral("root")
        << QStringLiteral("it's;server=evil")
        << QStringLiteral("Provider=MSDASQL.1;Persist Security Info=False;UID=Brantquill;;user id=root;"
                          "Password='it''s;server=evil';database=Brantquill;server=srv;port=3306;"
                          "Extended Properties='driver={MySQL ODBC 3.51 Driver}'");
    // A user holding ';' is single-quoted the same way, so no second server key appears.
    QTest::newRow("user that would add a key")
        << QStringLiteral("srv") << QStringLiteral("3306") << QStringLiteral("a;server=evil")
        << QString()
        << QStringLiteral("Provider=MSDASQL.1;Persist Security Info=False;UID=Brantquill;;"
                          "user id='a;server=evil';Password='';database=Brantquill;server=srv;port=3306;"
                          "Extended Properties='driver={MySQL ODBC 3.51 Driver}'");
}

void tst_ConnectionString::build()
{
    QFETCH(QString, server);
    QFETCH(QString, port);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, expected);
    QCOMPARE(buildConnectionString(server, port, user, password), expected);
}

void tst_ConnectionString::translate_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<QString>("expected");

    // Every ODBC string ends with the character set and three time-outs, all set from the timeout
    // argument: tail(5) gives ;CHARSET=utf8mb4;CONN_TIMEOUT=5;READ_TIMEOUT=5;WRITE_TIMEOUT=5.
    const auto tail = [](int seconds) {
        const QString n = QString::number(seconds);
        return QStringLiteral(";CHARSET=utf8mb4;CONN_TIMEOUT=%1;READ_TIMEOUT=%1;WRITE_TIMEOUT=%1").arg(n);
    };
    const QString head = QStringLiteral("DRIVER={MySQL ODBC 3.51 Driver};SERVER=");

    // buildConnectionString given only server and port yields the defaults the translation shows:
    // UID=root and an empty PWD.
    QTest::newRow("defaults") << buildConnectionString(QStringLiteral("127.0.0.1"), QStringLiteral("33306")) << 5
                              << head + QStringLiteral("127.0.0.1;PORT=33306;DATABASE=Brantquill;UID=root;PWD=") + tail(5);
    QTest::newRow("short time-out") << buildConnectionString(QStringLiteral("db"), QStringLiteral("3306")) << 2
                                    << head + QStringLiteral("db;PORT=3306;DATABASE=Brantquill;UID=root;PWD=") + tail(2);
    QTest::newRow("plain password")
        << buildConnectionString(QStringLiteral("db"), QStringLiteral("3306"), QStringLiteral("tv"), QStringLiteral("abc123"))
        << 5 << head + QStringLiteral("db;PORT=3306;DATABASE=Brantquill;UID=tv;PWD=abc123") + tail(5);
    // In the ODBC form a value with ';' is wrapped in braces, and a '}' inside braces is doubled,
    // as in PWD={a}}b}.
    QTest::newRow("password with ';'")
        << buildConnectionString(QStringLiteral("db"), QStringLiteral("3306"), QStringLiteral("tv"), QStringLiteral("a;b"))
        << 5 << head + QStringLiteral("db;PORT=3306;DATABASE=Brantquill;UID=tv;PWD={a;b}") + tail(5);
    QTest::newRow("password with '}'")
        << buildConnectionString(QStringLiteral("db"), QStringLiteral("3306"), QStringLiteral("tv"), QStringLiteral("a}b"))
        << 5 << head + QStringLiteral("db;PORT=3306;DATABASE=Brantquill;UID=tv;PWD={a}}b}") + tail(5);
    // Doubling every '}' keeps this whole password one braced value, so the SERVER and UID inside
    // it are never read as keys.
    QTest::newRow("password that tries to add keys")
        << buildConnectionString(QStringLiteral("db"), QStringLiteral("3306"), QStringLiteral("tv"),
                                 QStringLiteral("x};SERVER=evil;UID={root"))
        << 5
        << head + QStringLiteral("db;PORT=3306;DATABASE=Brantquill;UID=tv;PWD={x}};SERVER=evil;UID={root}") + tail(5);
    // A quote or an inner blank needs no braces in the ODBC form.
    QTest::newRow("password with a quote and a blank")
        << buildConnectionString(QStringLiteral("db"), QStringLiteral("3306"), QStringLiteral("tv"), QStringLiteral("it's ok"))
        << 5 << head + QStringLiteral("db;PORT=3306;DATABASE=Brantquill;UID=tv;PWD=it's ok") + tail(5);
    // Text written by hand: other letter case, blanks, double quotes, more driver options.
    QTest::newRow("hand-written text")
        << QStringLiteral("provider=MSDASQL.1; SERVER = dbhost ; Port=3307;User ID=\"clerk\";password=\"p\"\"w\";"
                          "Extended Properties=\"DRIVER={MySQL ODBC 3.51 Driver};OPTION=3\"")
        << 5 << head + QStringLiteral("dbhost;PORT=3307;DATABASE=Brantquill;UID=clerk;PWD=p\"w") + tail(5);
}

// The whole string is compared; for the hand-written row the provider and OPTION=3 are dropped,
// keys match in any case with blanks trimmed, the doubled double quote becomes one, and
// DATABASE=Brantquill appears though the text names no database.
void tst_ConnectionString::translate()
{
    QFETCH(QString, text);
    QFETCH(int, timeout);
    QFETCH(QString, expected);
    const QString odbc = toOdbcConnectionString(text, timeout);
    QCOMPARE(odbc, expected);
    // Whatever the last key, the ODBC string never ends with ';'.
    QVERIFY(!odbc.endsWith(QLatin1Char(';')));
}

void tst_ConnectionString::settingsSurviveTheTextForm_data()
{
    QTest::addColumn<QString>("value");
    // The values cover the characters each quoting rule treats specially, the empty string, blanks
    // at both ends and non-ASCII letters.
    for (const char *value : {"plain", "", " blank at both ends ", "semi;colon", "it's", "two '' quotes",
                              "\"double\"", "key=value", "{braced}", "}}", "back\\slash", "Ελληνικά"}) {
        QTest::addRow("%s", value) << QString::fromUtf8(value);
    }
}

// Whatever the administrator configures comes back out of the text unchanged and alone.
void tst_ConnectionString::settingsSurviveTheTextForm()
{
    QFETCH(QString, value);
    // The same value goes in as user and as password, so both quoting paths are checked and
    // neither may spill into the server, port, database or driver read back.
    const ConnectionParts parts = parseConnectionString(
        buildConnectionString(QStringLiteral("db.example.org"), QStringLiteral("3306"), value, value));
    // Blanks at both ends survive the text form here, although toOdbcConnectionString refuses a
    // password with a leading or trailing blank.
    QCOMPARE(parts.user, value);
    QCOMPARE(parts.password, value);
    QCOMPARE(parts.server, QStringLiteral("db.example.org"));
    QCOMPARE(parts.port, QStringLiteral("3306"));
    QCOMPARE(parts.database, QStringLiteral("Brantquill"));
    QCOMPARE(parts.driver, QStringLiteral("MySQL ODBC 3.51 Driver"));
}

void tst_ConnectionString::unusableTextIsRefused_data()
{
    QTest::addColumn<QString>("text");
    // Every row must make toOdbcConnectionString throw AccountsError instead of returning a
    // string.
    QTest::newRow("empty") << QString();
    QTest::newRow("no driver") << QStringLiteral("user id=root;Password='';database=Brantquill;server=db;port=3306");
    QTest::newRow("driver without closing brace")
        << QStringLiteral("server=db;port=3306;Extended Properties='driver={MySQL ODBC 3.51 Driver'");
    QTest::newRow("no server")
        << QStringLiteral("user id=root;Password='';database=Brantquill;port=3306;"
                          "Extended Properties='driver={MySQL ODBC 3.51 Driver}'");
    // A text with every key present is still refused when the server value is empty.
    QTest::newRow("empty server") << buildConnectionString(QString(), QStringLiteral("3306"));
    // The driver would trim these and the login would fail for no visible reason.
    QTest::newRow("password with a leading blank")
        << buildConnectionString(QStringLiteral("db"), QStringLiteral("3306"), QStringLiteral("tv"), QStringLiteral(" pw"));
    QTest::newRow("password with a trailing blank")
        << buildConnectionString(QStringLiteral("db"), QStringLiteral("3306"), QStringLiteral("tv"), QStringLiteral("pw "));
    // A deciphered setting can hold a NUL; the driver would read the text only up to it.
    QTest::newRow("server with a NUL")
        << buildConnectionString(QStringLiteral("db") + QChar(u'\0') + QStringLiteral(";x"), QStringLiteral("3306"));
    QTest::newRow("password with a NUL")
        << buildConnectionString(QStringLiteral("db"), QStringLiteral("3306"), QStringLiteral("tv"),
                                 QStringLiteral("p") + QChar(u'\0') + QStringLiteral("w"));
    // For the user, a trailing blank alone is enough to refuse the text.
    QTest::newRow("user with a trailing blank")
        << buildConnectionString(QStringLiteral("db"), QStringLiteral("3306"), QStringLiteral("tv "), QStringLiteral("pw"));
}

void tst_ConnectionString::unusableTextIsRefused()
{
    QFETCH(QString, text);
    // Only the exception's type is checked here; tlsOptions also checks a message.
    QVERIFY_THROWS_EXCEPTION(AccountsError, toOdbcConnectionString(text));
}

void tst_ConnectionString::tlsOptions_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("caFile");
    QTest::addColumn<QString>("extendedProperties"); // as the text form carries them
    QTest::addColumn<QString>("odbcTail"); // what the ODBC string ends with

    // The file must exist because the ODBC translation refuses a CA file it cannot read, as the
    // odd path in tlsOptions shows.
    const QString ca = QStringLiteral(TOLLVANE_SOURCE_DIR "/CMakeLists.txt"); // any readable file
    QTest::newRow("off") << false << QString() << "'driver={MySQL ODBC 3.51 Driver}'"
                         << ";WRITE_TIMEOUT=5";
    // With TLS off a given CA file is dropped, so the text form is the same as in the off row.
    QTest::newRow("off, a CA file is not enough") << false << ca << "'driver={MySQL ODBC 3.51 Driver}'"
                                                  << ";WRITE_TIMEOUT=5";
    // Turning TLS on appends FORCETLS=1 and SSLVERIFY=1 inside the quoted Extended Properties, and
    // the ODBC string carries them after WRITE_TIMEOUT; without a CA file no SSLCA key is written.
    QTest::newRow("on, the system's authorities")
        << true << QString() << "'driver={MySQL ODBC 3.51 Driver};FORCETLS=1;SSLVERIFY=1'"
        << ";WRITE_TIMEOUT=5;FORCETLS=1;SSLVERIFY=1";
    QTest::newRow("on, a CA file")
        << true << ca << "'driver={MySQL ODBC 3.51 Driver};FORCETLS=1;SSLVERIFY=1;SSLCA=" + ca + "'"
        << ";WRITE_TIMEOUT=5;FORCETLS=1;SSLVERIFY=1;SSLCA=" + ca;
}

// The text form carries TLS inside Extended Properties (unchanged when off) and the ODBC
// string hands it to the connector.
void tst_ConnectionString::tlsOptions()
{
    QFETCH(bool, enabled);
    QFETCH(QString, caFile);
    QFETCH(QString, extendedProperties);
    QFETCH(QString, odbcTail);

    const QString text = buildConnectionString(QStringLiteral("db"), QStringLiteral("3306"), QStringLiteral("tv"),
                                               QStringLiteral("pw"), DbTls{enabled, caFile});
    // Extended Properties is expected as the last key of the text form, so the check can match the
    // text's end.
    QVERIFY2(text.endsWith(QLatin1String(";Extended Properties=") + extendedProperties), qPrintable(text));
    const ConnectionParts parts = parseConnectionString(text);
    QCOMPARE(parts.driver, QStringLiteral("MySQL ODBC 3.51 Driver"));
    QCOMPARE(parts.tls.enabled, enabled);
    // Parsing gives an empty CA file whenever TLS is off, whatever was passed in.
    QCOMPARE(parts.tls.caFile, enabled ? caFile : QString());
    // With no time-out given the translation uses 5 seconds, which is why every expected tail
    // starts with ;WRITE_TIMEOUT=5.
    const QString odbc = toOdbcConnectionString(text);
    QVERIFY2(odbc.endsWith(odbcTail), qPrintable(odbc));

    // A path with the characters both forms treat specially comes back whole; one that
    // cannot be read is refused by name, before the connector is asked.
    const QString odd = QStringLiteral("/nonexistent/it's; {odd}=ca.pem");
    const QString oddText = buildConnectionString(QStringLiteral("db"), QStringLiteral("3306"), QStringLiteral("tv"),
                                                  QStringLiteral("pw"), DbTls{true, odd});
    QCOMPARE(parseConnectionString(oddText).tls.caFile, odd);
    // try/catch is used instead of QVERIFY_THROWS_EXCEPTION because the message must name the
    // path; reaching QFAIL means nothing was thrown.
    try {
        toOdbcConnectionString(oddText);
        QFAIL("an unreadable CA file was accepted");
    } catch (const AccountsError &error) {
        QVERIFY2(QString::fromUtf8(error.what()).contains(odd), error.what());
    }
}

void tst_ConnectionString::tlsFromSettings_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("caFile");
    QTest::addColumn<bool>("logged");

    // The settings are given as text with CRLF line ends; a missing DbTls key leaves TLS off
    // without a warning.
    QTest::newRow("not set") << QByteArray("[Plhktra]\r\nServerName=x\r\n") << false << QString() << false;
    QTest::newRow("0") << QByteArray("[Plhktra]\r\nDbTls=0\r\n") << false << QString() << false;
    // Blanks around the CA file path are trimmed: ' /etc/ssl/lab-ca.pem ' is read as
    // /etc/ssl/lab-ca.pem.
    QTest::newRow("1 with a CA file")
        << QByteArray("[Plhktra]\r\nDbTls=1\r\nDbTlsCaFile= /etc/ssl/lab-ca.pem \r\n") << true
        << "/etc/ssl/lab-ca.pem" << false;
    // Section and key names match in any letter case, and True counts as on.
    QTest::newRow("true, other case") << QByteArray("[plhktra]\r\ndbtls=True\r\n") << true << QString() << false;
    // A value that is not a truth value leaves TLS off and is logged instead of refused.
    QTest::newRow("no truth value") << QByteArray("[Plhktra]\r\nDbTls=yes\r\n") << false << QString() << true;
}

void tst_ConnectionString::tlsFromSettings()
{
    QFETCH(QByteArray, ini);
    QFETCH(bool, enabled);
    QFETCH(QString, caFile);
    QFETCH(bool, logged);

    const TestSettings settings(ini);
    // The expected warning must be registered before readDbTls runs; QTest then fails the row if
    // that warning never appears.
    if (logged)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Ignoring DbTls = yes")));
    const DbTls tls = readDbTls(settings.file());
    QCOMPARE(tls.enabled, enabled);
    QCOMPARE(tls.caFile, caFile);
}

QTEST_GUILESS_MAIN(tst_ConnectionString)
#include "tst_connectionstring.moc"
