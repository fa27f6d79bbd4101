// What the lock window reads at start-up: conversions, deciphering, defaults, and a bad
// value that falls back to the default with a warning instead of stopping start-up.
#include "TestSettings.h"

#include "lockconsole/StartupSettings.h"
#include "settings/Cipher.h"
#include "settings/CodePage.h"

#include <QRegularExpression>
#include <QTest>

namespace {

// Wraps lines in the [Plhktra] section that the start-up values are read from.
QByteArray plhktra(const QByteArray &lines) { return "[Plhktra]\n" + lines; }

} // namespace

class tst_StartupSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Every warning is caught, so a row that expects one must announce it with ignoreMessage
    // before the settings are read.
    void init();
    void idleAndActions_data();
    void idleAndActions();
    void serverAndCredentials_data();
    void serverAndCredentials();
    void closeSessionPrograms_data();
    void closeSessionPrograms();
};

void tst_StartupSettings::init()
{
    // Any warning a row does not announce with ignoreMessage fails it.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
}

void tst_StartupSettings::idleAndActions_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<qint32>("idleTickLimit");
    QTest::addColumn<bool>("closePrograms");
    QTest::addColumn<bool>("restart");
    QTest::addColumn<QStringList>("warnedKeyAndValue"); // empty: no warning expected

    const QStringList noWarning;

    // The default limit is 12, the value TimeToRestat=2 gives under the six-times rule below.
    QTest::newRow("no file") << QByteArray() << 12 << false << false << noWarning;
    QTest::newRow("keys absent") << plhktra("AltTab=1\n") << 12 << false << false << noWarning;
    QTest::newRow("empty TimeToRestat")
            << plhktra("TimeToRestat=\n") << 12 << false << false << noWarning;
    QTest::newRow("TimeToRestat 0")
            << plhktra("TimeToRestat=0\n") << 0 << false << false << noWarning;
    // IdleTickLimit is six times TimeToRestat: 3 gives 18, 0 gives 0 and -1 gives -6, so negatives
    // are kept.
    QTest::newRow("TimeToRestat 3")
            << plhktra("TimeToRestat=3\n") << 18 << false << false << noWarning;
    // Fractions round half to even: 2.5 becomes 2 (12 ticks) and 3.5 becomes 4 (24 ticks).
    QTest::newRow("TimeToRestat 2.5 converts to 2")
            << plhktra("TimeToRestat=2.5\n") << 12 << false << false << noWarning;
    QTest::newRow("TimeToRestat 3.5 converts to 4")
            << plhktra("TimeToRestat=3.5\n") << 24 << false << false << noWarning;
    QTest::newRow("TimeToRestat -1")
            << plhktra("TimeToRestat=-1\n") << -6 << false << false << noWarning;
    // The value times 60 must fit in qint32: 35791394 × 60 = 2147483640 fits, giving 214748364
    // ticks, while 35791395 × 60 = 2147483700 does not.
    QTest::newRow("TimeToRestat largest that fits")
            << plhktra("TimeToRestat=35791394\n") << 214748364 << false << false << noWarning;
    QTest::newRow("TimeToRestat letters") << plhktra("TimeToRestat=abc\n") << 12 << false << false
                                          << QStringList {"TimeToRestat", "abc"};
    // Overflow is handled like unreadable text: a warning naming the key and value, then the
    // default 12.
    QTest::newRow("TimeToRestat times 60 overflows")
            << plhktra("TimeToRestat=35791395\n") << 12 << false << false
            << QStringList {"TimeToRestat", "35791395"};
    // Section names match in any case; TimeToRestat=1 gives 6 ticks.
    QTest::newRow("section in lower case")
            << QByteArray("[plhktra]\nTimeToRestat=1\nCloseAllPrograms=1\n") << 6 << true << false
            << noWarning;
    QTest::newRow("section in upper case")
            << QByteArray("[PLHKTRA]\nTimeToRestat=1\nRestartComputer=1\n") << 6 << false << true
            << noWarning;
    // true, TRUE, 1 and -1 all count as true; 0, false and False count as false.
    QTest::newRow("true and 1") << plhktra("CloseAllPrograms=true\nRestartComputer=1\n") << 12
                                << true << true << noWarning;
    QTest::newRow("TRUE and -1") << plhktra("CloseAllPrograms=TRUE\nRestartComputer=-1\n") << 12
                                 << true << true << noWarning;
    QTest::newRow("0 and false") << plhktra("CloseAllPrograms=0\nRestartComputer=false\n") << 12
                                 << false << false << noWarning;
    QTest::newRow("only restart") << plhktra("CloseAllPrograms=False\nRestartComputer=1\n") << 12
                                  << false << true << noWarning;
    // A bad truth value falls back to false for that key only; the other key is still read.
    QTest::newRow("CloseAllPrograms maybe")
            << plhktra("CloseAllPrograms=maybe\nRestartComputer=1\n") << 12 << false << true
            << QStringList {"CloseAllPrograms", "maybe"};
    QTest::newRow("RestartComputer maybe")
            << plhktra("CloseAllPrograms=1\nRestartComputer=maybe\n") << 12 << true << false
            << QStringList {"RestartComputer", "maybe"};
}

