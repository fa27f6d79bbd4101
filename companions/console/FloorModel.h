#pragma once

#include "floor/FloorQueries.h"

#include <QAbstractTableModel>

// The floor as a table: one row per workstation. An update that keeps the same workstations
// in the same order only says which cells changed, so that selection and scrolling stay put.
class FloorModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { Name, State, Account, Started, TimeLeft, LastSeen, ColumnCount };

    using QAbstractTableModel::QAbstractTableModel;

    void update(QList<FloorQueries::Workstation> floor);
    const FloorQueries::Workstation &workstation(int row) const { return m_floor.at(row); }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QList<FloorQueries::Workstation> m_floor;
};
