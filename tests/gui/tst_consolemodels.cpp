// The console's pieces without a database: the floor's table keeps its rows (and with them
// the operator's selection) across refreshes that change only values, says "offline" after
// two minutes without a report, and sorts times as times; the history's groups and totals,
// and a CSV that a spreadsheet reads back as the same text.
#include "FloorModel.h"
#include "HistoryReport.h"

#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTest>

namespace {

// Builds one workstation row as the floor query would give it. A timeLeft marks a running session:
// the row then also gets an account named "acct-" plus the workstation name and a start ten
// minutes back. lastSeen is derived from sinceSeen, so the two always agree.
FloorQueries::Workstation station(const QString &name, const QString &state, qint64 sinceSeen,
                                  std::optional<qint64> timeLeft = std::nullopt)
{
    FloorQueries::Workstation w;
    w.name = name;
    w.state = state;
    w.secondsSinceSeen = sinceSeen;
    w.timeLeft = timeLeft;
    w.accountName = timeLeft ? QStringLiteral("acct-") + name : QString();
    w.lastSeen = QDateTime::currentDateTime().addSecs(-sinceSeen);
    w.sessionStarted = timeLeft ? QDateTime::currentDateTime().addSecs(-600) : QDateTime();
    return w;
}

// Builds one finished session from an ISO start and a length in seconds. The end is start plus
// seconds, so a row started at 09:00:00 and lasting 60 s ends at 09:01:00.
FloorQueries::SessionRow session(const QString &ws, const QString &account, const QString &started, qint64 seconds,
                                 const QString &how)
{
    const QDateTime start = QDateTime::fromString(started, Qt::ISODate);
    return {ws, account, start, start.addSecs(seconds), seconds, how};
}

} // namespace

class tst_ConsoleModels : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void refreshKeepsRows();
    void shownState_data();
    void shownState();
    void timeLeftSortsAsANumber();
    void historyGroups_data();
    void historyGroups();
    void csvFields_data();
    void csvFields();
};

// The spies count resets and value changes across the three updates; the first update, onto an
// empty model, is itself a reset, which is why the count starts at one.
void tst_ConsoleModels::refreshKeepsRows()
{
    FloorModel model;
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    model.update({station("a", "locked", 5), station("b", "in session", 5, 600)});
    QCOMPARE(resets.count(), 1);
    // The same workstations with new values: only a change, so a selection stays put.
    model.update({station("a", "locked", 6), station("b", "in session", 6, 590)});
    QCOMPARE(resets.count(), 1);
    // Both rows changed, yet a single dataChanged is expected, so one signal covers the whole
    // table rather than one per cell. 590 s is 9 min 50 s, shown with a one-digit hour as 0:09:50.
    QCOMPARE(changes.count(), 1);
    QCOMPARE(model.data(model.index(1, FloorModel::TimeLeft)).toString(), QStringLiteral("0:09:50"));
    // A workstation more: the rows are new.
    model.update({station("a", "locked", 6), station("b", "in session", 6, 590), station("c", "starting", 0)});
    // A change in the number of workstations cannot be expressed as value changes, so the model
    // resets and an operator's selection is lost.
    QCOMPARE(resets.count(), 2);
    QCOMPARE(model.rowCount(), 3);
}

void tst_ConsoleModels::shownState_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<qint64>("sinceSeen");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("account"); // what the Account column shows

    QTest::newRow("in session") << "in session" << qint64(30) << "in session" << "acct-w";
    // At exactly 120 s the row keeps its reported state; offline needs strictly more than 120 s.
    QTest::newRow("two minutes is not yet offline") << "locked" << qint64(120) << "locked" << "";
    QTest::newRow("offline after two minutes") << "locked" << qint64(121) << "offline" << "";
    // A session whose workstation stopped reporting is not offered as running.
    QTest::newRow("session gone quiet") << "in session" << qint64(600) << "offline" << "";
}

void tst_ConsoleModels::shownState()
{
    QFETCH(QString, state);
    QFETCH(qint64, sinceSeen);
    QFETCH(QString, shown);
    QFETCH(QString, account);
    FloorModel model;
    // Only an "in session" row gets a time left (60 s here), and so only that row has an account
    // name to show.
    model.update({station("w", state, sinceSeen, state == QLatin1String("in session") ? std::optional<qint64>(60)
                                                                                      : std::nullopt)});
    QCOMPARE(model.data(model.index(0, FloorModel::State)).toString(), shown);
    // The session that went quiet has an account in its data, but an empty Account cell is
    // expected once it shows as offline.
    QCOMPARE(model.data(model.index(0, FloorModel::Account)).toString(), account);
}

