// The rules of a session against the account table in memory, no widget: what each tick
// stores and when it ends, ticks that run late, what the end of a session charges, and an
// end asked for while a charge waits on a slow server.
#include "MemoryAccountStore.h"

#include "accounts/AccountsWorker.h"
#include "accounts/Session.h"

#include <QRegularExpression>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <functional>
#include <limits>

namespace {

using Kind = SessionOutcome::Kind;

// A store whose charge waits until the test lets it go: a server that is slow to answer.
class HeldStore : public MemoryAccountStore
{
public:
    HeldStore(std::shared_ptr<MemoryAccounts> accounts, QSemaphore &entered, QSemaphore &release)
        : MemoryAccountStore(std::move(accounts)), m_entered(entered), m_release(release)
    {
    }
    qint32 charge(qint32 seconds, qint32 userId) override
    {
        m_entered.release();
        m_release.acquire();
        return MemoryAccountStore::charge(seconds, userId);
    }

private:
    QSemaphore &m_entered;
    QSemaphore &m_release;
};

// A server that fails the first charge and takes the ones after it.
class FailsOnceStore : public MemoryAccountStore
{
public:
    using MemoryAccountStore::MemoryAccountStore;
    qint32 charge(qint32 seconds, qint32 userId) override
    {
        if (!m_failed) {
            m_failed = true;
            throw AccountsError("the server went away for a moment");
        }
        return MemoryAccountStore::charge(seconds, userId);
    }

private:
    bool m_failed = false;
};

std::unique_ptr<MemoryAccountStore> openStore(std::unique_ptr<MemoryAccountStore> store)
{
    store->open(ConnectionParts{});
    return store;
}

// A session on the test's thread with a clock the test moves.
struct SessionFixture
{
    using StoreMaker = std::function<std::unique_ptr<MemoryAccountStore>(std::shared_ptr<MemoryAccounts>)>;

    explicit SessionFixture(const QVariant &start, const StoreMaker &makeStore = {})
        : accounts(std::make_shared<MemoryAccounts>())
    {
        aa = accounts->addAccount(QStringLiteral("ann"), QStringLiteral("pw"), start);
        auto store = makeStore ? makeStore(accounts) : std::make_unique<MemoryAccountStore>(accounts);
        session = std::make_unique<Session>(aa, start.toInt(), openStore(std::move(store)),
                                            [this] { return now; });
        spy = std::make_unique<QSignalSpy>(session.get(), &Session::outcome);
    }

    SessionOutcome last() const { return spy->last().at(0).value<SessionOutcome>(); }
    QStringList charges() const { return accounts->calls.filter(QStringLiteral("charge(")); }
    QVariant stored() const { return accounts->triaOf(aa); }

    std::shared_ptr<MemoryAccounts> accounts;
    qint32 aa = 0;
    qint64 now = 1000000; // any point of a monotonic clock
    std::unique_ptr<Session> session;
    std::unique_ptr<QSignalSpy> spy;
};

bool sameBalance(const QVariant &now, const QVariant &expected)
{
    return now.isValid() == expected.isValid() && now.toLongLong() == expected.toLongLong();
}

} // namespace

class tst_SessionRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void ticks_data();
    void ticks();
    void lateTick_data();
    void lateTick();
    void endCharges_data();
    void endCharges();
    void endWaitsForTheChargeInFlight();
    void workerRunsJobsInOrder();
};

