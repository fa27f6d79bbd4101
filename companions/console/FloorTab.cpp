/*
 * Shows every workstation in a FloorModel behind a sort-and-filter proxy and reads the floor again
 * on each timer tick through ConsoleDb::call, which takes a work function given the AccountAdmin
 * plus a result and an error callback on this widget. A flag keeps one read in flight at a time.
 * The result callback updates the model, writes the summary line and emits refreshed with both
 * timings. The three action buttons act only on selected rows that are in session and online; they
 * send their work through the same call and, except for messages, refresh when it is done.
 */
#include "FloorTab.h"

#include "ConsoleDb.h"
#include "FloorModel.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVBoxLayout>

namespace {

// Carries a floor read from the work function to the result callback: the rows and how long the
// query alone took, in milliseconds.
struct Read
{
    QList<FloorQueries::Workstation> floor;
    qint64 queryMs = 0;
};

} // namespace

FloorTab::FloorTab(ConsoleDb &db, QWidget *parent)
    : QWidget(parent), m_db(db), m_model(new FloorModel(this)), m_proxy(new QSortFilterProxyModel(this)),
      m_view(new QTableView(this)), m_filter(new QLineEdit(this)),
      m_addTime(new QPushButton(tr("Add time..."), this)), m_end(new QPushButton(tr("End session"), this)),
      m_message(new QPushButton(tr("Send message..."), this)), m_summary(new QLabel(this))
{
    m_proxy->setSourceModel(m_model);
    // Sorting compares what the model returns for Qt::UserRole rather than the shown text. A
    // filter key column of -1 matches the text against every column, so a row stays when any of
    // its cells contains it.
    m_proxy->setSortRole(Qt::UserRole);
    m_proxy->setFilterKeyColumn(-1);
    m_proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
    m_view->setObjectName(QStringLiteral("floorTable"));
    m_view->setModel(m_proxy);
    m_view->setSortingEnabled(true);
    m_view->sortByColumn(FloorModel::Name, Qt::AscendingOrder);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_view->verticalHeader()->hide();
    m_view->horizontalHeader()->setStretchLastSection(true);
    m_view->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    m_view->setColumnWidth(FloorModel::Name, 160);
    m_view->setColumnWidth(FloorModel::Account, 160);
    m_filter->setObjectName(QStringLiteral("floorFilter"));
    m_filter->setPlaceholderText(tr("Filter: workstation, state or account"));
    m_filter->setClearButtonEnabled(true);
    m_addTime->setObjectName(QStringLiteral("addTime"));
    m_end->setObjectName(QStringLiteral("endSession"));
    m_message->setObjectName(QStringLiteral("sendMessage"));

    auto *actions = new QHBoxLayout;
    actions->addWidget(m_filter, 1);
    actions->addWidget(m_addTime);
    actions->addWidget(m_end);
    actions->addWidget(m_message);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(actions);
    layout->addWidget(m_view, 1);
    layout->addWidget(m_summary);

    // Fixed-string filtering matches the typed text literally, with no wildcard or
    // regular-expression meaning.
    connect(m_filter, &QLineEdit::textChanged, m_proxy, &QSortFilterProxyModel::setFilterFixedString);
    connect(m_addTime, &QPushButton::clicked, this, &FloorTab::addTime);
    connect(m_end, &QPushButton::clicked, this, &FloorTab::endSessions);
    connect(m_message, &QPushButton::clicked, this, &FloorTab::sendMessage);
    // A model reset empties the selection without emitting selectionChanged, so the buttons also
    // follow modelReset.
    connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this, &FloorTab::updateButtons);
    connect(m_model, &QAbstractItemModel::modelReset, this, &FloorTab::updateButtons);
    connect(&m_timer, &QTimer::timeout, this, &FloorTab::refresh);
    m_timer.start(RefreshMs);
    updateButtons();
    // The first read starts here rather than after the first RefreshMs.
    refresh();
}

