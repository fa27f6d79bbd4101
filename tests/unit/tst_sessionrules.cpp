// The rules of a login and of a session's ticks, against the account table in memory: what
// opens a session, what each tick stores and when it ends, and how a tick that waits on the
// database worker meets an Exit or a close request that arrives meanwhile.
#include "LockWindowFixture.h"
#include "MemoryAccountStore.h"

#include "accounts/AccountsWorker.h"
#include "accounts/Session.h"
#include "accounts/ThreadedAccountStore.h"
#include "interaction/Balloon.h"
#include "sessiontimer/TimeForm.h"
#include "sessiontimer/TimeLeftText.h"
#include "settings/Cipher.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <limits>

namespace {

const QString kNoAccount = QStringLiteral("User name or password is not valid");
const QString kNoTime = QStringLiteral("Total time left is 0 minutes for this username and password");
const QString kFailure =
    QStringLiteral("I can not connect to internet database to validate the username and password");

QByteArray serverSettings()
{
    return "[Plhktra]\nServerName=" + EncryptText(QStringLiteral("db.lab")).toLatin1()
        + "\nServerPort=" + EncryptText(QStringLiteral("3306")).toLatin1() + '\n';
}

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

} // namespace

class tst_SessionRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void login_data();
    void login();
    void ticks_data();
    void ticks();
    void workerRunsJobsInOrderAndKeepsEventsFlowing();
    void userActsWhileATickWaits_data();
    void userActsWhileATickWaits();
};

void tst_SessionRules::login_data()
{
    QTest::addColumn<QVariant>("tria");
    QTest::addColumn<QString>("typedPassword");
    QTest::addColumn<QString>("failingCall");
    QTest::addColumn<QString>("balloon");  // empty: none
    QTest::addColumn<QString>("label3");
    QTest::addColumn<int>("sessionTime"); // -1: no session

    const QString wait = QStringLiteral("Please wait to login");
    QTest::newRow("one hour") << QVariant(3600) << "pw" << "" << "" << wait << 3600;
    QTest::newRow("one second is enough") << QVariant(1) << "pw" << "" << "" << wait << 1;
    QTest::newRow("59.5 rounds to 60") << QVariant(59.5) << "pw" << "" << "" << wait << 60;
    QTest::newRow("no time") << QVariant(0) << "pw" << "" << kNoTime << wait << -1;
    QTest::newRow("negative time") << QVariant(-5) << "pw" << "" << kNoTime << wait << -1;
    QTest::newRow("wrong password") << QVariant(3600) << "PW" << "" << kNoAccount << wait << -1;
    QTest::newRow("NULL time") << QVariant() << "pw" << "" << "" << kFailure << -1;
    QTest::newRow("text time") << QVariant(QStringLiteral("lots")) << "pw" << "" << "" << kFailure << -1;
    QTest::newRow("beyond 32 bits") << QVariant(3000000000.0) << "pw" << "" << "" << kFailure << -1;
    QTest::newRow("open fails") << QVariant(3600) << "pw" << "open" << "" << kFailure << -1;
    QTest::newRow("query fails") << QVariant(3600) << "pw" << "login" << "" << kFailure << -1;
    // The countdown window exists by then: it must go, with its connection and its timer.
    QTest::newRow("hiding the lock window fails") << QVariant(3600) << "pw" << "release" << "" << kFailure << -1;
}

