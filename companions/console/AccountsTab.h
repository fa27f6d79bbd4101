#pragma once

#include <QWidget>

class ConsoleDb;
class QLineEdit;
class QPushButton;
class QTableWidget;

// The accounts: search by name, add, set a password, top up, remove (after asking).
class AccountsTab : public QWidget
{
    Q_OBJECT

public:
    explicit AccountsTab(ConsoleDb &db, QWidget *parent = nullptr);

    void search();

Q_SIGNALS:
    void failed(const QString &message);
    void done(const QString &message);

private:
    QString selectedName() const;
    void addAccount();
    void setPassword();
    void topUp();
    void removeAccount();
    void updateButtons();
    // Runs a change on the database thread, then searches again.
    void change(std::function<QString(class AccountAdmin &)> job);

    ConsoleDb &m_db;
    QLineEdit *m_search;
    QTableWidget *m_table;
    QPushButton *m_add;
    QPushButton *m_password;
    QPushButton *m_topUp;
    QPushButton *m_remove;
};