void FloorTab::refresh()
{
    // A tick that comes while a read is still under way is dropped; both callbacks clear the flag.
    if (m_refreshing)
        return;
    m_refreshing = true;
    m_db.call<Read>(
        this,
        [](AccountAdmin &admin) {
            QElapsedTimer clock;
            clock.start();
            Read read{FloorQueries::readFloor(admin.connectionName()), 0};
            read.queryMs = clock.elapsed();
            return read;
        },
        [this](Read read) {
            m_refreshing = false;
            // This clock covers the model update and the counting below, and is emitted as
            // updateMs.
            QElapsedTimer clock;
            clock.start();
            m_model->update(std::move(read.floor));
            // An offline workstation counts only as offline, whatever its state; in session needs
            // exactly that state on an online one. With 5 rows, one offline showing in session and
            // two online in session, the line reads 5 workstations: 2 in session, 1 offline.
            int inSession = 0, offline = 0;
            for (int row = 0; row < m_model->rowCount(); ++row) {
                const FloorQueries::Workstation &w = m_model->workstation(row);
                offline += w.offline() ? 1 : 0;
                inSession += !w.offline() && w.state == QLatin1String("in session") ? 1 : 0;
            }
            m_summary->setText(tr("%1 workstations: %2 in session, %3 offline")
                                   .arg(m_model->rowCount())
                                   .arg(inSession)
                                   .arg(offline));
            // An update that keeps the rows only changes cells and resets nothing, so a selected
            // row may have left its session without any selection signal.
            updateButtons();
            Q_EMIT refreshed(read.queryMs, clock.elapsed());
        },
        [this](const QString &message) {
            m_refreshing = false;
            Q_EMIT failed(tr("The floor could not be read: %1").arg(message));
        });
}

// Selected indexes belong to the proxy; mapToSource turns each into the model's row, which differs
// once the view is sorted or filtered.
QList<FloorQueries::Workstation> FloorTab::selected() const
{
    QList<FloorQueries::Workstation> rows;
    for (const QModelIndex &index : m_view->selectionModel()->selectedRows())
        rows.append(m_model->workstation(m_proxy->mapToSource(index).row()));
    return rows;
}

// Keeps the selected rows whose state is in session and that are online, returning their
// workstation names. When accounts is given, it receives each account name once, so two
// workstations on one account add that account once.
QStringList FloorTab::selectedSessions(QStringList *accounts) const
{
    QStringList names;
    for (const FloorQueries::Workstation &w : selected()) {
        if (w.state != QLatin1String("in session") || w.offline())
            continue;
        names << w.name;
        if (accounts && !accounts->contains(w.accountName))
            accounts->append(w.accountName);
    }
    return names;
}

void FloorTab::updateButtons()
{
    const bool sessions = !selectedSessions().isEmpty();
    m_addTime->setEnabled(sessions);
    m_end->setEnabled(sessions);
    m_message->setEnabled(sessions);
}

void FloorTab::report(const QString &text)
{
    Q_EMIT failed(text);
}

// Time is added per account, not per workstation, so an account in session on two selected
// workstations is topped up once. The dialog allows 1 to 1440 minutes, 30 by default.
void FloorTab::addTime()
{
    QStringList accounts;
    selectedSessions(&accounts);
    if (accounts.isEmpty())
        return;
    bool ok = false;
    const int minutes = QInputDialog::getInt(this, tr("Add time"),
                                             tr("Minutes to add to %1:").arg(accounts.join(QStringLiteral(", "))),
                                             30, 1, 24 * 60, 1, &ok);
    if (!ok)
        return;
    m_db.call<int>(
        this,
        [accounts, minutes](AccountAdmin &admin) {
            int changed = 0;
            for (const QString &account : accounts)
                changed += admin.topUp(account, minutes * 60);
            return changed;
        },
        [this](int) { refresh(); }, [this](const QString &message) { report(tr("Adding time failed: %1").arg(message)); });
}

// Asks for confirmation, then requests the end of each named session. The int result is unused,
// and the refresh shows the new states.
void FloorTab::endSessions()
{
    const QStringList names = selectedSessions();
    if (names.isEmpty())
        return;
    if (QMessageBox::question(this, tr("End session"),
                              tr("End the session on %1? The patron is logged out within 10 seconds.")
                                  .arg(names.join(QStringLiteral(", "))))
        != QMessageBox::Yes)
        return;
    m_db.call<int>(
        this,
        [names](AccountAdmin &admin) {
            for (const QString &name : names)
                FloorQueries::requestEnd(admin.connectionName(), name);
            return 0;
        },
        [this](int) { refresh(); }, [this](const QString &message) { report(tr("Ending failed: %1").arg(message)); });
}

void FloorTab::sendMessage()
{
    const QStringList names = selectedSessions();
    if (names.isEmpty())
        return;
    bool ok = false;
    const QString text = QInputDialog::getText(this, tr("Send message"),
                                               tr("Message to %1:").arg(names.join(QStringLiteral(", "))),
                                               QLineEdit::Normal, QString(), &ok)
                             .trimmed();
    // A cancelled dialog, or a message that is empty after trimming, sends nothing; after sending,
    // the floor is not read again.
    if (!ok || text.isEmpty())
        return;
    m_db.call<int>(
        this,
        [names, text](AccountAdmin &admin) {
            for (const QString &name : names)
                FloorQueries::sendMessage(admin.connectionName(), name, text);
            return 0;
        },
        [](int) {}, [this](const QString &message) { report(tr("Sending failed: %1").arg(message)); });
}