void tst_SessionRules::ticks_data()
{
    QTest::addColumn<QVariant>("start");      // the stored balance; a 64-bit value stands for a wider column
    QTest::addColumn<QStringList>("steps");   // "tick" (10 s later); by the administrator
                                              // "+N"/"-N" and "delete"; "other": another
                                              // session on the account ticks
    QTest::addColumn<QVariantList>("stored"); // the table after each step; invalid: no row
    QTest::addColumn<QString>("failingCall");
    QTest::addColumn<int>("endsAs");          // -1: still running after the last step

    const QString t = QStringLiteral("tick");
    const QVariant none;
    const int intMin = std::numeric_limits<qint32>::min();
    QTest::newRow("25 s: 15, 5, -5 and time up")
        << QVariant(25) << QStringList{t, t, t} << QVariantList{15, 5, -5} << "" << int(Kind::TimeUp);
    QTest::newRow("exactly 1 left ends it")
        << QVariant(21) << QStringList{t, t} << QVariantList{11, 1} << "" << int(Kind::TimeUp);
    QTest::newRow("2 left goes on") << QVariant(22) << QStringList{t, t} << QVariantList{12, 2} << "" << -1;
    QTest::newRow("1 s: first tick leaves -9")
        << QVariant(1) << QStringList{t} << QVariantList{-9} << "" << int(Kind::TimeUp);
    QTest::newRow("failed charge is a lost connection")
        << QVariant(3600) << QStringList{t} << QVariantList{3600} << "charge" << int(Kind::Lost);
    QTest::newRow("overflow is a lost connection")
        << QVariant(intMin + 5) << QStringList{t} << QVariantList{intMin + 5} << "" << int(Kind::Lost);
    // Written, but the balance read back is no 32-bit number: paid, and not paid again.
    QTest::newRow("balance beyond 32 bits is a lost connection")
        << QVariant(qint64(2147483640)) << QStringList{t, "+100", t}
        << QVariantList{2147483630, 2147483730LL, 2147483720LL} << "" << int(Kind::Lost);
    QTest::newRow("top-up shows at the next tick")
        << QVariant(3600) << QStringList{t, "+1000", t} << QVariantList{3590, 4590, 4580} << "" << -1;
    QTest::newRow("top-up before the last tick keeps it going")
        << QVariant(11) << QStringList{"+100", t} << QVariantList{111, 101} << "" << -1;
    QTest::newRow("time taken away ends it at the next tick")
        << QVariant(3600) << QStringList{t, "-3585", t} << QVariantList{3590, 5, -5} << "" << int(Kind::TimeUp);
    QTest::newRow("another session on the account charges too")
        << QVariant(3600) << QStringList{t, "other", t, "other", t, "other"}
        << QVariantList{3590, 3580, 3570, 3560, 3550, 3540} << "" << -1;
    QTest::newRow("account deleted: lost connection")
        << QVariant(3600) << QStringList{t, "delete", t} << QVariantList{3590, none, none} << ""
        << int(Kind::Lost);
}

// Ticks on time, with the administrator and a second session on the same account in
// between. After the last outcome a tick or an end that still arrives charges nothing.
void tst_SessionRules::ticks()
{
    QFETCH(QVariant, start);
    QFETCH(QStringList, steps);
    QFETCH(QVariantList, stored);
    QFETCH(QString, failingCall);
    QFETCH(int, endsAs);

    SessionFixture f(start);
    std::unique_ptr<Session> other; // made by the first "other" step
    f.session->start();
    if (!failingCall.isEmpty())
        f.accounts->failing << failingCall;
    if (endsAs == int(Kind::Lost)) {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Session of account .* ended at")));
        // Unless the failed charge was written after all: then nothing more is due.
        if (start.typeId() != QMetaType::LongLong)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("could not charge its last")));
    }

    for (qsizetype i = 0; i < steps.size(); ++i) {
        const QString &step = steps[i];
        QVERIFY2(f.spy->isEmpty() || f.last().kind == Kind::Continue, qPrintable(step));
        if (step == QLatin1String("tick")) {
            f.now += Session::TickMs;
            f.session->tick();
            QVERIFY(!f.spy->isEmpty());
        } else if (step == QLatin1String("delete")) {
            f.accounts->rows.removeIf([&f](const MemoryAccounts::Row &row) { return row.aa == f.aa; });
        } else if (step == QLatin1String("other")) {
            if (!other) {
                other = std::make_unique<Session>(f.aa, 0, openStore(std::make_unique<MemoryAccountStore>(f.accounts)),
                                                  [&f] { return f.now; });
                other->start();
            }
            f.now += Session::TickMs;
            other->tick();
            QCOMPARE(other->timeLeft(), f.stored().toInt());
            f.now -= Session::TickMs; // the other workstation's clock, not ours
        } else {
            const qint64 change = step.toLongLong();
            QVERIFY2(change != 0, qPrintable(step));
            MemoryAccounts::Row *row = f.accounts->find(f.aa);
            row->tria = row->tria.typeId() == QMetaType::Int ? QVariant(row->tria.toInt() + int(change))
                                                              : QVariant(row->tria.toLongLong() + change);
        }
        QVERIFY2(sameBalance(f.stored(), stored.at(i)),
                 qPrintable(QStringLiteral("after %1: %2").arg(step, f.stored().toString())));
        // A session that goes on reports what is stored.
        if (step == QLatin1String("tick") && f.last().kind == Kind::Continue) {
            QCOMPARE(f.last().balance, stored.at(i).toInt());
            QCOMPARE(f.session->timeLeft(), stored.at(i).toInt());
        }
    }
    if (endsAs < 0) {
        QCOMPARE(f.last().kind, Kind::Continue);
        QVERIFY(!f.session->isOver());
        return;
    }
    QCOMPARE(int(f.last().kind), endsAs);
    QVERIFY(f.session->isOver());
    QCOMPARE(f.accounts->openConnections, other ? 1 : 0);
    const QStringList chargesBefore = f.charges();
    const qsizetype reports = f.spy->size();
    f.now += 3 * Session::TickMs;
    f.session->tick();
    f.session->end();
    QCOMPARE(f.charges(), chargesBefore);
    QCOMPARE(f.spy->size(), reports);
}

