// The ODBC account store against the private MariaDB: the login query, the charge, what
// typed text can and cannot do to the statements, and how failures are reported.

#include "PrivateDb.h"
#include "accounts/OdbcAccountStore.h"

#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include <limits>
#include <optional>

using PrivateDb::TestRows;

// Checks OdbcAccountStore against the private MariaDB server. Each test opens its own store from
// PrivateDb's connection parts, calls runLoginQuery or charge, and compares the result with what
// PrivateDb reads straight from the xrhstes table. TestRows plants the accounts a test needs, and
// the charge rows can change the type of the tria column through TriaColumnAs. initTestCase stops
// the suite when the server cannot be reached, and init makes a Qt warning about a connection
// still in use, or a duplicate connection name, fail the running test. A query made after a failed
// open or after a close throws AccountsError.
class tst_OdbcAccountStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void passwordWithSpecialCharactersLogsIn_data();
    void passwordWithSpecialCharactersLogsIn();
    void initTestCase();
    void init();

    void textAndNumbersReachTheServerIntact();
    void loginQuery_data();
    void loginQuery();
    void firstOfTwoMatchingRowsDecides();
    void typedTextCannotChangeTheStatement_data();
    void typedTextCannotChangeTheStatement();
    void charge_data();
    void charge();
    void chargeOfAnAccountThatIsGone();
    void chargeIsPreparedOncePerConnection();
    void openFailures_data();
    void openFailures();
    void closeIsQuietAndRepeatable();
};

