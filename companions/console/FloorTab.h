#pragma once

#include "floor/FloorQueries.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

class ConsoleDb;
class FloorModel;
class QLabel;
class QLineEdit;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;

// The live floor: every workstation, refreshed every RefreshMs on the database thread,
// sortable by any column and filtered by text; add time, end the session or send a message to
// the selected rows.
class FloorTab : public QWidget
{
    Q_OBJECT

public:
    static constexpr int RefreshMs = 2000;

    explicit FloorTab(ConsoleDb &db, QWidget *parent = nullptr);

    // Reads the floor now (a refresh still under way is not doubled).
    void refresh();
    FloorModel &model() { return *m_model; }

Q_SIGNALS:
    // A refresh has reached the table: how long the query and the model's update took.
    void refreshed(qint64 queryMs, qint64 updateMs);
    void failed(const QString &message);

private:
    QList<FloorQueries::Workstation> selected() const;
    QStringList selectedSessions(QStringList *accounts = nullptr) const;
    void addTime();
    void endSessions();
    void sendMessage();
    void updateButtons();
    void report(const QString &text);

    ConsoleDb &m_db;
    FloorModel *m_model;
    QSortFilterProxyModel *m_proxy;
    QTableView *m_view;
    QLineEdit *m_filter;
    QPushButton *m_addTime;
    QPushButton *m_end;
    QPushButton *m_message;
    QLabel *m_summary;
    QTimer m_timer;
    bool m_refreshing = false;
};