void tst_SessionRules::login()
{
    QFETCH(QVariant, tria);
    QFETCH(QString, typedPassword);
    QFETCH(QString, failingCall);
    QFETCH(QString, balloon);
    QFETCH(QString, label3);
    QFETCH(int, sessionTime);

    auto accounts = std::make_shared<MemoryAccounts>();
    const qint32 aa = accounts->addAccount(QStringLiteral("ann"), QStringLiteral("pw"), tria);
    const bool sessionShown = failingCall == QLatin1String("release");
    if (!failingCall.isEmpty() && !sessionShown)
        accounts->failing << failingCall;
    LockWindowFixture f(serverSettings(), MemoryAccountStore::factory(accounts));
    f.window.Form_Load();
    f.window.show();
    child<QLineEdit>(f.window, QStringLiteral("Text1"))->setText(QStringLiteral("ann"));
    child<QLineEdit>(f.window, QStringLiteral("Text2"))->setText(typedPassword);
    if (label3 == kFailure)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Account check failed")));
    if (sessionShown) {
        // The last step of the check, hiding the lock window, fails after the countdown shows.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Session not started")));
        f.screenHold.releaseFails = true;
        f.shellLock.calls.clear();
    }
    f.window.Command1_Click();
    f.screenHold.releaseFails = false;
    if (sessionShown) {
        const QPointer<TimeForm> made = f.window.timeForm();
        QVERIFY(made);
        QVERIFY(!made->isVisible());
        QTRY_VERIFY(made.isNull());
        // Given back, then all taken away again.
        QCOMPARE(f.shellLock.calls.first(), QStringLiteral("StartButton_Show_Hide(true)"));
        QCOMPARE(f.shellLock.calls.last(), QStringLiteral("CtrlAltDel_Enable_Disable(false)"));
    }

    QVERIFY(accounts->calls.value(0).startsWith(QLatin1String("open(db.lab:3306)")));
    QCOMPARE(child<QLabel>(f.window, QStringLiteral("Label3"))->text(), label3);
    auto *bal = child<Balloon>(f.window, QStringLiteral("Balloon"));
    QCOMPARE(bal->isVisible(), !balloon.isEmpty());
    if (!balloon.isEmpty())
        QCOMPARE(bal->prompt(), balloon);
    TimeForm *form = f.window.timeForm();
    if (sessionTime < 0) {
        QVERIFY(form == nullptr);
        QVERIFY(f.window.isVisible());
        QCOMPARE(accounts->openConnections, 0); // closed, or never opened
        QVERIFY(accounts->calls.filter(QStringLiteral("charge")).isEmpty());
        return;
    }
    QVERIFY(form != nullptr && form->isVisible());
    QVERIFY(!f.window.isVisible());
    QCOMPARE(form->session()->TimeLeft(), sessionTime);
    QCOMPARE(form->session()->UserId(), aa);
    QCOMPARE(accounts->openConnections, 1);
    form->closeWithoutReturn();
    QCOMPARE(accounts->openConnections, 0);
}

void tst_SessionRules::ticks_data()
{
    QTest::addColumn<QVariant>("start");         // the stored balance; a 64-bit value stands for a wider column
    QTest::addColumn<QStringList>("steps");      // "tick", "exit", "close"; by the administrator
                                                 // "+N"/"-N" and "delete"; "other": another
                                                 // session on the account ticks
    QTest::addColumn<QVariantList>("stored");    // the table after each step; invalid: no row
    QTest::addColumn<QString>("failingCall");
    QTest::addColumn<int>("endsAs");             // -1: still running after the last step

    using W = TimeForm::WayOut;
    const QString t = QStringLiteral("tick");
    const QVariant none;
    const int intMin = std::numeric_limits<qint32>::min();
    QTest::newRow("25 s: 15, 5, -5 and time up")
        << QVariant(25) << QStringList{t, t, t} << QVariantList{15, 5, -5} << "" << int(W::TimeUp);
    QTest::newRow("exactly 1 left ends it")
        << QVariant(21) << QStringList{t, t} << QVariantList{11, 1} << "" << int(W::TimeUp);
    QTest::newRow("2 left goes on")
        << QVariant(22) << QStringList{t, t} << QVariantList{12, 2} << "" << -1;
    QTest::newRow("1 s: first tick leaves -9")
        << QVariant(1) << QStringList{t} << QVariantList{-9} << "" << int(W::TimeUp);
    QTest::newRow("failed charge is a lost connection")
        << QVariant(3600) << QStringList{t} << QVariantList{3600} << "charge" << int(W::LostConnection);
    QTest::newRow("overflow is a lost connection")
        << QVariant(intMin + 5) << QStringList{t} << QVariantList{intMin + 5} << "" << int(W::LostConnection);
    QTest::newRow("balance beyond 32 bits is a lost connection")
        << QVariant(qint64(2147483640)) << QStringList{t, "+100", t}
        << QVariantList{2147483630, 2147483730LL, 2147483720LL} << "" << int(W::LostConnection);
    QTest::newRow("top-up shows at the next tick")
        << QVariant(3600) << QStringList{t, "+1000", t} << QVariantList{3590, 4590, 4580} << "" << -1;
    QTest::newRow("top-up before the last tick keeps it going")
        << QVariant(11) << QStringList{"+100", t} << QVariantList{111, 101} << "" << -1;
    QTest::newRow("time taken away ends it at the next tick")
        << QVariant(3600) << QStringList{t, "-3585", t} << QVariantList{3590, 5, -5} << "" << int(W::TimeUp);
    QTest::newRow("another session on the account charges too")
        << QVariant(3600) << QStringList{t, "other", t, "other", t, "other"}
        << QVariantList{3590, 3580, 3570, 3560, 3550, 3540} << "" << -1;
    QTest::newRow("account deleted: lost connection")
        << QVariant(3600) << QStringList{t, "delete", t} << QVariantList{3590, none, none} << ""
        << int(W::LostConnection);
    QTest::newRow("Exit charges the completed ticks")
        << QVariant(3600) << QStringList{t, t, "exit"} << QVariantList{3590, 3580, 3580} << "" << int(W::Exit);
    QTest::newRow("close request charges the completed ticks")
        << QVariant(3600) << QStringList{t, "close"} << QVariantList{3590, 3590} << "" << int(W::Exit);
}

