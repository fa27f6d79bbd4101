/*
 * A read-only table of workstations for the floor view, refreshed by handing update a whole new
 * list. Account, start time and time left show only for a workstation in session and not offline,
 * and offline rows are grey. Qt::UserRole gives raw values for sorting the time columns and the
 * displayed text for the others.
 */
#include "FloorModel.h"

#include "AccountsTool.h"

#include <QBrush>

namespace {

// Only the names at each position are compared. With the same names in the same order, update
// keeps the rows and repaints them, so a view keeps its selection; any other difference resets the
// model.
bool sameRows(const QList<FloorQueries::Workstation> &a, const QList<FloorQueries::Workstation> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a.at(i).name != b.at(i).name)
            return false;
    }
    return true;
}

bool inSession(const FloorQueries::Workstation &w)
{
    return w.state == QLatin1String("in session") && !w.offline();
}

} // namespace

void FloorModel::update(QList<FloorQueries::Workstation> floor)
{
    if (!sameRows(m_floor, floor)) {
        beginResetModel();
        m_floor = std::move(floor);
        endResetModel();
        return;
    }
    m_floor = std::move(floor);
    // Two empty lists count as the same rows; nothing is signalled then, since index(-1, ...)
    // would be invalid.
    if (!m_floor.isEmpty())
        Q_EMIT dataChanged(index(0, 0), index(int(m_floor.size()) - 1, ColumnCount - 1));
}

int FloorModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_floor.size());
}

int FloorModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant FloorModel::data(const QModelIndex &index, int role) const
{
    // A row past the end yields an empty value rather than reading outside the list.
    if (!index.isValid() || index.row() >= m_floor.size())
        return {};
    const FloorQueries::Workstation &w = m_floor.at(index.row());
    const bool session = inSession(w);
    // Offline rows are grey in every column; other roles fall through to the checks below.
    if (role == Qt::ForegroundRole && w.offline())
        return QBrush(Qt::gray);
    if (role == Qt::UserRole) { // sorting: times and durations as numbers
        switch (index.column()) {
        case Started: return session ? w.sessionStarted : QVariant();
        // Time left is empty when the workstation is not in session or has no time left set, so
        // such rows sort together.
        case TimeLeft: return session && w.timeLeft ? QVariant(*w.timeLeft) : QVariant();
        case LastSeen: return w.lastSeen;
        default: break;
        }
        // Name, State and Account sort by the same text they display.
        return data(index, Qt::DisplayRole);
    }
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case Name: return w.name;
    case State: return w.shownState();
    case Account: return session ? w.accountName : QString();
    // Times are shown in local time, while UserRole keeps the QDateTime, so sorting goes by the
    // moment and not by the text.
    case Started: return session ? w.sessionStarted.toLocalTime().toString(QStringLiteral("hh:mm:ss")) : QString();
    case TimeLeft: return session && w.timeLeft ? formatSeconds(qint32(*w.timeLeft)) : QString();
    case LastSeen: return w.lastSeen.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    default: return {};
    }
}

QVariant FloorModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    static const char *const titles[ColumnCount] = {"Workstation", "State", "Account", "Started", "Time left",
                                                    "Last seen"};
    // The titles are not translated, and a section outside the six columns gives an empty title.
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(titles[section]) : QString();
}
