#pragma once

#include <QMainWindow>

class AccountsTab;
class ConsoleDb;
class FloorTab;
class HistoryTab;
class QTabWidget;

// The front desk's window: the floor, the accounts and the history, one tab each.
class ConsoleWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit ConsoleWindow(ConsoleDb &db, const QString &where, QWidget *parent = nullptr);

    FloorTab &floor() { return *m_floor; }
    AccountsTab &accounts() { return *m_accounts; }
    HistoryTab &history() { return *m_history; }
    QTabWidget &tabs() { return *m_tabs; }

private:
    void showProblem(const QString &message);
    void showDone(const QString &message);

    QTabWidget *m_tabs;
    FloorTab *m_floor;
    AccountsTab *m_accounts;
    HistoryTab *m_history;
};