void tst_OdbcAccountStore::initTestCase()
{
    const QString problem = PrivateDb::unreachable();
    // An empty string means the server answered; any other text is the reason, printed when the
    // suite stops.
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void tst_OdbcAccountStore::init()
{
    // Closing must leave no query behind on a removed connection.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("still in use|duplicate connection name")));
}

// Qt's ODBC driver sends a QString with its closing NUL and stores text bound to an INT
// column as 0: a name must match exactly, and the charged number must be the one taken off.
void tst_OdbcAccountStore::textAndNumbersReachTheServerIntact()
{
    TestRows rows;
    const int id = rows.add(QStringLiteral("trap-user"), QStringLiteral("trap-pass"), 100);

    OdbcAccountStore connection;
    connection.open(PrivateDb::connectionParts());
    const std::optional<LoginRow> row = connection.runLoginQuery(QStringLiteral("trap-user"),
                                                                 QStringLiteral("trap-pass"));
    QVERIFY(row.has_value());
    // The returned row gives the account's aa and its tria, the seconds it holds.
    QCOMPARE(row->aa.toInt(), id);
    QCOMPARE(row->tria.toInt(), 100);

    // Taking 4321 off 100 leaves -4221. Both the returned value and the stored one must show the
    // full number, not a 0 from a number the driver did not send as a number.
    QCOMPARE(connection.charge(4321, id), -4221);
    QCOMPARE(TestRows::tria(id), -4221);
}

void tst_OdbcAccountStore::loginQuery_data()
{
    QTest::addColumn<QString>("storedName");
    QTest::addColumn<QString>("storedPassword");
    QTest::addColumn<QString>("typedName");
    QTest::addColumn<QString>("typedPassword");
    QTest::addColumn<bool>("matches");

    const QString anna = QStringLiteral("anna");
    const QString secret = QStringLiteral("secret");
    QTest::newRow("match") << anna << secret << anna << secret << true;
    QTest::newRow("no such name") << anna << secret << QStringLiteral("nobody") << secret << false;
    QTest::newRow("wrong password") << anna << secret << anna << QStringLiteral("secret1") << false;
    // An empty password matches no account, even though the name is right.
    QTest::newRow("empty password") << anna << secret << anna << QString() << false;
    QTest::newRow("password in another case") << anna << secret << anna << QStringLiteral("Secret") << false;
    QTest::newRow("password with a trailing blank") << anna << secret << anna << QStringLiteral("secret ") << false;
    QTest::newRow("password with a leading blank") << anna << secret << anna << QStringLiteral(" secret") << false;
    // Names compare under the column's own collation, which ignores letter case, accents
    // and trailing blanks; only the password is compared byte for byte.
    QTest::newRow("name in another case") << anna << secret << QStringLiteral("Anna") << secret << true;
    QTest::newRow("name with a trailing blank") << anna << secret << QStringLiteral("anna ") << secret << true;
    // A leading blank is kept, so the name no longer matches. Only trailing blanks are ignored.
    QTest::newRow("name with a leading blank") << anna << secret << QStringLiteral(" anna") << secret << false;
    // Blanks stored on both sides of the name and the password match when typed exactly the same
    // way.
    QTest::newRow("stored with blanks, typed the same")
        << QStringLiteral(" anna ") << QStringLiteral(" secret ") << QStringLiteral(" anna ")
        << QStringLiteral(" secret ") << true;
    // Quotes and backslashes must reach the server as plain characters inside the compared values.
    QTest::newRow("quote in name and password")
        << QStringLiteral("O'Brien") << QStringLiteral("it's'me") << QStringLiteral("O'Brien")
        << QStringLiteral("it's'me") << true;
    QTest::newRow("backslashes") << QStringLiteral("back\\slash") << QStringLiteral("c:\\x\\'")
                                 << QStringLiteral("back\\slash") << QStringLiteral("c:\\x\\'") << true;
    QTest::newRow("Greek name and password")
        << QStringLiteral("Γιώργος") << QStringLiteral("κωδικός") << QStringLiteral("Γιώργος")
        << QStringLiteral("κωδικός") << true;
    QTest::newRow("Greek name in capitals")
        << QStringLiteral("Γιώργος") << QStringLiteral("κωδικός") << QStringLiteral("ΓΙΏΡΓΟΣ")
        << QStringLiteral("κωδικός") << true;
    // The password comparison goes byte for byte, so a missing accent or a change of case on a
    // Greek letter fails, while the name, under the column's collation, still matches in capitals.
    QTest::newRow("Greek password without its accent")
        << QStringLiteral("Γιώργος") << QStringLiteral("κωδικός") << QStringLiteral("Γιώργος")
        << QStringLiteral("κωδικος") << false;
    QTest::newRow("Greek password in capitals")
        << QStringLiteral("Γιώργος") << QStringLiteral("κωδικός") << QStringLiteral("Γιώργος")
        << QStringLiteral("ΚΩΔΙΚΌΣ") << false;
    // Characters outside the basic plane take two UTF-16 units in a QString and four bytes in
    // UTF-8, and they must still match.
    QTest::newRow("emoji beyond the basic plane")
        << QStringLiteral("user\U0001F600") << QStringLiteral("pw\U0001F511") << QStringLiteral("user\U0001F600")
        << QStringLiteral("pw\U0001F511") << true;
}

void tst_OdbcAccountStore::loginQuery()
{
    QFETCH(QString, storedName);
    QFETCH(QString, storedPassword);
    QFETCH(QString, typedName);
    QFETCH(QString, typedPassword);
    QFETCH(bool, matches);

    TestRows rows;
    // Every row stores 3600 seconds, so a match must return exactly that balance and the planted
    // id.
    const int id = rows.add(storedName, storedPassword, 3600);

    OdbcAccountStore connection;
    connection.open(PrivateDb::connectionParts());
    const std::optional<LoginRow> row = connection.runLoginQuery(typedName, typedPassword);
    QCOMPARE(row.has_value(), matches);
    if (matches) {
        QCOMPARE(row->aa.toInt(), id);
        QCOMPARE(row->tria.toInt(), 3600);
    }
}

void tst_OdbcAccountStore::firstOfTwoMatchingRowsDecides()
{
    TestRows rows;
    const int first = rows.add(QStringLiteral("twin"), QStringLiteral("same"), 120);
    // Two accounts share a name and a password. The one added first, holding 120 seconds, must be
    // the one returned, not the later one with 999.
    rows.add(QStringLiteral("twin"), QStringLiteral("same"), 999);

    OdbcAccountStore connection;
    connection.open(PrivateDb::connectionParts());
    const std::optional<LoginRow> row = connection.runLoginQuery(QStringLiteral("twin"), QStringLiteral("same"));
    QVERIFY(row.has_value());
    QCOMPARE(row->aa.toInt(), first);
    QCOMPARE(row->tria.toInt(), 120);
}

void tst_OdbcAccountStore::typedTextCannotChangeTheStatement_data()
{
    QTest::addColumn<QString>("payload");
    QTest::addColumn<bool>("inPassword");

    // Each payload is typed once as the name and once as the password, with the other field
    // correct. A payload that changed the statement could let the login through or alter the
    // table, and both are checked.
    const QStringList payloads = {
        QStringLiteral("' or '1'='1"),
        QStringLiteral("' or 1=1 -- "),
        QStringLiteral("' or 1=1#"),
        QStringLiteral("victim' -- "),
        QStringLiteral("victim'#"),
        QStringLiteral("victim'/*"),
        QStringLiteral("' or true -- -"),
        QStringLiteral("1' or '1'='1' /*"),
        QStringLiteral("\" or \"\"=\""),
        QStringLiteral("' or ena like '%"),
        QStringLiteral("victim' and dyo like '%"),
        QStringLiteral("' OR dyo <> '"),
        QStringLiteral("'||'1"),
        QStringLiteral("' union select 1,999999 -- "),
        QStringLiteral("' union select aa,tria from xrhstes where '1'='1"),
        QStringLiteral("'; drop table xrhstes; -- "),
        QStringLiteral("'; update xrhstes set tria=999999; -- "),
        QStringLiteral("'; insert into xrhstes (ena,dyo,tria) values ('x','x',1); -- "),
        QStringLiteral("\\' or 1=1 -- "),
        QStringLiteral("\\\\' or 1=1 -- "),
        QStringLiteral("\\"),
        QStringLiteral("victim\\"),
        QString::fromLatin1("\xbf' or 1=1 -- "), // the classic 0xbf27 multi-byte quote
        QStringLiteral("\u02bc or 1=1 -- "), // modifier letter apostrophe
        QStringLiteral("\uff07 or 1=1 -- "), // fullwidth apostrophe
        QStringLiteral("%"),
        QStringLiteral("_%"),
        QStringLiteral("victim%"),
        QStringLiteral("0x76696374696d"), // 'victim' as a hex literal
        QStringLiteral("victim") + QChar(u'\0') + QStringLiteral("' or 1=1 -- "),
        QStringLiteral("?"),
    };
    for (const QString &payload : payloads) {
        // The row tag shows the field and the payload, so a failing row names exactly what was
        // typed.
        QTest::addRow("name: %s", qPrintable(payload)) << payload << false;
        QTest::addRow("password: %s", qPrintable(payload)) << payload << true;
    }
    // A NUL must not end the password early, as it would in a C string.
    QTest::newRow("password: victim-pass NUL") << QStringLiteral("victim-pass") + QChar(u'\0') << true;
    // Text after the NUL must also keep the password from matching.
    QTest::newRow("password: victim-pass NUL junk")
        << QStringLiteral("victim-pass") + QChar(u'\0') + QStringLiteral("junk") << true;
}

// The attacker knows the account's name; the payload stands in the other field.
void tst_OdbcAccountStore::typedTextCannotChangeTheStatement()
{
    QFETCH(QString, payload);
    QFETCH(bool, inPassword);

    TestRows rows;
    rows.add(QStringLiteral("victim"), QStringLiteral("victim-pass"), 50);
    // The snapshot is taken after the victim row exists. Any row the payload adds, changes or
    // removes makes the final comparison fail.
    const QString before = PrivateDb::snapshot();

    OdbcAccountStore connection;
    connection.open(PrivateDb::connectionParts());
    const std::optional<LoginRow> row = inPassword
        ? connection.runLoginQuery(QStringLiteral("victim"), payload)
        : connection.runLoginQuery(payload, QStringLiteral("victim-pass"));
    // No payload may produce a row, in either field.
    QVERIFY(!row.has_value());
    connection.close();

    QCOMPARE(PrivateDb::snapshot(), before);
}

void tst_OdbcAccountStore::charge_data()
{
    QTest::addColumn<QString>("column");  // the type of tria; empty: as the schema makes it
    QTest::addColumn<QString>("start");   // what tria holds, as SQL
    QTest::addColumn<qint32>("seconds");
    QTest::addColumn<QString>("storedAfter");
    QTest::addColumn<qint32>("returned"); // when storedAfter is not "fails"
    QTest::addColumn<QString>("failure"); // empty: the charge succeeds

    const qint32 intMax = std::numeric_limits<qint32>::max();
    const qint32 intMin = std::numeric_limits<qint32>::min();
    // 3600 minus 10 is 3590, both stored and returned.
    QTest::newRow("a tick") << "" << "3600" << 10 << "3590" << 3590 << "";
    QTest::newRow("down to one second") << "" << "11" << 10 << "1" << 1 << "";
    // A balance may go below zero; 5 minus 10 is stored and returned as -5.
    QTest::newRow("below zero") << "" << "5" << 10 << "-5" << -5 << "";
    QTest::newRow("from the largest") << "" << QString::number(intMax) << 10
                                      << QString::number(intMax - 10) << intMax - 10 << "";
    // Ten above the smallest 32-bit value, minus 10, lands exactly on the smallest value, which
    // still fits.
    QTest::newRow("down to the smallest") << "" << QString::number(intMin + 10) << 10
                                          << QString::number(intMin) << intMin << "";
    // The server refuses a result beyond the column's range and changes nothing.
    QTest::newRow("below the column's range") << "" << QString::number(intMin + 5) << 10
                                              << QString::number(intMin + 5) << 0 << "the charge failed";
    // 3000000010 minus 10 is 3000000000, which the BIGINT column holds but a qint32 cannot. The
    // update is stored, and charge then throws because the read-back value does not fit.
    QTest::newRow("wider column beyond 32 bits")
        << "BIGINT NOT NULL" << "3000000010" << 10 << "3000000000" << 0 << "no 32-bit number";
    // In a text column, 70.5 minus 10 is stored as the text 60.5. The returned 60 is that value
    // rounded, with a half going to the even neighbour.
    QTest::newRow("text column, a fraction rounds to even")
        << "VARCHAR(40) NULL" << "'70.5'" << 10 << "60.5" << 60 << "";
    // NULL minus 10 stays NULL, which the read-back gives as an empty string, and charge throws
    // because no number came back.
    QTest::newRow("text column, NULL") << "VARCHAR(40) NULL" << "NULL" << 10 << "" << 0 << "no 32-bit number";
}

// Takes the seconds off what is stored, not off what the client last saw, and reads the
// result back; the account beside it keeps its time.
void tst_OdbcAccountStore::charge()
{
    QFETCH(QString, column);
    QFETCH(QString, start);
    QFETCH(qint32, seconds);
    QFETCH(QString, storedAfter);
    QFETCH(qint32, returned);
    QFETCH(QString, failure);

    std::optional<PrivateDb::TriaColumnAs> changed;
    // The column keeps its schema type unless a row names one. The changed type lasts as long as
    // the optional does, which is to the end of the test.
    if (!column.isEmpty())
        changed.emplace(column);
    TestRows rows;
    const int id = rows.add(QStringLiteral("charged"), QStringLiteral("pw"), 0);
    const int neighbour = rows.add(QStringLiteral("neighbour"), QStringLiteral("pw"), 777);
    // start is SQL text, so NULL, quoted text and values at the 32-bit edges reach the column
    // exactly as written.
    PrivateDb::sql(QStringLiteral("update xrhstes set tria = %1 where aa = %2").arg(start).arg(id));

    OdbcAccountStore connection;
    connection.open(PrivateDb::connectionParts());
    if (failure.isEmpty()) {
        // For a succeeding row, the value returned is the balance read back after the charge.
        QCOMPARE(connection.charge(seconds, id), returned);
    } else {
        // If charge returns, QFAIL ends the row. Only an AccountsError whose message holds the
        // expected words passes.
        try {
            connection.charge(seconds, id);
            QFAIL("the charge succeeded");
        } catch (const AccountsError &error) {
            QVERIFY2(QString::fromUtf8(error.what()).contains(failure), error.what());
        }
    }
    const QString stored = PrivateDb::sql(QStringLiteral("select tria from xrhstes where aa = %1").arg(id));
    // storedAfter is checked on both paths: a refused result leaves the start value, and the
    // BIGINT row keeps its update.
    QCOMPARE(stored, storedAfter);
    // The neighbour's 777 must survive every row, so the update touches only the charged account's
    // aa.
    QCOMPARE(TestRows::tria(neighbour), 777);
    connection.close();
}

void tst_OdbcAccountStore::chargeOfAnAccountThatIsGone()
{
    TestRows rows;
    const int id = rows.add(QStringLiteral("leaving"), QStringLiteral("pw"), 3600);
    OdbcAccountStore connection;
    connection.open(PrivateDb::connectionParts());
    // The first charge works on the live account: 3600 minus 10 is 3590.
    QCOMPARE(connection.charge(10, id), 3590);
    PrivateDb::sql(QStringLiteral("delete from xrhstes where aa = %1").arg(id));
    try {
        connection.charge(10, id);
        QFAIL("the charge of a deleted account succeeded");
    } catch (const AccountsError &error) {
        // Once the row is deleted, the charge must throw, and the message must name the missing
        // account's id.
        QVERIFY2(QString::fromUtf8(error.what()).contains(QStringLiteral("account %1 no longer exists").arg(id)),
                 error.what());
    }
}

// A session charges every 10 seconds for hours: each tick must cost the server two statement
// executions (the charge and its read-back), not a prepare, an execute and a close each.
void tst_OdbcAccountStore::chargeIsPreparedOncePerConnection()
{
    TestRows rows;
    const int id = rows.add(QStringLiteral("ticker"), QStringLiteral("pw"), 100);

    OdbcAccountStore connection;
    connection.open(PrivateDb::connectionParts());
    // Reads the session counters over the store's own connection, looked up by name without
    // opening it. A failed statement leaves the hash empty, and every counter then reads 0.
    const auto counters = [&] {
        QSqlQuery status(QSqlDatabase::database(connection.connectionName(), false));
        status.setForwardOnly(true);
        QHash<QString, int> values; // stays empty when the statement fails
        status.exec(QStringLiteral("show session status where variable_name like 'Com_stmt_%' "
                                   "or variable_name = 'Questions'"));
        while (status.next())
            values.insert(status.value(0).toString(), status.value(1).toInt());
        return values;
    };

    // Reading the counters costs statements too: measure that cost, then subtract it.
    const auto first = counters();
    // first and before are read back to back, so their difference is the cost of one reading of
    // the counters.
    const auto before = counters();
    QList<qint32> balances;
    for (int tick = 0; tick < 5; ++tick)
        balances << connection.charge(10, id);
    const auto after = counters();

    const auto spent = [&](const char *counter) {
        const QString name = QString::fromLatin1(counter);
        // after minus before holds the five ticks plus one reading; subtracting before minus first
        // removes that reading. With two executions per tick, five ticks give 10.
        return after.value(name) - before.value(name) - (before.value(name) - first.value(name));
    };
    // The store started at 100 seconds, and each tick of 10 lowers the returned balance.
    QCOMPARE(balances, (QList<qint32>{90, 80, 70, 60, 50}));
    QCOMPARE(spent("Com_stmt_execute"), 2 * 5);
    // Prepares are counted over all five ticks and may not exceed two: the charge and its
    // read-back, each prepared once.
    QVERIFY(spent("Com_stmt_prepare") <= 2);
    // No prepared statement is closed between ticks.
    QCOMPARE(spent("Com_stmt_close"), 0);
    // Apart from the counter readings, the ticks send nothing but their ten executions.
    QCOMPARE(spent("Questions"), 2 * 5);
    QCOMPARE(TestRows::tria(id), 50);
}

void tst_OdbcAccountStore::openFailures_data()
{
    QTest::addColumn<QString>("connectionString");
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("password");

    const QString port = PrivateDb::port();
    const QString wrongPassword = QStringLiteral("not-the-Pa55word");
    // Each failing row gives the expected part of the message and the password that must not
    // appear in it.
    QTest::newRow("login refused")
        << buildConnectionString(QStringLiteral("127.0.0.1"), port, QStringLiteral("root"), wrongPassword)
        << QStringLiteral("127.0.0.1:") + port << wrongPassword;
    QTest::newRow("unknown user")
        << buildConnectionString(QStringLiteral("127.0.0.1"), port, QStringLiteral("nosuchuser"), wrongPassword)
        << QStringLiteral("127.0.0.1:") + port << wrongPassword;
    // Port 1 on loopback: nothing listens, the connection is refused at once.
    QTest::newRow("no server on the port")
        << buildConnectionString(QStringLiteral("127.0.0.1"), QStringLiteral("1"), QStringLiteral("root"), wrongPassword)
        << QStringLiteral("127.0.0.1:1") << wrongPassword;
    QString noDriver = PrivateDb::connectionString();
    // Only the driver's name changes, so the open fails for the missing driver. The empty password
    // skips the leak check for this row.
    noDriver.replace(QStringLiteral("MySQL ODBC 3.51 Driver"), QStringLiteral("No Such ODBC Driver"));
    QTest::newRow("driver not installed") << noDriver << QStringLiteral("No Such ODBC Driver") << QString();
}

void tst_OdbcAccountStore::openFailures()
{
    QFETCH(QString, connectionString);
    QFETCH(QString, where);
    QFETCH(QString, password);

    OdbcAccountStore connection(2);
    QString message;
    try {
        connection.open(parseConnectionString(connectionString));
        QFAIL("open succeeded");
    } catch (const AccountsError &error) {
        message = QString::fromUtf8(error.what());
    }
    // The message must name the host and port, or the driver, that failed, and must never hold the
    // password that was tried.
    QVERIFY2(message.contains(where), qPrintable(message));
    if (!password.isEmpty())
        QVERIFY2(!message.contains(password), qPrintable(message));
    // A failed open leaves the store closed, and a login query then throws instead of running.
    QVERIFY(!connection.isOpen());
    QVERIFY_THROWS_EXCEPTION(AccountsError, connection.runLoginQuery(QStringLiteral("a"), QStringLiteral("b")));
}

void tst_OdbcAccountStore::closeIsQuietAndRepeatable()
{
    OdbcAccountStore never;
    // Closing a store that was never opened does nothing and leaves it closed.
    never.close();
    QVERIFY(!never.isOpen());

    TestRows rows;
    const int id = rows.add(QStringLiteral("closer"), QStringLiteral("pw"), 60);
    OdbcAccountStore connection;
    connection.open(PrivateDb::connectionParts());
    QVERIFY(connection.isOpen());
    QVERIFY(connection.runLoginQuery(QStringLiteral("closer"), QStringLiteral("pw")).has_value());
    QCOMPARE(connection.charge(10, id), 50); // leaves the prepared charge on the connection
    connection.close();
    QVERIFY(!connection.isOpen());
    // A second close on a closed store is harmless.
    connection.close();
    // A charge after close throws, and the balance stays at 50.
    QVERIFY_THROWS_EXCEPTION(AccountsError, connection.charge(10, id));
    QCOMPARE(TestRows::tria(id), 50);

    // Opening again after a close gives a working connection under the same name.
    connection.open(PrivateDb::connectionParts());
    // 50 minus 10 is 40, charged through the reopened connection.
    QCOMPARE(connection.charge(10, id), 40);
    QCOMPARE(TestRows::tria(id), 40);
}

void tst_OdbcAccountStore::passwordWithSpecialCharactersLogsIn_data()
{
    QTest::addColumn<QString>("password");
    // Each password mixes characters that mean something in an ODBC connection string. The test
    // checks that buildConnectionString and parseConnectionString keep them as password text.
    QTest::newRow("ODBC specials") << QStringLiteral("p;w}d{=x}}y!@");
    QTest::newRow("quotes and blanks") << QStringLiteral("it's \"q\" ''x");
    // The text looks like further connection-string keys, and it must stay inside the password
    // value.
    QTest::newRow("a second key") << QStringLiteral("x};SERVER=10.9.9.9;PWD={");
}

// A database user with such a password really gets in, and a near miss does not.
void tst_OdbcAccountStore::passwordWithSpecialCharactersLogsIn()
{
    QFETCH(QString, password);
    const QString user = QStringLiteral("tollvane_tst_pw");
    const auto dropUser = [&] {
        PrivateDb::sql(QStringLiteral("drop user if exists %1@'127.0.0.1'").arg(PrivateDb::literal(user)));
    };
    // The user is dropped first, so a user left by an earlier failed row cannot make create user
    // fail.
    dropUser();
    PrivateDb::sql(QStringLiteral("create user %1@'127.0.0.1' identified by %2")
                       .arg(PrivateDb::literal(user), PrivateDb::literal(password)));
    PrivateDb::sql(QStringLiteral("grant select on Brantquill.xrhstes to %1@'127.0.0.1'").arg(PrivateDb::literal(user)));
    // The destructor drops the user even when a QVERIFY below returns early.
    struct Cleanup {
        std::function<void()> run;
        ~Cleanup() { run(); }
    } cleanup{dropUser};

    OdbcAccountStore connection(2);
    connection.open(parseConnectionString(
            buildConnectionString(QStringLiteral("127.0.0.1"), PrivateDb::port(), user, password)));
    // With only select on xrhstes, the login query runs and finds no such account, which shows the
    // password got in.
    QVERIFY(!connection.runLoginQuery(QStringLiteral("tollvane-nobody"), QStringLiteral("x")).has_value());
    connection.close();

    // The same password with one character added must be refused, and open throws.
    QVERIFY_THROWS_EXCEPTION(AccountsError,
                             connection.open(parseConnectionString(buildConnectionString(
                                     QStringLiteral("127.0.0.1"), PrivateDb::port(), user,
                                     password + QLatin1Char('x')))));
}

QTEST_GUILESS_MAIN(tst_OdbcAccountStore)
#include "tst_odbcaccountstore.moc"
