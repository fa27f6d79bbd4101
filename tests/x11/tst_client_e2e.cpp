// The real lock client under Xvfb with openbox: it covers the screen, stays on top, refuses a
// second instance, and a keyboard-only login hands over to the countdown window.
#include "ProgramCopy.h"
#include "OwnDisplay.h"
#include "TrySeen.h"
#include "ClientWindows.h"
#include "PrivateDb.h"
#include "RandrOutput.h"
#include "ToolRun.h"

#include "settings/IniFile.h"
#include "settings/SettingsKeys.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

using ClientWindows::Geometry;
using ClientWindows::geometryOf;
using ClientWindows::lockWindowId;
using ClientWindows::windowsOf;
using ToolRun::xdotool;

// Gives a helper program's output as ToolRun::output returns it; both parsers below read it with a
// regular expression.
QString run(const QString &program, const QStringList &arguments)
{
    return ToolRun::output(program, arguments);
}

// Bottom-to-top order of the managed windows, as decimal ids.
QStringList stackingOrder()
{
    // xprop prints the stacking list as hex ids such as 0x1a00003; each becomes decimal
    // (27262979), the form the tests compare with m_lockId. With no match the list is empty, and
    // indexOf gives -1 for every id.
    const QString line = run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")});
    QStringList ids;
    static const QRegularExpression hex(QStringLiteral("0x[0-9a-fA-F]+"));
    for (auto it = hex.globalMatch(line); it.hasNext();)
        ids << QString::number(it.next().captured(0).toULongLong(nullptr, 16));
    return ids;
}

QSize rootSize()
{
    // xwininfo -root reports lines such as "Width: 640" and "Height: 480"; with no match the size
    // is invalid, which coversTheScreen checks before comparing.
    static const QRegularExpression size(QStringLiteral("Width: (\\d+)\\s+Height: (\\d+)"));
    const auto match = size.match(run(QStringLiteral("xwininfo"), {QStringLiteral("-root")}));
    return match.hasMatch() ? QSize(match.captured(1).toInt(), match.captured(2).toInt()) : QSize();
}

} // namespace

// Qt Test runs these slots in the order declared, and all share the one client started in
// initTestCase. keyboardLoginOpensTheCountdown leaves the lock window unmapped and
// startsWithNoMonitorOn restarts the client, so both run after the checks on a fresh lock window.
class tst_ClientE2E : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void coversTheScreen();
    void staysAboveAWindowThatRaisesItself();
    void secondInstanceEndsAtOnce();
    void keyboardLoginOpensTheCountdown();
    void startsWithNoMonitorOn();

private:
    QTemporaryDir m_folder;
    QProcess m_client;
    // Id of the lock window. startsWithNoMonitorOn replaces it, because a restarted client has a
    // new window.
    QString m_lockId;
};

void tst_ClientE2E::initTestCase()
{
    TOLLVANE_REQUIRE_OWN_DISPLAY();
    const QString copied = ProgramCopy::into(m_folder.path(), QStringLiteral("tollvane"));
    QVERIFY2(copied.isEmpty(), qPrintable(copied));

    // Deleted first, so a row left by a run that ended early cannot collide with the INSERT;
    // cleanupTestCase deletes it again.
    PrivateDb::sql(QStringLiteral("DELETE FROM xrhstes WHERE ena = 'e2e_user'"));
    PrivateDb::sql(QStringLiteral("INSERT INTO xrhstes (ena, dyo, tria) VALUES ('e2e_user', 'e2e pass', 3600)"));
    IniFile settings(m_folder.filePath(QStringLiteral("tollvane.ini")));
    QVERIFY(Settings::write(settings, Settings::ServerName, QStringLiteral("127.0.0.1")));
    QVERIFY(Settings::write(settings, Settings::ServerPort, PrivateDb::port()));

    m_client.setProcessChannelMode(QProcess::ForwardedChannels);
    m_client.start(m_folder.filePath(QStringLiteral("tollvane")), {});
    QVERIFY(m_client.waitForStarted());
    // The assignment inside the condition keeps the id from the last poll, for up to 10 s.
    TRY_VERIFY_CLOCK(!(m_lockId = lockWindowId()).isEmpty(), 10000);
}

void tst_ClientE2E::cleanupTestCase()
{
    // The client may already have ended. Otherwise it gets SIGTERM first and SIGKILL only after 5
    // s.
    if (m_client.state() != QProcess::NotRunning) {
        m_client.terminate();
        if (!m_client.waitForFinished(5000))
            m_client.kill();
    }
    PrivateDb::sql(QStringLiteral("DELETE FROM xrhstes WHERE ena = 'e2e_user'"));
}

void tst_ClientE2E::coversTheScreen()
{
    const QSize root = rootSize();
    QVERIFY(root.isValid());
    const Geometry g = geometryOf(m_lockId);
    QVERIFY(g.viewable);
    QCOMPARE(g.x, 0);
    QCOMPARE(g.y, 0);
    QCOMPARE(g.width, root.width());
    QCOMPARE(g.height, root.height());

    // Kept as an artefact of the run, beside the test binaries.
    const QString shot = QStringLiteral(TOLLVANE_BIN_DIR "/../tests/lock-window.png");
    // QProcess::execute returns maim's exit code, or a negative value when maim cannot be started;
    // both fail the comparison.
    QCOMPARE(QProcess::execute(QStringLiteral("maim"), {shot}), 0);
    QVERIFY(QFile::exists(shot));
}

