// logind's announcement of a shutdown as the lock client hears it, on a private bus where this
// test plays logind (and, in one row, someone else who would like to be taken for it).
#include "PrivateBus.h"

#include "platform/process/LogindShutdownWatch.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QTest>

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");

// Builds PrepareForShutdown as logind sends it, with its one bool argument: true as a shutdown
// begins, false when it is called off.
QDBusMessage prepareForShutdown(bool starting)
{
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                     QStringLiteral("org.freedesktop.login1.Manager"),
                                                     QStringLiteral("PrepareForShutdown"));
    signal << starting;
    return signal;
}

} // namespace

class tst_LogindShutdownWatch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void announcement_data();
    void announcement();
    void noBus();

private:
    PrivateBus m_bus;
};

void tst_LogindShutdownWatch::initTestCase()
{
    if (!m_bus.start())
        QSKIP("dbus-daemon is not installed");
}

void tst_LogindShutdownWatch::announcement_data()
{
    QTest::addColumn<bool>("fromLogind");
    QTest::addColumn<bool>("starting");
    QTest::addColumn<int>("fired");
    // fired counts how often the signal under test should reach shutdownStarting. That happens
    // only for true sent by the owner of the logind name.
    QTest::newRow("shutdown starts") << true << true << 1;
    QTest::newRow("shutdown called off") << true << false << 0;
    QTest::newRow("the same signal from another sender") << false << true << 0;
}

void tst_LogindShutdownWatch::announcement()
{
    QFETCH(bool, fromLogind);
    QFETCH(bool, starting);
    QFETCH(int, fired);

    // The data tag with spaces replaced gives each row connection names of its own.
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_');
    QDBusConnection logind = QDBusConnection::connectToBus(m_bus.address(), tag + QStringLiteral("_logind"));
    QDBusConnection other = QDBusConnection::connectToBus(m_bus.address(), tag + QStringLiteral("_other"));
    // The name is owned before the watch starts, so the watch can tell logind's connection apart
    // from other.
    QVERIFY(logind.registerService(kService));
    LogindShutdownWatch watch(QDBusConnection::connectToBus(m_bus.address(), tag + QStringLiteral("_client")));
    QVERIFY(watch.isWatching());
    QSignalSpy spy(&watch, &LogindShutdownWatch::shutdownStarting);

    // The other connection sends the same signal with the same path and interface; only the sender
    // tells the two apart.
    QVERIFY((fromLogind ? logind : other).send(prepareForShutdown(starting)));
    // A signal from logind that must come through, sent after the one under test.
    QVERIFY(logind.send(prepareForShutdown(true)));
    // The trailing signal always counts, so "shutdown called off" expects 1 and "shutdown starts"
    // expects 2. QTRY waits until it has arrived.
    QTRY_COMPARE(spy.count(), fired + 1);
    // The extra 100 ms gives a wrongly accepted signal that arrives late the time to show up in
    // the count.
    QTest::qWait(100);
    QCOMPARE(spy.count(), fired + 1);

    // Releasing the name and dropping all three connections leaves the bus clean for the next row.
    logind.unregisterService(kService);
    for (const QString &name : {QStringLiteral("_logind"), QStringLiteral("_other"), QStringLiteral("_client")})
        QDBusConnection::disconnectFromBus(tag + name);
}

void tst_LogindShutdownWatch::noBus()
{
    // The watch must warn about the unreachable bus; ignoreMessage makes that warning expected,
    // and the test fails if it never comes.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("No system bus")));
    LogindShutdownWatch watch(
            QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("nowhere")));
    QVERIFY(!watch.isWatching());
    QDBusConnection::disconnectFromBus(QStringLiteral("nowhere"));
}

QTEST_GUILESS_MAIN(tst_LogindShutdownWatch)
#include "tst_logindshutdownwatch.moc"
