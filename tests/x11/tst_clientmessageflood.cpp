// A program of the session floods the countdown window with client messages, 20,000 a
// second for 40 s, as a patron could: the real lock client under Xvfb + openbox still charges
// every 10 s that elapsed. Takes about a minute.
#include "FolderClient.h"
#include "TrySeen.h"
#include "OwnDisplay.h"
#include "PrivateDb.h"
#include "ToolRun.h"


#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <atomic>
#include <thread>

#include "X11TestClient.h"

using PrivateDb::TestRows;

namespace {

constexpr int kPerSecond = 20000;
constexpr int kFloodMs = 40000;

// Sends client messages of a type no toolkit knows to the window from a connection of its
// own, kPerSecond a second, until told to stop. Returns how many went out.
quint64 flood(Window target, const std::atomic<bool> &stop)
{
    X11TestClient x;
    if (x.display() == nullptr)
        return 0;
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = x.atom("_TOLLVANE_TEST_FLOOD");
    event.xclient.format = 32;
    quint64 sent = 0;
    QElapsedTimer clock;
    clock.start();
    while (!stop.load()) {
        // In steps of a millisecond: 20 messages each.
        const quint64 due = quint64(clock.elapsed()) * kPerSecond / 1000;
        for (; sent < due; ++sent) {
            event.xclient.data.l[0] = long(sent);
            XSendEvent(x.display(), target, False, NoEventMask, &event);
        }
        XFlush(x.display());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    XSync(x.display(), False);
    return sent;
}

} // namespace

class tst_ClientMessageFlood : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void chargedThroughTheFlood();
};

void tst_ClientMessageFlood::chargedThroughTheFlood()
{
    TOLLVANE_REQUIRE_OWN_DISPLAY();

    TestRows rows;
    const QString name = QStringLiteral("flood-user");
    const QString password = QStringLiteral("flood-secret");
    const int id = rows.add(name, password, 3600);

    FolderClient runner;
    QProcess &client = runner.process;
    client.setProcessChannelMode(QProcess::MergedChannels);
    const QString problem = runner.start();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    // Typed once the lock window has the input focus.
    TRY_VERIFY_CLOCK(ClientWindowsSeen::haveFocus(), 10000);
    QVERIFY(ClientWindowsSeen::typeLogin(name, password));
    QVERIFY(ToolRun::xdotool({QStringLiteral("key"), QStringLiteral("space")}));

    Window countdown = 0;
    TRY_VERIFY_CLOCK((countdown = Window(ClientWindowsSeen::countdown())) != 0, 10000);
    QElapsedTimer session;
    session.start();

    std::atomic<bool> stop {false};
    quint64 sent = 0;
    std::thread sender([&] { sent = flood(countdown, stop); });
    QTest::qWait(kFloodMs);
    stop = true;
    sender.join();
    QCOMPARE(client.state(), QProcess::Running);
    // Read in the middle of a tick, far from a charge under way: the session started a
    // moment before its window was seen.
    QTest::qWait(int((15000 - session.elapsed() % 10000) % 10000));
    const qint64 elapsed = session.elapsed();
    const int charged = 3600 - TestRows::tria(id);

    qInfo("%llu client messages in %d ms; %d s charged after %lld ms of session", sent, kFloodMs, charged,
          elapsed);
    QVERIFY2(sent >= quint64(kPerSecond) * kFloodMs / 1000 * 9 / 10, qPrintable(QString::number(sent)));
    // Every full 10 s is paid.
    QCOMPARE(charged, int(elapsed / 10000) * 10);
}

QTEST_GUILESS_MAIN(tst_ClientMessageFlood)
#include "tst_clientmessageflood.moc"