void tst_ClientE2E::staysAboveAWindowThatRaisesItself()
{
    QProcess intruder;
    intruder.start(QStringLiteral("xmessage"), {QStringLiteral("-name"), QStringLiteral("intruder"),
                                               QStringLiteral("-geometry"), QStringLiteral("+200+200"),
                                               QStringLiteral("on top?")});
    QVERIFY(intruder.waitForStarted());
    QString intruderId;
    TRY_VERIFY_CLOCK(!(intruderId = windowsOf(QStringLiteral("intruder"), true, true).value(0)).isEmpty(), 5000);
    xdotool({QStringLiteral("windowraise"), intruderId});
    xdotool({QStringLiteral("windowactivate"), intruderId});

    // The lock window ends above it in the window manager's stacking order.
    QTRY_VERIFY_WITH_TIMEOUT(stackingOrder().indexOf(m_lockId) > stackingOrder().indexOf(intruderId)
                                 && stackingOrder().contains(intruderId), 5000);
    // The contains check in the wait above keeps a missing intruder, whose index is -1, from
    // passing at once. This pause makes sure the lock window stays above it, not just reaches the
    // top once.
    QTest::qWait(500);
    QVERIFY(stackingOrder().indexOf(m_lockId) > stackingOrder().indexOf(intruderId));
    intruder.kill();
    intruder.waitForFinished();
}

void tst_ClientE2E::secondInstanceEndsAtOnce()
{
    QProcess second;
    QElapsedTimer clock;
    clock.start();
    second.start(m_folder.filePath(QStringLiteral("tollvane")), {});
    QVERIFY(second.waitForFinished(5000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(second.readAllStandardOutput(), QByteArray());
    // The refusal is logged with the holder's pid.
    const QString log = QString::fromLocal8Bit(second.readAllStandardError());
    // m_client.processId() is the instance from initTestCase, the one holding the lock.
    QVERIFY2(log.contains(QStringLiteral("(pid %1)").arg(m_client.processId())), qPrintable(log));
    // The first one is untouched.
    QCOMPARE(m_client.state(), QProcess::Running);
    QVERIFY(geometryOf(m_lockId).viewable);
}

void tst_ClientE2E::keyboardLoginOpensTheCountdown()
{
    TRY_VERIFY_CLOCK(ClientWindows::lockWindowHasFocus(), 5000);
    QVERIFY(ClientWindows::typeLogin(QStringLiteral("e2e_user"), QStringLiteral("e2e pass")));

    // A login unmaps the lock window. Exactly one viewable window named tollvane must then remain,
    // the countdown, and its fixed size is checked.
    QTRY_VERIFY_WITH_TIMEOUT(!geometryOf(m_lockId).viewable, 10000);
    QStringList visible;
    TRY_VERIFY_CLOCK((visible = windowsOf(QStringLiteral("tollvane"), true)).size() == 1, 5000);
    const Geometry countdown = geometryOf(visible.first());
    QCOMPARE(countdown.width, 229);
    QCOMPARE(countdown.height, 57);
}

// A computer whose monitor is off, or not yet found, as the lock starts: the lock window stands
// anyway and covers the monitor once it comes on.
void tst_ClientE2E::startsWithNoMonitorOn()
{
    const Randr::Output output = Randr::Output::current();
    if (output.name.isEmpty() || output.mode.isEmpty())
        QSKIP("no active RandR output to switch off");
    m_client.terminate();
    QVERIFY(m_client.waitForFinished(10000));
    // Switches the output back on even when a check below fails, so the display regains its full
    // screen.
    const auto restore = qScopeGuard([&output] { output.switchOn(); });
    const QSize full = rootSize();
    // With a 640 by 480 root, the lock client is expected to start 440 pixels wide while the
    // output is off, and to grow back to 640 once the output returns.
    output.switchOff(full.width() - 200, full.height() - 100);
    QTRY_VERIFY(Randr::Output::current().mode.isEmpty());

    m_client.start(m_folder.filePath(QStringLiteral("tollvane")), {});
    QVERIFY(m_client.waitForStarted());
    TRY_VERIFY2_CLOCK(!ClientWindows::lockWindowId().isEmpty(), qPrintable(ClientWindows::describeWindows()), 10000);
    m_lockId = lockWindowId();
    QCOMPARE(geometryOf(m_lockId).width, full.width() - 200);

    // Until now the lock window stands at the reduced width. After this call it must follow the
    // output to full size within 5 s, stay viewable and take back the focus.
    output.switchOn();
    QTRY_VERIFY_WITH_TIMEOUT(geometryOf(m_lockId).width == full.width() && geometryOf(m_lockId).height == full.height(),
                             5000);
    QVERIFY(geometryOf(m_lockId).viewable);
    TRY_VERIFY_CLOCK(ClientWindows::lockWindowHasFocus(), 5000);
}

QTEST_MAIN(tst_ClientE2E)
#include "tst_client_e2e.moc"
