// Settings an administrator changes while the lock client runs: the file is read again at the
// next login check or return to the lock window, the change counts from the next session on,
// and a running session goes on as it started.
#include "LockWindowFixture.h"
#include "MemoryAccountStore.h"
#include "SessionTimer.h"

#include "settings/Cipher.h"

#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QTest>

namespace {

const QString kAltTabLocked = QStringLiteral("enableAltTab1(false)");

// The administrator's tool, the real program, on the fixture's file.
int settingsTool(const QString &file, const QStringList &arguments, const QByteArray &input = QByteArray())
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedChannels);
    tool.start(QStringLiteral(TOLLVANE_BIN_DIR "/tollvane-settings"),
               QStringList{QStringLiteral("--file"), file} + arguments);
    tool.write(input);
    tool.closeWriteChannel();
    if (!tool.waitForFinished(20000))
        return -1;
    return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
}

// Another program writes the file past the size the client reads at all.
bool growPastTheLimit(const QString &file)
{
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray head = "[Plhktra]\nAltTab=1\n";
    return out.write(head + QByteArray(IniFile::MaxFileSize, '#')) > 0;
}

} // namespace

class tst_SettingsReload : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void nextSessionHonoursTheChange_data();
    void nextSessionHonoursTheChange();
    void administratorPasswordReachesTheNextCheck();
};

void tst_SettingsReload::initTestCase()
{
    QVERIFY2(QFileInfo(QStringLiteral(TOLLVANE_BIN_DIR "/tollvane-settings")).isExecutable(),
             "build tollvane-settings first");
}

void tst_SettingsReload::nextSessionHonoursTheChange_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("altTabNow"); // the tool sets AltTab to this; empty: the file grows
    QTest::addColumn<bool>("duringSession"); // the change comes while a session runs, else before
    QTest::addColumn<bool>("lockedBefore"); // the first session keeps Alt+Tab disabled
    QTest::addColumn<bool>("lockedAfter");  // the session after the change does

    QTest::newRow("set during a session") << QByteArray("[Plhktra]\nAltTab=0\n") << "1" << true << false << true;
    QTest::newRow("cleared during a session") << QByteArray("[Plhktra]\nAltTab=1\n") << "0" << true << true << false;
    QTest::newRow("set while the lock window waits")
            << QByteArray("[Plhktra]\nAltTab=0\n") << "1" << false << false << true;
    QTest::newRow("no file before") << QByteArray() << "1" << true << false << true;
    QTest::newRow("past 1 MiB: every default")
            << QByteArray("[Plhktra]\nAltTab=1\n") << QString() << true << true << false;
}

void tst_SettingsReload::nextSessionHonoursTheChange()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, altTabNow);
    QFETCH(bool, duringSession);
    QFETCH(bool, lockedBefore);
    QFETCH(bool, lockedAfter);

    auto accounts = std::make_shared<MemoryAccounts>();
    const qint32 aa = accounts->addAccount(QStringLiteral("ann"), QStringLiteral("pw"), 3600);
    LockWindowFixture f(ini, MemoryAccountStore::factory(accounts));
    auto *name = child<QLineEdit>(f.window, QStringLiteral("userNameField"));
    auto *password = child<QLineEdit>(f.window, QStringLiteral("passwordField"));
    f.window.load();
    f.window.show();
    const auto change = [&] {
        if (altTabNow.isEmpty())
            QVERIFY(growPastTheLimit(f.settings.path()));
        else
            QCOMPARE(settingsTool(f.settings.path(), {"set", "Plhktra", "AltTab", altTabNow}), 0);
    };
    // A session from the Login button, with the shell calls of its start recorded.
    const auto startSession = [&] {
        f.shellLock.calls.clear();
        name->setText(QStringLiteral("ann"));
        password->setText(QStringLiteral("pw"));
        return f.clickLogin() && shownCountdown() != nullptr;
    };

    if (!duringSession) {
        change();
        QVERIFY(startSession());
        QCOMPARE(f.shellLock.calls.contains(kAltTabLocked), lockedAfter);
        return;
    }
    QVERIFY(startSession());
    QCOMPARE(f.shellLock.calls.contains(kAltTabLocked), lockedBefore);
    QPointer<CountdownWindow> form = shownCountdown();

    f.shellLock.calls.clear();
    change();
    // The running session goes on as it started: counting, its locks untouched.
    QTRY_VERIFY(form && sessionCounting(*form));
    QCOMPARE(accounts->triaOf(aa).toInt(), 3600);
    QVERIFY(f.shellLock.calls.isEmpty());

    form->onExitClicked();
    QTRY_VERIFY(form.isNull());
    QVERIFY(f.window.isVisible());
    QVERIFY(startSession());
    QCOMPARE(f.shellLock.calls.contains(kAltTabLocked), lockedAfter);
    shownCountdown()->onExitClicked();
}

// The start-up values too: a new administrator password counts at the next login check.
void tst_SettingsReload::administratorPasswordReachesTheNextCheck()
{
    const QByteArray ini = "[Prefer]\ncustUserPass=" + encryptText(QStringLiteral("old-pass")).toLatin1() + '\n';
    LockWindowFixture f(ini, MemoryAccountStore::factory(std::make_shared<MemoryAccounts>()));
    f.window.load();
    f.window.show();
    QCOMPARE(f.window.adminSettings().AdminPassword, QStringLiteral("old-pass"));
    QCOMPARE(settingsTool(f.settings.path(), {"set", "Prefer", "custUserPass", "--stdin"}, "new-pass\n"), 0);
    QCOMPARE(f.window.adminSettings().AdminPassword, QStringLiteral("old-pass"));

    child<QLineEdit>(f.window, QStringLiteral("userNameField"))->setText(QStringLiteral("nobody"));
    child<QLineEdit>(f.window, QStringLiteral("passwordField"))->setText(QStringLiteral("x"));
    QVERIFY(f.clickLogin());
    QCOMPARE(f.window.adminSettings().AdminPassword, QStringLiteral("new-pass"));
}

QTEST_MAIN(tst_SettingsReload)
#include "tst_settingsreload.moc"