void tst_SessionRules::lateTick_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<qint64>("lateMs");  // when the first tick runs, after the start
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("kind");
    QTest::addColumn<qint64>("nextInMs"); // when the next tick is due, after that one

    QTest::newRow("early wake-up charges nothing") << 3600 << qint64(9999) << 3600 << -1 << qint64(1);
    QTest::newRow("on time") << 3600 << qint64(10000) << 3590 << int(Kind::Continue) << qint64(10000);
    QTest::newRow("half a tick late") << 3600 << qint64(15000) << 3590 << int(Kind::Continue) << qint64(5000);
    // A starved or stopped process, or a server that took its time: every full 10 s is paid.
    QTest::newRow("40 s late") << 3600 << qint64(40000) << 3560 << int(Kind::Continue) << qint64(10000);
    QTest::newRow("61.5 s late") << 3600 << qint64(61500) << 3540 << int(Kind::Continue) << qint64(8500);
    // As the ticks would have run on time: the one that leaves 1 or less ends the session.
    QTest::newRow("late past the end stops at it") << 25 << qint64(60000) << -5 << int(Kind::TimeUp) << qint64(-1);
}

void tst_SessionRules::lateTick()
{
    QFETCH(int, start);
    QFETCH(qint64, lateMs);
    QFETCH(int, stored);
    QFETCH(int, kind);
    QFETCH(qint64, nextInMs);

    SessionFixture f(start);
    f.session->start();
    f.now += lateMs;
    f.session->tick();
    QCOMPARE(f.stored().toInt(), stored);
    if (kind < 0) {
        QVERIFY(f.spy->isEmpty());
    } else {
        QCOMPARE(f.spy->size(), 1);
        QCOMPARE(int(f.last().kind), kind);
        QCOMPARE(f.last().balance, stored);
    }
    // The session's own timer is set for the next full tick of its clock.
    auto *timer = f.session->findChild<QTimer *>();
    QVERIFY(timer != nullptr);
    if (nextInMs < 0) {
        QVERIFY(!timer->isActive());
        return;
    }
    QVERIFY(timer->isActive());
    QCOMPARE(qint64(timer->interval()), nextInMs);
}

void tst_SessionRules::endCharges_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("ticks");     // full ticks on time before the end
    QTest::addColumn<qint64>("usedMs"); // of the running tick when the end comes
    QTest::addColumn<QString>("store"); // "", "failing", "fails once"
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("kind");      // of the last outcome

    // Every way out (Exit, a close request, a termination signal) asks the session to end.
    QTest::newRow("7 s into a tick") << 3600 << 1 << qint64(7000) << "" << 3583 << int(Kind::Ended);
    QTest::newRow("a millisecond is a second") << 3600 << 0 << qint64(1) << "" << 3599 << int(Kind::Ended);
    QTest::newRow("6.001 s rounds up to 7") << 3600 << 2 << qint64(6001) << "" << 3573 << int(Kind::Ended);
    QTest::newRow("right at a tick nothing more") << 3600 << 2 << qint64(0) << "" << 3580 << int(Kind::Ended);
    QTest::newRow("end before a late tick pays the tick too") << 3600 << 0 << qint64(23500) << "" << 3576
                                                              << int(Kind::Ended);
    QTest::newRow("end may go below zero") << 5 << 0 << qint64(9000) << "" << -4 << int(Kind::Ended);
    QTest::newRow("late tick that ends the time: nothing more") << 15 << 0 << qint64(21000) << "" << -5
                                                                << int(Kind::TimeUp);
    QTest::newRow("the last write fails") << 3600 << 1 << qint64(4000) << "failing" << 3590 << int(Kind::Ended);
    // A lost connection whose server takes the next write: the seconds since the last
    // charge are paid, the failed tick's included.
    QTest::newRow("lost, then the write goes through") << 3600 << 0 << qint64(12000) << "fails once" << 3588
                                                       << int(Kind::Lost);
}

