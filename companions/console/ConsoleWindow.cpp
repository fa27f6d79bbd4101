/*
 * Puts the floor, accounts and history tabs, all on one ConsoleDb, into a main window and routes
 * their messages to the status bar. Failures show in red with no timeout; successes show in the
 * normal colour for 8 seconds. Choosing the accounts or history tab reloads it.
 */
#include "ConsoleWindow.h"

#include "AccountsTab.h"
#include "FloorTab.h"
#include "HistoryTab.h"

#include <QStatusBar>
#include <QTabWidget>

ConsoleWindow::ConsoleWindow(ConsoleDb &db, const QString &where, QWidget *parent)
    : QMainWindow(parent), m_tabs(new QTabWidget(this)), m_floor(new FloorTab(db, m_tabs)),
      m_accounts(new AccountsTab(db, m_tabs)), m_history(new HistoryTab(db, m_tabs))
{
    setWindowTitle(tr("Tollvane console - %1").arg(where));
    m_tabs->setObjectName(QStringLiteral("tabs"));
    m_tabs->addTab(m_floor, tr("Floor"));
    m_tabs->addTab(m_accounts, tr("Accounts"));
    m_tabs->addTab(m_history, tr("History"));
    setCentralWidget(m_tabs);
    resize(900, 560);

    // The floor tab reports only failures; it has no done connected.
    connect(m_floor, &FloorTab::failed, this, &ConsoleWindow::showProblem);
    connect(m_accounts, &AccountsTab::failed, this, &ConsoleWindow::showProblem);
    connect(m_accounts, &AccountsTab::done, this, &ConsoleWindow::showDone);
    connect(m_history, &HistoryTab::failed, this, &ConsoleWindow::showProblem);
    connect(m_history, &HistoryTab::done, this, &ConsoleWindow::showDone);
    // What the other tabs show may have changed meanwhile.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        if (m_tabs->widget(index) == m_accounts)
            m_accounts->search();
        else if (m_tabs->widget(index) == m_history)
            m_history->load();
    });
    // The connection message clears itself after 5000 ms.
    statusBar()->showMessage(tr("Connected to %1").arg(where), 5000);
}

void ConsoleWindow::showProblem(const QString &message)
{
    // The red stays on the status bar, and the message stays up, until showDone replaces them.
    statusBar()->setStyleSheet(QStringLiteral("color: #a00000"));
    statusBar()->showMessage(message);
}

void ConsoleWindow::showDone(const QString &message)
{
    // Clearing the style sheet undoes the red a failure may have left.
    statusBar()->setStyleSheet(QString());
    statusBar()->showMessage(message, 8000);
}