void tst_StartupSettings::idleAndActions()
{
    QFETCH(QByteArray, content);
    QFETCH(qint32, idleTickLimit);
    QFETCH(bool, closePrograms);
    QFETCH(bool, restart);
    QFETCH(QStringList, warnedKeyAndValue);

    if (!warnedKeyAndValue.isEmpty()) {
        // Two lookaheads require the key and the value as whole words anywhere in the message, in
        // either order.
        const QString pattern = QStringLiteral("(?=.*\\b%1\\b)(?=.*\\b%2\\b)")
                                        .arg(warnedKeyAndValue.at(0), warnedKeyAndValue.at(1));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(pattern));
    }

    const TestSettings settings(content);
    const StartupSettings s = readStartupSettings(settings.file());
    QCOMPARE(s.IdleTickLimit, idleTickLimit);
    QCOMPARE(s.CloseProgramsOnIdle, closePrograms);
    QCOMPARE(s.RestartOnIdle, restart);
}

void tst_StartupSettings::serverAndCredentials_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("expected"); // port, server, admin name, admin password, picture

    // Enciphers with the same key the reader uses; the result is hex text, which a later row
    // lowers to check case-insensitive reading.
    const auto enc
            = [](const QString &plain) { return encryptText(plain, cipherKey()).toLatin1(); };
    // Greek text checks that non-ASCII survives both the cipher and the code-page encoding.
    const QString greekName = QStringLiteral("Διαχειριστής");
    const QString greekPicture = QStringLiteral("/srv/εικόνα.jpg");

    QTest::newRow("absent: defaults")
            << QByteArray() << QStringList {"3306", "127.0.0.1", "", "", ""};
    // An empty value, or one holding only a space, counts as absent and gives the default.
    QTest::newRow("empty values: defaults")
            << QByteArray("[Plhktra]\nServerPort=\nServerName= \n[Prefer]\nCustUserName=\n")
            << QStringList {"3306", "127.0.0.1", "", "", ""};
    // Port, server, admin name and password are enciphered; the picture path is only code-page
    // encoded.
    QTest::newRow("enciphered values deciphered, picture plain")
            << QByteArray("[Plhktra]\nServerPort=" + enc("3307") + "\nServerName="
                          + enc("db.example") + "\n[Prefer]\nCustUserName=" + enc(greekName)
                          + "\ncustUserPass=" + enc("s3cret pass")
                          + "\nUesheikonas=" + CodePage::encode(greekPicture) + "\n")
            << QStringList {"3307", "db.example", greekName, "s3cret pass", greekPicture};
    // Hex digits, section names and keys are read in any case; ServerName is absent here and keeps
    // its default.
    QTest::newRow("lower-case hex, keys in other case")
            << QByteArray("[PLHKTRA]\nserverport=" + enc("3308").toLower()
                          + "\n[prefer]\nCUSTUSERPASS=" + enc("pw").toLower() + "\n")
            << QStringList {"3308", "127.0.0.1", "", "pw", ""};
}

void tst_StartupSettings::serverAndCredentials()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, expected);

    const TestSettings settings(content);
    const StartupSettings s = readStartupSettings(settings.file());
    QCOMPARE((QStringList {s.DatabasePort, s.DatabaseServer, s.AdminUserName, s.AdminPassword,
                           s.ImagePath}),
             expected);
}

void tst_StartupSettings::closeSessionPrograms_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<bool>("warned");

    // CloseSessionPrograms is on unless a truth value says otherwise: absent and empty both mean
    // on.
    QTest::newRow("absent: on") << QByteArray() << true << false;
    QTest::newRow("empty: on") << plhktra("CloseSessionPrograms=\n") << true << false;
    QTest::newRow("1") << plhktra("CloseSessionPrograms=1\n") << true << false;
    QTest::newRow("0") << plhktra("CloseSessionPrograms=0\n") << false << false;
    QTest::newRow("False, key in other case") << plhktra("closesessionprograms=False\n") << false << false;
    // off is not among the accepted truth values, so it warns and keeps the default on.
    QTest::newRow("off: not a truth value, on") << plhktra("CloseSessionPrograms=off\n") << true << true;
}

void tst_StartupSettings::closeSessionPrograms()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, closes);
    QFETCH(bool, warned);

    // The warning quotes the key and its raw value, as in CloseSessionPrograms="off".
    if (warned)
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("CloseSessionPrograms=\"off\"")));
    const TestSettings settings(content);
    QCOMPARE(readStartupSettings(settings.file()).CloseSessionPrograms, closes);
}

QTEST_GUILESS_MAIN(tst_StartupSettings)
#include "tst_startupsettings.moc"