void tst_ConsoleModels::timeLeftSortsAsANumber()
{
    FloorModel model;
    model.update({station("a", "in session", 1, 36000), station("b", "in session", 1, 540),
                  station("c", "in session", 1, 7200)});
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    // With Qt::UserRole as the sort role, the proxy compares whatever the model returns under that
    // role instead of the displayed text. Ascending, 540 < 7200 < 36000 puts b first and a last.
    proxy.setSortRole(Qt::UserRole);
    proxy.sort(FloorModel::TimeLeft);
    // As text "10:00:00" would come before "0:09:00".
    QCOMPARE(proxy.index(0, FloorModel::Name).data().toString(), QStringLiteral("b"));
    QCOMPARE(proxy.index(2, FloorModel::Name).data().toString(), QStringLiteral("a"));
}

void tst_ConsoleModels::historyGroups_data()
{
    QTest::addColumn<int>("by");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QList<qint64>>("totals");

    // By day, the first day holds 1800 + 40 = 1840 s. The late session starts at 23:55 and its 300
    // s end exactly at midnight, so it counts under the day it started, giving 300.
    QTest::newRow("by day") << int(HistoryReport::GroupBy::Day) << QStringList{"2026-12-01", "2026-12-02"}
                            << QList<qint64>{1840, 300};
    // By workstation, lab-01 has 1800 + 300 = 2100 s and lab-02 has 40 s; the keys are expected in
    // ascending order.
    QTest::newRow("by workstation") << int(HistoryReport::GroupBy::Workstation) << QStringList{"lab-01", "lab-02"}
                                    << QList<qint64>{2100, 40};
}

void tst_ConsoleModels::historyGroups()
{
    QFETCH(int, by);
    QFETCH(QStringList, keys);
    QFETCH(QList<qint64>, totals);
    const QList<FloorQueries::SessionRow> rows = {
        session("lab-01", "ann", "2026-12-01T09:00:00", 1800, "exit"),
        session("lab-02", "bob", "2026-12-01T10:00:00", 40, "operator"),
        session("lab-01", "ann", "2026-12-02T23:55:00", 300, "time up"),
    };
    QStringList gotKeys;
    QList<qint64> gotTotals;
    // The grouping choice travels through the data table as an int and is cast back to GroupBy
    // here.
    for (const HistoryReport::Group &group : HistoryReport::group(rows, HistoryReport::GroupBy(by))) {
        gotKeys << group.key;
        gotTotals << group.secondsCharged;
    }
    QCOMPARE(gotKeys, keys);
    QCOMPARE(gotTotals, totals);
}

void tst_ConsoleModels::csvFields_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("field");

    QTest::newRow("plain") << "anna" << "anna";
    // A comma in the value makes the whole field quoted.
    QTest::newRow("comma") << "Smith, Anna" << "\"Smith, Anna\"";
    // Each inner quote is doubled, and the field is wrapped in quotes.
    QTest::newRow("quote") << "the \"boss\"" << "\"the \"\"boss\"\"\"";
    // A field that begins with "=" gets an apostrophe in front, so a spreadsheet reads it as text
    // rather than a formula. It is then quoted, and its inner quotes are doubled.
    QTest::newRow("formula") << "=HYPERLINK(\"x\")" << "\"'=HYPERLINK(\"\"x\"\")\"";
    // Non-ASCII letters go through unchanged and are not quoted.
    QTest::newRow("Greek") << QStringLiteral("Σοφία") << QStringLiteral("Σοφία");
}

void tst_ConsoleModels::csvFields()
{
    QFETCH(QString, account);
    QFETCH(QString, field);
    const QString csv = HistoryReport::toCsv({session("lab-01", account, "2026-12-01T09:00:00", 60, "exit")});
    // Each line, the last one included, ends in CRLF, so the split leaves an empty tail.
    const QStringList lines = csv.split(QStringLiteral("\r\n"));
    QCOMPARE(lines.size(), 3); // header, row, and the empty rest after the last line end
    QCOMPARE(lines.at(0), QStringLiteral("started,ended,workstation,account,seconds charged,how it ended"));
    // Times are written as date, space, time, without the ISO "T"; the account field is slotted in
    // as the row expects it quoted.
    QCOMPARE(lines.at(1), QStringLiteral("2026-12-01 09:00:00,2026-12-01 09:01:00,lab-01,%1,60,exit").arg(field));
}

QTEST_MAIN(tst_ConsoleModels)
#include "tst_consolemodels.moc"
