#pragma once

#include "floor/FloorQueries.h"

#include <QList>
#include <QString>

// Sessions grouped by day or by workstation, with the time charged in each group.
namespace HistoryReport {

enum class GroupBy { Day, Workstation };

struct Group
{
    QString key; // the day (yyyy-MM-dd) or the workstation
    QList<FloorQueries::SessionRow> sessions;
    qint64 secondsCharged = 0;
};

// Groups in order of their keys; sessions keep their order.
QList<Group> group(const QList<FloorQueries::SessionRow> &sessions, GroupBy by);

// One line per session with a header: started, ended, workstation, account, seconds charged,
// how it ended. Fields are quoted where they hold a comma, a quote or a line break.
QString toCsv(const QList<FloorQueries::SessionRow> &sessions);

} // namespace HistoryReport
