/*
 * Groups session rows by start day or by workstation and sums the seconds charged in each group.
 * It also writes the rows as CSV with CRLF line ends. Text fields pass through field, which quotes
 * them only where needed.
 */
#include "HistoryReport.h"

#include <QMap>

namespace HistoryReport {

namespace {

QString keyOf(const FloorQueries::SessionRow &row, GroupBy by)
{
    return by == GroupBy::Day ? row.started.date().toString(Qt::ISODate) : row.workstation;
}

// Example: a"b becomes "a""b", and =SUM(A1) becomes "'=SUM(A1)"; text without these characters is
// returned as it is.
QString field(const QString &text)
{
    // A leading = + - @ would be a formula to a spreadsheet; a quote keeps it text.
    const bool formula = !text.isEmpty() && QStringLiteral("=+-@").contains(text.front());
    if (!formula && !text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"'))
        && !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + (formula ? QLatin1String("'") : QLatin1String()) + quoted + QLatin1Char('"');
}

QString when(const QDateTime &time)
{
    return time.isValid() ? time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) : QString();
}

} // namespace

QList<Group> group(const QList<FloorQueries::SessionRow> &sessions, GroupBy by)
{
    // QMap keeps its keys sorted, so groups come out in key order, and ISO dates sort
    // chronologically as text.
    QMap<QString, Group> groups;
    for (const FloorQueries::SessionRow &row : sessions) {
        Group &g = groups[keyOf(row, by)];
        g.key = keyOf(row, by);
        g.sessions.append(row);
        g.secondsCharged += row.secondsCharged;
    }
    return groups.values();
}

QString toCsv(const QList<FloorQueries::SessionRow> &sessions)
{
    QString csv = QStringLiteral("started,ended,workstation,account,seconds charged,how it ended\r\n");
    for (const FloorQueries::SessionRow &row : sessions) {
        csv += QStringList{when(row.started), when(row.ended), field(row.workstation), field(row.accountName),
                           QString::number(row.secondsCharged), field(row.howEnded)}
                   .join(QLatin1Char(','));
        csv += QLatin1String("\r\n");
    }
    return csv;
}

} // namespace HistoryReport
