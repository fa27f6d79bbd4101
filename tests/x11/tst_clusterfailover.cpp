// The real lock client against the private Galera cluster through its proxy: the node that
// holds the session's connection is killed; the next tick fails and the lock window comes
// back; a new login through the proxy succeeds at once with the balance of the last completed
// tick; the killed node joins again and catches up. Starts the cluster (scripts/cluster) when
// it is not running, and stops it again afterwards.
#include "ProgramCopy.h"
#include "OwnDisplay.h"
#include "ClientWindows.h"
#include "TrySeen.h"

#include "settings/IniFile.h"
#include "settings/SettingsKeys.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

namespace {

using ClientWindows::geometryOf;
using ClientWindows::windowsOf;

QString proxyPort()
{
    return qEnvironmentVariable("TOLLVANE_CLUSTER_PORT", QStringLiteral("24400"));
}

// Runs scripts/cluster; throws with its own message when it fails, unless allowed to.
QString cluster(const QStringList &arguments, bool mayFail = false)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TOLLVANE_CLUSTER_PORT"), proxyPort());
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(TOLLVANE_SOURCE_DIR "/scripts/cluster"), arguments);
    const bool done = process.waitForFinished(400000);
    const QString out = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    if (!mayFail && (!done || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)) {
        throw std::runtime_error(QStringLiteral("scripts/cluster %1 failed: %2 %3")
                                     .arg(arguments.join(QLatin1Char(' ')), out,
                                          QString::fromUtf8(process.readAllStandardError()))
                                     .toStdString());
    }
    return out;
}

QString onNode(int node, const QString &statement, bool mayFail = false)
{
    return cluster({QStringLiteral("sql"), QString::number(node), statement}, mayFail);
}

const QString kUser = QStringLiteral("failover_user");
const QString kPassword = QStringLiteral("failover pass");

int balanceOn(int node)
{
    bool ok = false;
    const int tria = onNode(node, QStringLiteral("select tria from xrhstes where ena = 'failover_user'")).toInt(&ok);
    return ok ? tria : -1;
}

// The running node whose processlist holds the client's session (the only other root
// connection in Brantquill), or 0.
int sessionNode()
{
    for (int node = 1; node <= 3; ++node) {
        const QString count = onNode(node, QStringLiteral("select count(*) from information_schema.processlist "
                                                          "where user = 'root' and db = 'Brantquill' "
                                                          "and id <> connection_id()"),
                                     true);
        if (count == QLatin1String("1"))
            return node;
    }
    return 0;
}

bool countdownShown()
{
    const QStringList visible = windowsOf(QStringLiteral("tollvane"), true);
    return visible.size() == 1 && geometryOf(visible.first()).width < 1000;
}

} // namespace

class tst_ClusterFailover : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void sessionOutlivesItsNode();

private:
    QTemporaryDir m_folder;
    QProcess m_client;
    QByteArray m_log; // the client's standard output and error
    QString m_lockId;
    bool m_startedCluster = false;
};

void tst_ClusterFailover::initTestCase()
{
    TOLLVANE_REQUIRE_OWN_DISPLAY();
    const QString copied = ProgramCopy::into(m_folder.path(), QStringLiteral("tollvane"));
    QVERIFY2(copied.isEmpty(), qPrintable(copied));

    try {
        m_startedCluster = QProcess::execute(QStringLiteral(TOLLVANE_SOURCE_DIR "/scripts/cluster"), {QStringLiteral("status")}) != 0;
        cluster({QStringLiteral("start")});
        cluster({QStringLiteral("sql"), QStringLiteral("proxy"),
                 QStringLiteral("DELETE FROM xrhstes WHERE ena = 'failover_user'; "
                                "INSERT INTO xrhstes (ena, dyo, tria) VALUES ('failover_user', 'failover pass', 3600)")});
    } catch (const std::exception &error) {
        QFAIL(error.what());
    }

    IniFile settings(m_folder.filePath(QStringLiteral("tollvane.ini")));
    QVERIFY(Settings::write(settings, Settings::ServerName, QStringLiteral("127.0.0.1")));
    QVERIFY(Settings::write(settings, Settings::ServerPort, proxyPort()));
    m_client.setProcessChannelMode(QProcess::MergedChannels);
    m_client.start(m_folder.filePath(QStringLiteral("tollvane")), {});
    QVERIFY(m_client.waitForStarted());
    TRY_VERIFY_CLOCK(!(m_lockId = ClientWindows::lockWindowId()).isEmpty(), 10000);
}

void tst_ClusterFailover::cleanupTestCase()
{
    if (m_client.state() != QProcess::NotRunning) {
        m_client.terminate();
        if (!m_client.waitForFinished(5000))
            m_client.kill();
    }
    cluster({QStringLiteral("sql"), QStringLiteral("proxy"), QStringLiteral("DELETE FROM xrhstes WHERE ena = 'failover_user'")},
            true);
    if (m_startedCluster)
        cluster({QStringLiteral("stop")}, true);
}

void tst_ClusterFailover::sessionOutlivesItsNode()
{
    try {
        QVERIFY(ClientWindows::typeLogin(kUser, kPassword));
        TRY_VERIFY_CLOCK(countdownShown(), 10000);
        const int node = sessionNode();
        QVERIFY2(node != 0, "no node holds the session's connection");
        const int other = node % 3 + 1;

        // Right after a tick has landed the next one is ten seconds away.
        TRY_SEEN_WITH_TIMEOUT(balanceOn(other) == 3590, 15000);
        const int charged = balanceOn(other);
        cluster({QStringLiteral("kill-node"), QString::number(node)});

        // The next tick fails: the session ends through the lost connection.
        QTRY_VERIFY_WITH_TIMEOUT(geometryOf(m_lockId).viewable, 15000);
        // The log gives the last balance the server confirmed: the failed charge never landed.
        const QByteArray ended = QStringLiteral("ended at %1 seconds left").arg(charged).toUtf8();
        QTRY_VERIFY_WITH_TIMEOUT((m_log += m_client.readAll()).contains(ended), 2000);
        QVERIFY(!countdownShown());

        // A new login through the proxy reaches a live node at once. The focus is still on
        // Login, pressed last: back over the password to the user name, as a person would.
        QElapsedTimer clock;
        clock.start();
        QVERIFY(ToolRun::xdotool({QStringLiteral("key"), QStringLiteral("shift+Tab"), QStringLiteral("shift+Tab")}));
        QVERIFY(ClientWindows::typeLogin(kUser, kPassword));
        TRY_VERIFY2_CLOCK(countdownShown(), (m_log += m_client.readAll()).constData(), 10000);
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        const int newNode = sessionNode();
        QVERIFY(newNode != 0 && newNode != node);
        // Nothing lost and nothing charged twice: the failed tick's 10 seconds never reached
        // the table, and the new session counts on from the last completed tick.
        QCOMPARE(balanceOn(other), charged);
        TRY_SEEN_WITH_TIMEOUT(balanceOn(newNode) == charged - 10, 15000);

        // The killed node joins again and catches up with the writes it missed.
        // Joining takes a state transfer, which a busy machine may stretch well past a tick.
        cluster({QStringLiteral("start")});
        TRY_SEEN_WITH_TIMEOUT(balanceOn(node) == balanceOn(newNode) && balanceOn(node) <= charged - 10, 60000);
    } catch (const std::exception &error) {
        QFAIL(error.what());
    }
}

QTEST_MAIN(tst_ClusterFailover)
#include "tst_clusterfailover.moc"