void tst_SessionRules::endCharges()
{
    QFETCH(int, start);
    QFETCH(int, ticks);
    QFETCH(qint64, usedMs);
    QFETCH(QString, store);
    QFETCH(int, stored);
    QFETCH(int, kind);

    const bool failsOnce = store == QLatin1String("fails once");
    SessionFixture f(start, failsOnce ? SessionFixture::StoreMaker([](std::shared_ptr<MemoryAccounts> accounts) {
        return std::make_unique<FailsOnceStore>(std::move(accounts));
    }) : SessionFixture::StoreMaker());
    if (failsOnce)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Session of account .* ended at")));
    f.session->start();
    for (int i = 0; i < ticks; ++i) {
        f.now += Session::TickMs;
        f.session->tick();
    }
    if (store == QLatin1String("failing")) {
        f.accounts->failing << QStringLiteral("charge");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("could not charge its last 4 seconds")));
    }
    f.now += usedMs;
    if (kind == int(Kind::Lost))
        f.session->tick();
    else
        f.session->end();
    QCOMPARE(f.stored().toInt(), stored);
    QCOMPARE(int(f.last().kind), kind);
    QVERIFY(f.session->isOver());
    QCOMPARE(f.accounts->openConnections, 0);
    // Relative, never the absolute balance: "charge(seconds,aa)" each time.
    for (const QString &call : f.charges())
        QVERIFY2(call.endsWith(QStringLiteral(",%1)").arg(f.aa)), qPrintable(call));
    const QStringList chargesBefore = f.charges();
    f.now += 60000;
    f.session->end();
    QCOMPARE(f.charges(), chargesBefore);
}

// Exit, a close request or a termination signal while a tick's charge waits for the server:
// the end runs after the charge, on the session's thread, and pays the seconds after it.
void tst_SessionRules::endWaitsForTheChargeInFlight()
{
    auto accounts = std::make_shared<MemoryAccounts>();
    const qint32 aa = accounts->addAccount(QStringLiteral("ann"), QStringLiteral("pw"), 3600);
    QSemaphore entered;
    QSemaphore release;
    std::atomic<qint64> now{5000000};
    AccountsWorker worker;
    Session *session = nullptr;
    QSemaphore made;
    worker.post([&] {
        session = new Session(aa, 3600, openStore(std::make_unique<HeldStore>(accounts, entered, release)),
                              [&now] { return now.load(); });
        made.release();
    });
    QVERIFY(made.tryAcquire(1, 5000));
    QSignalSpy outcomes(session, &Session::outcome);
    QMetaObject::invokeMethod(session, &Session::start, Qt::BlockingQueuedConnection);
    now += Session::TickMs;
    QMetaObject::invokeMethod(session, &Session::tick, Qt::QueuedConnection);
    QVERIFY(entered.tryAcquire(1, 5000)); // the tick's charge is with the server
    now += 2500;                          // the user leaves 2.5 s after the tick was due
    QMetaObject::invokeMethod(session, &Session::end, Qt::QueuedConnection);
    QVERIFY(outcomes.isEmpty());
    release.release(2);                   // the tick's charge, then the end's

    QTRY_COMPARE(outcomes.size(), 2);
    QCOMPARE(outcomes.at(0).at(0).value<SessionOutcome>().kind, Kind::Continue);
    QCOMPARE(outcomes.at(1).at(0).value<SessionOutcome>().kind, Kind::Ended);
    QCOMPARE(accounts->calls.filter(QStringLiteral("charge(")),
             (QStringList{QStringLiteral("charge(10,%1)").arg(aa), QStringLiteral("charge(3,%1)").arg(aa)}));
    QCOMPARE(accounts->triaOf(aa).toInt(), 3587);
    session->deleteLater();
}

void tst_SessionRules::workerRunsJobsInOrder()
{
    AccountsWorker worker;
    QStringList order;
    QSemaphore done;
    QThread *jobThread = nullptr;
    worker.post([&] {
        jobThread = QThread::currentThread();
        order << QStringLiteral("first");
    });
    worker.post([&] {
        order << QStringLiteral("second");
        done.release();
    });
    QVERIFY(done.tryAcquire(1, 5000));
    QVERIFY(jobThread != nullptr && jobThread != QThread::currentThread());
    QCOMPARE(order, (QStringList{"first", "second"}));
}

QTEST_MAIN(tst_SessionRules)
#include "tst_sessionrules.moc"
