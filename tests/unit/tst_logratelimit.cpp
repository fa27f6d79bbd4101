// The log's flood guard: which lines of a sequence are written and what the summaries say.
#include "common/LogRateLimit.h"

#include <QTest>

class tst_LogRateLimit : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sequence_data();
    void sequence();
};

void tst_LogRateLimit::sequence_data()
{
    // Each step "category|message|ms"; the result "w" (written), "-" (left out), with
    // "+N" for a summary of N lines written first.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("results");

    // Repeats one step n times.
    const auto times = [](const QString &step, int n) { return QStringList(n, step); };
    QTest::newRow("five repeats pass, the sixth is left out")
        << times(QStringLiteral("qt.qpa.xcb|Unhandled client message: \"X\"|0"), 6)
        << QStringList{"w", "w", "w", "w", "w", "-"};
    // The texts differ only in their digits and count as one line, so the sixth is still left out.
    QTest::newRow("digits do not make a line new")
        << QStringList{"a|charged 10 of 7|0", "a|charged 10 of 8|1", "a|charged 11 of 9|2", "a|charged 1 of 1|3",
                       "a|charged 2 of 2|4", "a|charged 3 of 3|5"}
        << QStringList{"w", "w", "w", "w", "w", "-"};
    QTest::newRow("other lines of the category pass")
        << times(QStringLiteral("a|same|0"), 6) + QStringList{"a|different|10"}
        << QStringList{"w", "w", "w", "w", "w", "-", "w"};
    QTest::newRow("categories are apart")
        << times(QStringLiteral("a|same|0"), 6) + QStringList{"b|same|10"}
        << QStringList{"w", "w", "w", "w", "w", "-", "w"};
    // Eight lines at 0 ms write five and leave out three, and the one at 59999 ms is the fourth
    // left out. At 60000 ms, one minute on, the line is written with a summary of those 4, and the
    // next is written with none.
    QTest::newRow("one summary a minute, with the next line")
        << times(QStringLiteral("a|same|0"), 8) + QStringList{"a|same|59999", "a|same|60000", "a|same|60001"}
        << QStringList{"w", "w", "w", "w", "w", "-", "-", "-", "-", "w+4", "w"};
    QTest::newRow("benchmark timestamps are never left out")
        << times(QStringLiteral("tollvane.bench|onLoginClicked 1702263881685|0"), 7)
        << QStringList(7, QStringLiteral("w"));
    // Nothing was left out, so even after 70 s there is nothing to summarize.
    QTest::newRow("a quiet minute gives no summary")
        << QStringList{"a|same|0", "a|same|70000"} << QStringList{"w", "w"};
}

void tst_LogRateLimit::sequence()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, results);

    LogRateLimit limit;
    QStringList seen;
    for (const QString &step : steps) {
        // Splits a step into category, message and time in ms.
        const QStringList parts = step.split(u'|');
        const LogRateLimit::Decision decision =
            limit.admit(parts.at(0).toUtf8(), parts.at(1), parts.at(2).toLongLong());
        QString result = decision.write ? QStringLiteral("w") : QStringLiteral("-");
        if (!decision.summary.isEmpty()) {
            QVERIFY2(decision.summary.startsWith(parts.at(0) + QStringLiteral(": ")), qPrintable(decision.summary));
            // section takes the second space-separated word, which is the count. A summary
            // starting "a: 4" is recorded as "w+4".
            result += u'+' + decision.summary.section(u' ', 1, 1);
        }
        seen << result;
    }
    QCOMPARE(seen, results);
}

QTEST_MAIN(tst_LogRateLimit)
#include "tst_logratelimit.moc"