// The form's ticks against the table in memory, steps by the user, the administrator and a
// second session on the same account in between. After a way out a tick that still
// arrives charges nothing.
void tst_SessionRules::ticks()
{
    QFETCH(QVariant, start);
    QFETCH(QStringList, steps);
    QFETCH(QVariantList, stored);
    QFETCH(QString, failingCall);
    QFETCH(int, endsAs);

    auto accounts = std::make_shared<MemoryAccounts>();
    const qint32 aa = accounts->addAccount(QStringLiteral("ann"), QStringLiteral("pw"), start);
    const auto connect = [&] {
        auto connection = std::make_unique<MemoryAccountStore>(accounts);
        connection->open(ConnectionParts{});
        return connection;
    };
    TestSettings settings;
    QPointer<TimeForm> form =
        new TimeForm(std::make_unique<Session>(aa, start.toInt(), connect()), settings.file());
    std::unique_ptr<TimeForm> other; // made by the first "other" step
    QSignalSpy ended(form.data(), &TimeForm::sessionEnded);
    accounts->failing << failingCall;
    if (endsAs == int(TimeForm::WayOut::LostConnection))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Session of account")));

    const auto storedNow = [&] { return accounts->triaOf(aa); };
    const auto storedIs = [&](const QVariant &expected) {
        const QVariant now = storedNow();
        return now.isValid() == expected.isValid() && now.toLongLong() == expected.toLongLong();
    };
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const QString &step = steps[i];
        QVERIFY2(ended.isEmpty(), qPrintable(step));
        if (step == QLatin1String("tick")) {
            form->Timer1_Timer();
        } else if (step == QLatin1String("exit")) {
            QTest::mouseClick(child<QPushButton>(*form, QStringLiteral("SSCommand1")), Qt::LeftButton);
        } else if (step == QLatin1String("close")) {
            form->close();
        } else if (step == QLatin1String("delete")) {
            accounts->rows.removeIf([aa](const MemoryAccounts::Row &row) { return row.aa == aa; });
        } else if (step == QLatin1String("other")) {
            if (!other)
                other = std::make_unique<TimeForm>(std::make_unique<Session>(aa, 0, connect()), settings.file());
            other->Timer1_Timer();
            QCOMPARE(other->session()->TimeLeft(), storedNow().toInt());
        } else {
            const qint64 change = step.toLongLong();
            QVERIFY2(change != 0, qPrintable(step));
            MemoryAccounts::Row *row = accounts->find(aa);
            row->tria = row->tria.typeId() == QMetaType::Int ? QVariant(row->tria.toInt() + int(change))
                                                              : QVariant(row->tria.toLongLong() + change);
        }
        const QVariant expected = stored.at(i);
        QVERIFY2(storedIs(expected), qPrintable(QStringLiteral("after %1: %2").arg(step, storedNow().toString())));
        // A session that goes on shows what is stored.
        if (step == QLatin1String("tick") && ended.isEmpty()) {
            QCOMPARE(form->session()->TimeLeft(), expected.toInt());
            QCOMPARE(child<QLabel>(*form, QStringLiteral("SSPanel1"))->text(),
                     QStringLiteral("Time Left ") + FormatTimeLeft(expected.toInt()));
        }
    }
    const QStringList chargesBefore = accounts->calls.filter(QStringLiteral("charge("));
    if (endsAs < 0) {
        QVERIFY(ended.isEmpty());
        QVERIFY(child<QTimer>(*form, QStringLiteral("Timer1"))->isActive());
        delete form.data();
        return;
    }
    QCOMPARE(ended.size(), 1);
    QCOMPARE(ended.at(0).at(0).value<TimeForm::WayOut>(), TimeForm::WayOut(endsAs));
    QVERIFY(!child<QTimer>(*form, QStringLiteral("Timer1"))->isActive());
    // A tick that still arrives charges nothing and reports no second end.
    form->Timer1_Timer();
    QCOMPARE(accounts->calls.filter(QStringLiteral("charge(")), chargesBefore);
    QVERIFY(storedIs(stored.last()));
    QCOMPARE(ended.size(), 1);
    delete form.data();
    other.reset();
    QCOMPARE(accounts->openConnections, 0);
}

