#pragma once

#include "floor/FloorQueries.h"

#include <QWidget>

class ConsoleDb;
class QComboBox;
class QDateEdit;
class QLabel;
class QTreeWidget;

// The sessions since a day, grouped by day or by workstation with the time charged in each,
// and exported as CSV.
class HistoryTab : public QWidget
{
    Q_OBJECT

public:
    explicit HistoryTab(ConsoleDb &db, QWidget *parent = nullptr);

    void load();
    // Writes the sessions shown to path; false (and failed) when it cannot.
    bool exportCsv(const QString &path);

Q_SIGNALS:
    void failed(const QString &message);
    void done(const QString &message);

private:
    void show(const QList<FloorQueries::SessionRow> &sessions);
    void chooseExport();

    ConsoleDb &m_db;
    QDateEdit *m_since;
    QComboBox *m_groupBy;
    QTreeWidget *m_tree;
    QLabel *m_total;
    QList<FloorQueries::SessionRow> m_sessions;
};
