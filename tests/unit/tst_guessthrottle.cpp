// The login's guessing throttle: how long each check waits after a run of failures.
#include "accounts/GuessThrottle.h"

#include <QTest>

class tst_GuessThrottle : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void waits_data();
    void waits();
};

void tst_GuessThrottle::waits_data()
{
    // Steps "fail@ms", "ok", or "wait@ms=expected ms".
    QTest::addColumn<QStringList>("steps");

    // The first two failures cost nothing; the third, at 20 ms, sets a 1000 ms wait counted from
    // that failure, so 990 ms remain at 30.
    QTest::newRow("three failures are free") << QStringList{"fail@0", "fail@10", "wait@20=0", "fail@20", "wait@20=1000", "wait@30=990"};
    // Only the last failure's time counts: the third failure, at 5000, leaves 600 ms at 5400 and
    // none at 6000.
    QTest::newRow("the wait runs from the last failure")
        << QStringList{"fail@0", "fail@0", "fail@5000", "wait@5400=600", "wait@6000=0"};
    // Each failure after the third doubles the wait: 2000, 4000, 8000 ms.
    QTest::newRow("doubling") << QStringList{"fail@0", "fail@0", "fail@0", "fail@1000", "wait@1000=2000",
                                             "fail@3000", "wait@3000=4000", "fail@7000", "wait@7000=8000"};
    // The eighth failure gives 32000 ms; the ninth would give 64000 but is held at 60000, and at
    // 59999 one ms remains.
    QTest::newRow("at most a minute")
        << QStringList{"fail@0", "fail@0", "fail@0", "fail@0", "fail@0", "fail@0", "fail@0", "fail@0",
                       "wait@0=32000", "fail@0", "wait@0=60000", "fail@0", "fail@0", "fail@0", "wait@0=60000", "wait@59999=1"};
    // After ok the count starts over: two failures cost nothing again and the third gives 1000 ms.
    QTest::newRow("a success resets")
        << QStringList{"fail@0", "fail@0", "fail@0", "fail@0", "ok", "wait@0=0", "fail@0", "fail@0", "wait@0=0",
                       "fail@0", "wait@0=1000"};
}

// Replays the steps on one throttle: fail@t calls failed(t), ok calls succeeded(), and wait@t=e
// checks waitMs(t) against e; mid(5) drops the five-character fail@ or wait@ prefix.
void tst_GuessThrottle::waits()
{
    QFETCH(QStringList, steps);

    GuessThrottle throttle;
    for (const QString &step : steps) {
        if (step == QLatin1String("ok")) {
            throttle.succeeded();
        } else if (step.startsWith(QLatin1String("fail@"))) {
            throttle.failed(step.mid(5).toLongLong());
        } else {
            const QStringList parts = step.mid(5).split(u'=');
            QCOMPARE(throttle.waitMs(parts.at(0).toLongLong()), parts.at(1).toLongLong());
        }
    }
}

QTEST_MAIN(tst_GuessThrottle)
#include "tst_guessthrottle.moc"
