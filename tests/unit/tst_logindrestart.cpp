// The restart request as logind receives it, on a private bus with a stand-in logind: never the
// system bus, which would really restart this computer.
#include "PrivateBus.h"

#include "platform/process/LogindRestart.h"

#include "lockdown/ProcessUtility.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QMutex>
#include <QTest>
#include <QThread>

#include <memory>

namespace {

// The real logind's service name and object path, claimed here only on the private bus.
const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");

// What the stand-in was asked, readable from the test's thread.
struct Calls
{
    QMutex mutex;
    QStringList seen;

    void add(const QString &call)
    {
        QMutexLocker lock(&mutex);
        seen.append(call);
    }
    QStringList all()
    {
        QMutexLocker lock(&mutex);
        // Returns a copy taken under the lock, so later calls can't change the caller's list.
        return seen;
    }
};

// A logind of today: both methods; refuses when told to.
class CurrentLogind : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    // refuse decides whether RebootWithFlags answers with an error reply.
    CurrentLogind(Calls *calls, bool refuse) : m_calls(calls), m_refuse(refuse) { }

public slots:
    void RebootWithFlags(qulonglong flags)
    {
        // Records the flags as a decimal number, so rows compare plain text such as
        // "RebootWithFlags(0)".
        m_calls->add(QStringLiteral("RebootWithFlags(%1)").arg(flags));
        // The error reply comes from QDBusContext, which a slot can use only while it handles a
        // D-Bus call. The message holds "inhibited", which asksLogind looks for in the
        // ProcessError.
        if (m_refuse)
            sendErrorReply(QStringLiteral("org.freedesktop.login1.BlockedByInhibitor"),
                           QStringLiteral("Operation inhibited by \"backup\""));
    }
    void Reboot(bool interactive)
    {
        m_calls->add(interactive ? QStringLiteral("Reboot(true)")
                                 : QStringLiteral("Reboot(false)"));
    }

private:
    Calls *m_calls;
    bool m_refuse;
};

// A logind from before RebootWithFlags.
class OlderLogind : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    // Without a RebootWithFlags slot, a call by that name finds no method here. The only call
    // recorded is then the Reboot that follows it.
    explicit OlderLogind(Calls *calls) : m_calls(calls) { }

public slots:
    void Reboot(bool interactive)
    {
        m_calls->add(interactive ? QStringLiteral("Reboot(true)")
                                 : QStringLiteral("Reboot(false)"));
    }

private:
    Calls *m_calls;
};

} // namespace

class tst_LogindRestart : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void asksLogind_data();
    void asksLogind();
    void failsWithoutLogind();
    void failsWithoutBus();

private:
    // Serves logind in a thread of its own: the restart call blocks the test's thread.
    void serve(QObject *logind);

    PrivateBus m_bus;
    QString m_address;
    QThread m_thread;
    std::unique_ptr<QObject> m_logind;
    Calls m_calls;
    // Bumped for each test function and data row, so every round gets connection names of its own,
    // logind<N> and client<N>.
    int m_round = 0;
};

void tst_LogindRestart::initTestCase()
{
    // QSKIP in initTestCase skips every test of the class.
    if (!m_bus.start())
        QSKIP("dbus-daemon is not installed");
    m_address = m_bus.address();
    m_thread.start();
}

void tst_LogindRestart::cleanupTestCase()
{
    m_thread.quit();
    // Waiting after quit lets the thread end before the QThread member is destroyed.
    m_thread.wait();
}

void tst_LogindRestart::init()
{
    ++m_round;
    m_calls.seen.clear();
}

void tst_LogindRestart::cleanup()
{
    const QString name = QStringLiteral("logind%1").arg(m_round);
    // Dropping the service connection releases the well-known name, so failsWithoutLogind, which
    // runs next, finds no logind.
    QDBusConnection::disconnectFromBus(name);
    if (m_logind)
        m_logind.release()->deleteLater(); // in its own thread
}

void tst_LogindRestart::serve(QObject *logind)
{
    QDBusConnection service
            = QDBusConnection::connectToBus(m_address, QStringLiteral("logind%1").arg(m_round));
    QVERIFY(service.isConnected());
    // Moved before it is registered, so D-Bus calls to it are delivered in m_thread.
    logind->moveToThread(&m_thread);
    QVERIFY(service.registerObject(kPath, logind, QDBusConnection::ExportAllSlots));
    // Claiming the well-known name lets the client's calls to logind reach this connection.
    QVERIFY(service.registerService(kService));
}

void tst_LogindRestart::asksLogind_data()
{
    QTest::addColumn<QString>("logind");
    QTest::addColumn<bool>("force");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("fails");
    // Forced gives flags 0 and unforced gives flags 1. The older logind gets Reboot with
    // interactive false. A refusal still records its call and must come back as ProcessError.
    QTest::newRow("forced: root ignores inhibitors")
            << "current" << true << QStringList {"RebootWithFlags(0)"} << false;
    QTest::newRow("not forced: root checks inhibitors")
            << "current" << false << QStringList {"RebootWithFlags(1)"} << false;
    QTest::newRow("older logind: Reboot, not interactive")
            << "older" << true << QStringList {"Reboot(false)"} << false;
    QTest::newRow("refused") << "refusing" << true << QStringList {"RebootWithFlags(0)"} << true;
}

void tst_LogindRestart::asksLogind()
{
    QFETCH(QString, logind);
    QFETCH(bool, force);
    QFETCH(QStringList, expected);
    QFETCH(bool, fails);
    // "older" picks OlderLogind. "current" and "refusing" both pick CurrentLogind, which refuses
    // only for "refusing".
    if (logind == QLatin1String("older"))
        m_logind = std::make_unique<OlderLogind>(&m_calls);
    else
        m_logind = std::make_unique<CurrentLogind>(&m_calls, logind == QLatin1String("refusing"));
    serve(m_logind.get());

    // The restarter gets a connection to the private bus in place of the system bus.
    LogindRestart restart(
            QDBusConnection::connectToBus(m_address, QStringLiteral("client%1").arg(m_round)));
    if (fails) {
        try {
            restart.reboot(force);
            // Reached only if reboot returned normally.
            QFAIL("a refused restart did not fail");
        } catch (const ProcessError &error) {
            QVERIFY2(QString::fromUtf8(error.what()).contains(QStringLiteral("inhibited")),
                     error.what());
        }
    } else {
        restart.reboot(force);
    }
    QCOMPARE(m_calls.all(), expected);
    QDBusConnection::disconnectFromBus(QStringLiteral("client%1").arg(m_round));
}

void tst_LogindRestart::failsWithoutLogind()
{
    // No logind is registered now, because the last asksLogind round's cleanup dropped its name.
    // The call has no receiver, so reboot must throw.
    LogindRestart restart(
            QDBusConnection::connectToBus(m_address, QStringLiteral("client%1").arg(m_round)));
    QVERIFY_THROWS_EXCEPTION(ProcessError, restart.reboot(true));
    QDBusConnection::disconnectFromBus(QStringLiteral("client%1").arg(m_round));
}

void tst_LogindRestart::failsWithoutBus()
{
    const QString name = QStringLiteral("nowhere%1").arg(m_round);
    LogindRestart restart(
            QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), name));
    try {
        restart.reboot(true);
        QFAIL("a restart without a bus did not fail");
    } catch (const ProcessError &error) {
        QVERIFY2(QString::fromUtf8(error.what()).contains(QStringLiteral("no system bus")),
                 error.what());
    }
    QDBusConnection::disconnectFromBus(name);
}

QTEST_GUILESS_MAIN(tst_LogindRestart)
#include "tst_logindrestart.moc"
