// What the operator's request does to a running session at its next tick: "end" ends it as
// an Exit the operator asked for, after the tick's charge; a message shows in a balloon at
// the countdown and the session goes on. The lock window tells the floor how each ended.
#include "LockWindowFixture.h"
#include "MemoryAccountStore.h"
#include "SessionTimer.h"

#include "interaction/Balloon.h"
#include "sessiontimer/CountdownWindow.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

namespace {

// The in-memory table, with the request the floor holds for this workstation.
struct Floor
{
    FloorRequest request;
};

class FloorMemoryStore : public MemoryAccountStore
{
public:
    FloorMemoryStore(std::shared_ptr<MemoryAccounts> accounts, std::shared_ptr<Floor> floor)
        : MemoryAccountStore(std::move(accounts)), m_floor(std::move(floor))
    {
    }
    qint32 charge(qint32 seconds, qint32 userId) override
    {
        const qint32 balance = MemoryAccountStore::charge(seconds, userId);
        m_read = m_floor->request;
        return balance;
    }
    FloorRequest floorRequest() const override { return m_read; }

private:
    std::shared_ptr<Floor> m_floor;
    FloorRequest m_read;
};

// One account with the floor's request beside it, and the clock its sessions read.
struct FloorAccount
{
    explicit FloorAccount(qint32 timeLeft)
        : id(accounts->addAccount(QStringLiteral("ann"), QStringLiteral("pw"), timeLeft)), start(timeLeft)
    {
    }

    // A session on an opened store, living on the caller's thread.
    Session *newSession()
    {
        auto store = std::make_unique<FloorMemoryStore>(accounts, floor);
        store->open(ConnectionParts{});
        return new Session(id, start, std::move(store), [this] { return now; });
    }
    qint32 balance() const { return accounts->triaOf(id).toInt(); }

    std::shared_ptr<MemoryAccounts> accounts = std::make_shared<MemoryAccounts>();
    std::shared_ptr<Floor> floor = std::make_shared<Floor>();
    const qint32 id;
    const qint32 start;
    qint64 now = 0;
};

} // namespace

Q_DECLARE_METATYPE(SessionEnd)

class tst_OperatorRequest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sessionReadsTheRequest_data();
    void sessionReadsTheRequest();
    void requestAtTheNextTick_data();
    void requestAtTheNextTick();
    void loginNamesTheAccount();
    void wayOutNamesHowTheSessionEnded_data();
    void wayOutNamesHowTheSessionEnded();
};

namespace {

void addRequestRows()
{
    QTest::addColumn<bool>("end");
    QTest::addColumn<QString>("message");
    QTest::addColumn<qint32>("timeLeft");
    QTest::addColumn<bool>("goesOn");

    QTest::newRow("nothing asked") << false << QString() << 3600 << true;
    QTest::newRow("end") << true << QString() << 3600 << false;
    QTest::newRow("message") << false << "Closing in 10 minutes" << 3600 << true;
    // The account table decides first: a session whose time is up ends as time up.
    QTest::newRow("end when the time is up") << true << QString() << 5 << false;
}

} // namespace

void tst_OperatorRequest::sessionReadsTheRequest_data()
{
    addRequestRows();
}

// The rule alone: the request read with a tick's charge, no widget.
void tst_OperatorRequest::sessionReadsTheRequest()
{
    QFETCH(bool, end);
    QFETCH(QString, message);
    QFETCH(qint32, timeLeft);
    QFETCH(bool, goesOn);

    FloorAccount account(timeLeft);
    const std::unique_ptr<Session> owned(account.newSession());
    Session &session = *owned;
    QSignalSpy outcomes(&session, &Session::outcome);
    QSignalSpy messages(&session, &Session::operatorMessage);
    session.start();

    account.floor->request = FloorRequest{end, message};
    account.now += Session::TickMs;
    session.tick();
    // The tick's charge comes first in every case.
    QCOMPARE(account.balance(), timeLeft - 10);
    QCOMPARE(outcomes.count(), 1);
    const auto outcome = outcomes.at(0).at(0).value<SessionOutcome>();
    const SessionOutcome::Kind expected = goesOn                ? SessionOutcome::Kind::Continue
            : timeLeft - 10 > 1 ? SessionOutcome::Kind::EndedByOperator
                                : SessionOutcome::Kind::TimeUp;
    QCOMPARE(outcome.kind, expected);
    QCOMPARE(outcome.balance, timeLeft - 10);
    QCOMPARE(session.isOver(), !goesOn);
    QCOMPARE(messages.count(), message.isEmpty() ? 0 : 1);
    if (!message.isEmpty())
        QCOMPARE(messages.at(0).at(0).toString(), message);
    if (goesOn)
        return;
    // Over: a later end charges nothing more.
    account.now += 3000;
    session.end();
    QCOMPARE(account.balance(), timeLeft - 10);
}