void tst_SessionRules::workerRunsJobsInOrderAndKeepsEventsFlowing()
{
    AccountsWorker worker;
    QStringList order;
    QThread *jobThread = nullptr;
    bool timerFired = false;
    QTimer::singleShot(20, this, [&] { timerFired = true; });
    worker.run([&] {
        jobThread = QThread::currentThread();
        QThread::msleep(200);
        order << QStringLiteral("slow");
    });
    QVERIFY(jobThread != nullptr && jobThread != QThread::currentThread());
    // The caller's events ran while the job was under way.
    QVERIFY(timerFired);
    worker.post([&] { order << QStringLiteral("posted"); });
    worker.run([&] { order << QStringLiteral("after"); });
    QCOMPARE(order, (QStringList{"slow", "posted", "after"}));
    QVERIFY_THROWS_EXCEPTION(AccountsError, worker.run([] { throw AccountsError("down"); }));
}

void tst_SessionRules::userActsWhileATickWaits_data()
{
    QTest::addColumn<bool>("exitButton"); // false: a close request of the window system
    QTest::newRow("Exit pressed") << true;
    QTest::newRow("close request") << false;
}

// A tick whose write takes its time: what the user does meanwhile counts after the charge,
// exactly once, as it would after a tick that had blocked the window.
void tst_SessionRules::userActsWhileATickWaits()
{
    QFETCH(bool, exitButton);

    auto accounts = std::make_shared<MemoryAccounts>();
    const qint32 aa = accounts->addAccount(QStringLiteral("ann"), QStringLiteral("pw"), 3600);
    QSemaphore entered;
    QSemaphore release;
    AccountsWorker worker;
    auto connection = std::make_unique<ThreadedAccountStore>(worker, [&] {
        return std::make_unique<HeldStore>(accounts, entered, release);
    });
    connection->open(ConnectionParts{});

    LockWindowFixture f(serverSettings(), MemoryAccountStore::factory(accounts));
    f.window.Form_Load();
    QPointer<TimeForm> form = f.window.startSession(std::make_unique<Session>(aa, 3600, std::move(connection)));
    QSignalSpy ended(form.data(), &TimeForm::sessionEnded);

    QTimer::singleShot(0, form.data(), [&] {
        QVERIFY(entered.tryAcquire(1, 5000));
        if (exitButton)
            QTest::mouseClick(child<QPushButton>(*form, QStringLiteral("SSCommand1")), Qt::LeftButton);
        else
            form->close();
        QVERIFY(ended.isEmpty()); // nothing happens while the write is under way
        QVERIFY(form->isVisible());
        release.release();
    });
    form->Timer1_Timer();

    QCOMPARE(accounts->triaOf(aa).toInt(), 3590);
    QCOMPARE(ended.size(), 1);
    QCOMPARE(ended.at(0).at(0).value<TimeForm::WayOut>(), TimeForm::WayOut::Exit);
    QVERIFY(f.window.isVisible());
    QTRY_VERIFY(form.isNull());
    QCOMPARE(accounts->triaOf(aa).toInt(), 3590);
}

QTEST_MAIN(tst_SessionRules)
#include "tst_sessionrules.moc"
