// What sessions charge against the private MariaDB when others change the account meanwhile:
// a top-up by the administrator, a second session on the same account from another
// workstation, the account deleted, and each way out charging exactly the completed ticks.
// Ticks are called directly.
#include "LiveSession.h"

#include "sessiontimer/TimeLeftText.h"

#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QWindow>

#include <memory>

using LiveSessionChecks::verifyLockWindowBack;
using LiveSessionChecks::verifyRunning;

namespace {

const QString kTimeUp = QStringLiteral("Time left = 0. Please login again");
const QString kLost = QStringLiteral("I lost the connection. Please login again");

// How a session stands after the last step.
enum class End { Running, Exit, TimeUp, LostConnection, NotStarted };

} // namespace

Q_DECLARE_METATYPE(End)

class tst_Accounting : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void charges_data();
    void charges();
};

void tst_Accounting::initTestCase()
{
    const QString problem = PrivateDb::unreachable();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void tst_Accounting::charges_data()
{
    QTest::addColumn<qint32>("start");
    // "A tick", "B exit", "A close", "A kill" (the server drops its connection), "A 4500ms" (time
    // passes on A's clock); by the administrator "+N" and "delete". Session B starts with its
    // first step.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QVariantList>("stored"); // the table after each step; invalid: no row
    QTest::addColumn<End>("endA");
    QTest::addColumn<End>("endB");

    const QVariant none;
    const QString a = QStringLiteral("A tick");
    const QString b = QStringLiteral("B tick");
    QTest::newRow("top-up during a session shows at the next tick")
        << 3600 << QStringList{a, "+1000", a} << QVariantList{3590, 4590, 4580} << End::Running
        << End::NotStarted;
    QTest::newRow("two sessions on one account both charge")
        << 3600 << QStringList{a, b, a, b, a, b} << QVariantList{3590, 3580, 3570, 3560, 3550, 3540}
        << End::Running << End::Running;
    QTest::newRow("one of two sessions leaves, the other goes on")
        << 3600 << QStringList{a, b, "A exit", b} << QVariantList{3590, 3580, 3580, 3570} << End::Exit
        << End::Running;
    QTest::newRow("account deleted: lock back at the next tick")
        << 3600 << QStringList{a, "delete", a} << QVariantList{3590, none, none} << End::LostConnection
        << End::NotStarted;
    QTest::newRow("Exit right at a tick charges no more, a later tick nothing")
        << 3600 << QStringList{a, a, "A exit", a} << QVariantList{3590, 3580, 3580, 3580} << End::Exit
        << End::NotStarted;
    QTest::newRow("Exit 4.5 s into a tick charges 5 s more")
        << 3600 << QStringList{a, "A 4500ms", "A exit", a} << QVariantList{3590, 3590, 3585, 3585} << End::Exit
        << End::NotStarted;
    QTest::newRow("close charges the completed ticks, a later tick nothing")
        << 3600 << QStringList{a, "A close", a} << QVariantList{3590, 3590, 3590} << End::Exit
        << End::NotStarted;
    QTest::newRow("time-up charges the completed ticks, a later tick nothing")
        << 25 << QStringList{a, a, a, a} << QVariantList{15, 5, -5, -5} << End::TimeUp << End::NotStarted;
    QTest::newRow("lost connection charges nothing more")
        << 3600 << QStringList{a, "A kill", a, a} << QVariantList{3590, 3590, 3590, 3590}
        << End::LostConnection << End::NotStarted;
}

void tst_Accounting::charges()
{
    QFETCH(qint32, start);
    QFETCH(QStringList, steps);
    QFETCH(QVariantList, stored);
    QFETCH(End, endA);
    QFETCH(End, endB);

    LiveSession sessionA(start);
    std::unique_ptr<LiveSession> sessionB; // a second workstation, started by its first step
    const auto storedNow = [&] {
        return PrivateDb::sql(QStringLiteral("select tria from xrhstes where aa = %1").arg(sessionA.userId));
    };
    if (endA == End::LostConnection || endB == End::LostConnection)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Session of account")));

    for (qsizetype i = 0; i < steps.size(); ++i) {
        const QString &step = steps[i];
        if (step == QLatin1String("delete")) {
            PrivateDb::sql(QStringLiteral("delete from xrhstes where aa = %1").arg(sessionA.userId));
        } else if (step.startsWith(u'+')) {
            PrivateDb::sql(QStringLiteral("update xrhstes set tria = tria + %1 where aa = %2")
                               .arg(step.mid(1).toInt())
                               .arg(sessionA.userId));
        } else {
            if (step.startsWith(u'B') && !sessionB)
                sessionB = std::make_unique<LiveSession>(sessionA.userId, sessionA.stored());
            LiveSession &session = step.startsWith(u'A') ? sessionA : *sessionB;
            const QString action = step.mid(2);
            // A tick can still come after a way out; it charges nothing.
            QVERIFY2(session.form || action == QLatin1String("tick"), qPrintable(step));
            if (action == QLatin1String("tick"))
                session.tick();
            else if (action.endsWith(QLatin1String("ms")))
                session.wait(action.chopped(2).toLongLong());
            else if (action == QLatin1String("exit"))
                QTest::mouseClick(child<QPushButton>(*session.form, QStringLiteral("exitButton")), Qt::LeftButton);
            else if (action == QLatin1String("close"))
                session.form->windowHandle()->close();
            else if (action == QLatin1String("kill"))
                PrivateDb::sql(QStringLiteral("kill connection %1").arg(session.connectionId));
            else
                QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
            QCoreApplication::sendPostedEvents(); // an end asked for charges now
            // A session that goes on shows the balance stored after its own tick.
            if (action == QLatin1String("tick") && session.session && !session.session->isOver()) {
                QCOMPARE(session.session->timeLeft(), stored.at(i).toInt());
                QCOMPARE(session.panel()->text(), QStringLiteral("Time Left ") + formatTimeLeft(stored.at(i).toInt()));
            }
        }
        const QVariant expected = stored.at(i);
        QCOMPARE(storedNow(), expected.isValid() ? QString::number(expected.toInt()) : QString());
    }

    const auto verifyEnd = [](LiveSession *session, End end) {
        switch (end) {
        case End::NotStarted:
            QVERIFY(session == nullptr);
            break;
        case End::Running:
            verifyRunning(*session);
            break;
        case End::Exit:
            verifyLockWindowBack(*session, QString());
            break;
        case End::TimeUp:
            verifyLockWindowBack(*session, kTimeUp);
            break;
        case End::LostConnection:
            verifyLockWindowBack(*session, kLost);
            break;
        }
    };
    verifyEnd(&sessionA, endA);
    if (QTest::currentTestFailed())
        return;
    verifyEnd(sessionB.get(), endB);
}

QTEST_MAIN(tst_Accounting)
#include "tst_accounting.moc"