void tst_OperatorRequest::requestAtTheNextTick_data()
{
    addRequestRows();
}

// Through the windows: the countdown shows the message, or the lock window comes back and
// tells the floor how the session ended once its last charge is in.
void tst_OperatorRequest::requestAtTheNextTick()
{
    QFETCH(bool, end);
    QFETCH(QString, message);
    QFETCH(qint32, timeLeft);
    QFETCH(bool, goesOn);

    FloorAccount account(timeLeft);
    LockWindowFixture lock(QByteArray(), MemoryAccountStore::factory(account.accounts));
    QSignalSpy finished(&lock.window, &LockWindow::sessionFinished);
    lock.window.load();
    lock.window.show();

    Session *running = account.newSession();
    QPointer<CountdownWindow> form = lock.window.startSession(running);
    QTRY_VERIFY(sessionCounting(*form));

    QSignalSpy states(form.data(), &CountdownWindow::stateChanged);
    account.floor->request = FloorRequest{end, message};
    account.now += Session::TickMs;
    running->tick();
    QCOMPARE(account.balance(), timeLeft - 10);
    if (!goesOn) {
        QTRY_VERIFY(form.isNull());
        QTRY_COMPARE(finished.count(), 1);
        const SessionEnd how = finished.at(0).at(0).value<SessionEnd>();
        QCOMPARE(how, timeLeft - 10 > 1 ? SessionEnd::Operator : SessionEnd::TimeUp);
        QVERIFY(lock.window.isVisible());
        if (how == SessionEnd::Operator) // as Exit: an empty message line
            QCOMPARE(child<QLabel>(lock.window, "messageLabel")->text(), QString());
        return;
    }
    // Charging, then Running again with what the tick brought.
    QTRY_COMPARE(states.count(), 2);
    QCOMPARE(form->state(), CountdownWindow::State::Running);
    QVERIFY(form->isVisible());
    QCOMPARE(finished.count(), 0);
    auto *balloon = form->findChild<Balloon *>(QStringLiteral("OperatorMessage"));
    if (message.isEmpty()) {
        QVERIFY(!balloon || !balloon->isVisible());
    } else {
        QTRY_VERIFY(balloon && balloon->isVisible());
        QCOMPARE(balloon->prompt(), message);
    }
    // Exit afterwards: reported as the patron's own end, once it is charged.
    account.now += 2000;
    form->onExitClicked();
    QTRY_VERIFY(form.isNull());
    QCOMPARE(account.balance(), timeLeft - 12);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).value<SessionEnd>(), SessionEnd::Exit);
}

// A login that starts a session names its account to the floor.
void tst_OperatorRequest::loginNamesTheAccount()
{
    auto accounts = std::make_shared<MemoryAccounts>();
    const qint32 id = accounts->addAccount(QStringLiteral("ann"), QStringLiteral("pw"), 3600);
    LockWindowFixture lock(QByteArray(), MemoryAccountStore::factory(accounts));
    QSignalSpy started(&lock.window, &LockWindow::sessionStarted);
    lock.window.load();
    lock.window.show();
    child<QLineEdit>(lock.window, "userNameField")->setText(QStringLiteral("ann"));
    child<QLineEdit>(lock.window, "passwordField")->setText(QStringLiteral("pw"));
    QVERIFY(lock.clickLogin());
    QCOMPARE(lock.window.state(), LockWindow::State::InSession);
    QCOMPARE(started.count(), 1);
    QCOMPARE(started.at(0).at(0).toInt(), id);
    QCOMPARE(started.at(0).at(1).toString(), QStringLiteral("ann"));
    shownCountdown()->onExitClicked();
    QTRY_COMPARE(lock.window.state(), LockWindow::State::Idle);
}

void tst_OperatorRequest::wayOutNamesHowTheSessionEnded_data()
{
    QTest::addColumn<CountdownWindow::WayOut>("way");
    QTest::addColumn<QString>("text");

    QTest::newRow("exit") << CountdownWindow::WayOut::Exit << "exit";
    QTest::newRow("time up") << CountdownWindow::WayOut::TimeUp << "time up";
    QTest::newRow("lost connection") << CountdownWindow::WayOut::LostConnection << "lost connection";
    QTest::newRow("operator") << CountdownWindow::WayOut::Operator << "operator";
}

void tst_OperatorRequest::wayOutNamesHowTheSessionEnded()
{
    QFETCH(CountdownWindow::WayOut, way);
    QFETCH(QString, text);
    QCOMPARE(sessionEndText(sessionEndOf(way)), text);
}

QTEST_MAIN(tst_OperatorRequest)
#include "tst_operatorrequest.moc"
