// The real client while its database server hangs (SIGSTOP): a login and a tick each wait
// for the connector's time-out, and meanwhile the windows keep answering the window system.
#include "ProgramCopy.h"
#include "OwnDisplay.h"
#include "TrySeen.h"
#include "PrivateDb.h"
#include "ToolRun.h"

#include "settings/IniFile.h"
#include "settings/SettingsKeys.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include "X11TestClient.h"

namespace {

using ToolRun::xdotool;

// The client's visible windows of class tollvane that the window manager handles: the lock
// window (full screen) or the countdown (small).
Window visibleClientWindow(bool fullScreen)
{
    const QStringList ids = ToolRun::output(QStringLiteral("xdotool"),
                                            {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                             QStringLiteral("--class"), QStringLiteral("tollvane")})
                                .split(u'\n', Qt::SkipEmptyParts);
    for (const QString &id : ids) {
        const QString info = ToolRun::output(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
        if (info.contains(QLatin1String("Override Redirect State: yes")))
            continue; // the cover put up before the lock window, not the client's window
        const int width = QRegularExpression(QStringLiteral("Width:\\s+(\\d+)")).match(info).captured(1).toInt();
        if ((width >= 1000) == fullScreen)
            return Window(id.toULongLong());
    }
    return 0;
}

class FrozenServer
{
public:
    explicit FrozenServer(qint64 pid) : m_pid(pid) { ::kill(pid_t(m_pid), SIGSTOP); }
    ~FrozenServer() { ::kill(pid_t(m_pid), SIGCONT); }
    FrozenServer(const FrozenServer &) = delete;
    FrozenServer &operator=(const FrozenServer &) = delete;

private:
    qint64 m_pid;
};

constexpr int kTimeoutMs = 5000; // the connector's time-out the client sets

} // namespace

class tst_FrozenServer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void loginWaitsWithoutLeavingTheScreen();
    void tickWaitsWithoutFreezingTheCountdown();

private:
    bool logSays(const QString &text);
    void typeLogin();

    QTemporaryDir m_folder;
    QProcess m_client;
    QByteArray m_log;
    X11TestClient m_x;
    qint64 m_serverPid = 0;
};

void tst_FrozenServer::initTestCase()
{
    TOLLVANE_REQUIRE_OWN_DISPLAY();
    m_serverPid = PrivateDb::serverPid();
    QVERIFY(m_serverPid > 0);
    const QString copied = ProgramCopy::into(m_folder.path(), QStringLiteral("tollvane"));
    QVERIFY2(copied.isEmpty(), qPrintable(copied));
    PrivateDb::sql(QStringLiteral("DELETE FROM xrhstes WHERE ena = 'frozen_user'"));
    PrivateDb::sql(QStringLiteral("INSERT INTO xrhstes (ena, dyo, tria) VALUES ('frozen_user', 'pw', 3600)"));
    IniFile settings(m_folder.filePath(QStringLiteral("tollvane.ini")));
    QVERIFY(Settings::write(settings, Settings::ServerName, QStringLiteral("127.0.0.1")));
    QVERIFY(Settings::write(settings, Settings::ServerPort, PrivateDb::port()));
}

void tst_FrozenServer::init()
{
    m_log.clear();
    m_client.setProcessChannelMode(QProcess::MergedChannels);
    m_client.start(m_folder.filePath(QStringLiteral("tollvane")), {});
    QVERIFY(m_client.waitForStarted());
    TRY_VERIFY_CLOCK(visibleClientWindow(true) != 0, 10000);
}

void tst_FrozenServer::cleanup()
{
    if (m_client.state() != QProcess::NotRunning) {
        m_client.terminate();
        if (!m_client.waitForFinished(5000))
            m_client.kill();
    }
}

void tst_FrozenServer::cleanupTestCase()
{
    if (m_serverPid > 0)
        ::kill(pid_t(m_serverPid), SIGCONT);
    PrivateDb::sql(QStringLiteral("DELETE FROM xrhstes WHERE ena = 'frozen_user'"));
}

bool tst_FrozenServer::logSays(const QString &text)
{
    m_log += m_client.readAll();
    return QString::fromUtf8(m_log).contains(text);
}

// Name, Enter, password, Enter: the Login button has the focus then.
void tst_FrozenServer::typeLogin()
{
    QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("frozen_user")}));
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
    QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("pw")}));
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
}

void tst_FrozenServer::loginWaitsWithoutLeavingTheScreen()
{
    const Window lock = visibleClientWindow(true);
    typeLogin();

    QElapsedTimer clock;
    {
        FrozenServer frozen(m_serverPid);
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("space")})); // Login
        clock.start();
        QTest::qWait(300);

        // Another program maps a window over the lock while the check waits.
        const Window intruder = m_x.createWindow("Intruder", "intruder", true, 0, 0, 800, 600);
        XMapRaised(m_x.display(), intruder);
        XSync(m_x.display(), False);
        QTRY_VERIFY_WITH_TIMEOUT(m_x.isAbove(lock, intruder), 1000);
        // ... and unmaps the lock window.
        XUnmapWindow(m_x.display(), lock);
        XSync(m_x.display(), False);
        QTRY_VERIFY_WITH_TIMEOUT(m_x.isViewable(lock), 1000);
        QVERIFY(clock.elapsed() < kTimeoutMs); // all of it while the server held the check
        m_x.destroy(intruder);

        // After the time-out the check fails as any failure does, and the screen stays locked.
        QTRY_VERIFY_WITH_TIMEOUT(logSays(QStringLiteral("Account check failed")), kTimeoutMs * 3 + 2000);
    }
    QVERIFY(m_x.isViewable(lock));
    QVERIFY(visibleClientWindow(false) == 0);
}

void tst_FrozenServer::tickWaitsWithoutFreezingTheCountdown()
{
    const Window lock = visibleClientWindow(true);
    typeLogin();
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("space")}));
    Window countdown = 0;
    TRY_VERIFY_CLOCK((countdown = visibleClientWindow(false)) != 0, 10000);
    QElapsedTimer session;
    session.start();
    FrozenServer frozen(m_serverPid);

    // The first tick comes 10 s after the start and waits for the frozen server.
    QTest::qWait(10500 - int(session.elapsed()));
    QVERIFY(!logSays(QStringLiteral("Session of account")));
    QVERIFY(xdotool({QStringLiteral("windowminimize"), QString::number(countdown)}));
    // The countdown stays in sight: the client puts it back while the tick still waits (a
    // client that waited on the server would leave it minimised for the whole wait).
    QTest::qWait(1000);
    QVERIFY(m_x.isViewable(countdown));
    QVERIFY(!logSays(QStringLiteral("Session of account")));

    // After the time-out the tick fails as a lost connection: the lock window is back.
    QTRY_VERIFY_WITH_TIMEOUT(logSays(QStringLiteral("Session of account")), kTimeoutMs * 3 + 2000);
    QTRY_VERIFY_WITH_TIMEOUT(m_x.isViewable(lock), 2000);
}

QTEST_MAIN(tst_FrozenServer)
#include "tst_frozenserver.moc"
