// The console's connect dialog: where the server is and who connects are kept; the
// operator's password is kept only when "Remember" is ticked, and then enciphered.
#include "ConnectDialog.h"
#include "ConsoleSettings.h"
#include "TestSettings.h"

#include "settings/Cipher.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QTest>

class tst_ConsoleConnect : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void passwordKeptOnlyWhenAsked_data();
    void passwordKeptOnlyWhenAsked();
};

void tst_ConsoleConnect::passwordKeptOnlyWhenAsked_data()
{
    QTest::addColumn<bool>("remember");
    QTest::newRow("not remembered") << false;
    QTest::newRow("remembered") << true;
}

void tst_ConsoleConnect::passwordKeptOnlyWhenAsked()
{
    QFETCH(bool, remember);
    const QString password = QStringLiteral("desk-secret-42");
    TestSettings settings;
    {
        ConnectDialog dialog(settings.file());
        dialog.findChild<QLineEdit *>(QStringLiteral("server"))->setText(QStringLiteral("db.lab.example"));
        dialog.findChild<QLineEdit *>(QStringLiteral("port"))->setText(QStringLiteral("3307"));
        dialog.findChild<QLineEdit *>(QStringLiteral("password"))->setText(password);
        dialog.findChild<QCheckBox *>(QStringLiteral("remember"))->setChecked(remember);
        dialog.save();
        QCOMPARE(dialog.password(), password);
    }
    const QByteArray stored = settings.content();
    QVERIFY2(!stored.contains(password.toLatin1()), stored.constData());
    QCOMPARE(settings.stored(QStringLiteral("Console"), QStringLiteral("DbUser")), QStringLiteral("tollvane_operator"));
    const QString cipher = settings.stored(QStringLiteral("Console"), QStringLiteral("DbPassword"));
    QCOMPARE(cipher.isEmpty(), !remember);
    if (remember)
        QCOMPARE(decryptText(cipher), password);

    // The next start reads it back, and the dialog comes up with "Remember" as it was left.
    IniFile again(settings.path());
    QCOMPARE(Settings::read(again, ConsoleSettings::DbPassword), remember ? password : QString());
    QCOMPARE(Settings::read(again, ConsoleSettings::ServerName), QStringLiteral("db.lab.example"));
    ConnectDialog next(again);
    QCOMPARE(next.findChild<QCheckBox *>(QStringLiteral("remember"))->isChecked(), remember);
    QCOMPARE(next.findChild<QLineEdit *>(QStringLiteral("password"))->text(), QString());
}

QTEST_MAIN(tst_ConsoleConnect)
#include "tst_consoleconnect.moc"
