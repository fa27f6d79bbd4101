/*
 * Shows the accounts whose names match the search box and runs each change (add, password, top-up,
 * remove) as a job through ConsoleDb::call. The job runs on ConsoleDb's worker and its outcome
 * comes back to this widget queued. A successful change emits done and then searches again, which
 * rebuilds the table; a failure emits failed with the error's text. Buttons that act on one
 * account are enabled only while a row is selected, and the account is identified by the text of
 * that row's column 0.
 */
#include "AccountsTab.h"

#include "AccountDialog.h"
#include "AccountsTool.h"
#include "ConsoleDb.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Sorts by the seconds it holds, not by its text ("10:00:00" before "9:00:00").
class SecondsItem : public QTableWidgetItem
{
public:
    // The seconds are kept in Qt::UserRole and operator< compares them, so 36000 (10:00:00) sorts
    // after 32400 (9:00:00). Only column 1 is filled with these items, so both sides of a
    // comparison carry seconds.
    explicit SecondsItem(qint32 seconds) : QTableWidgetItem(formatSeconds(seconds))
    {
        setData(Qt::UserRole, seconds);
        setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    bool operator<(const QTableWidgetItem &other) const override
    {
        return data(Qt::UserRole).toInt() < other.data(Qt::UserRole).toInt();
    }
};

} // namespace

AccountsTab::AccountsTab(ConsoleDb &db, QWidget *parent)
    : QWidget(parent), m_db(db), m_search(new QLineEdit(this)), m_table(new QTableWidget(0, 2, this)),
      m_add(new QPushButton(tr("Add..."), this)), m_password(new QPushButton(tr("Set password..."), this)),
      m_topUp(new QPushButton(tr("Top up..."), this)), m_remove(new QPushButton(tr("Remove"), this))
{
    m_search->setObjectName(QStringLiteral("accountSearch"));
    m_search->setPlaceholderText(tr("Search accounts by name"));
    m_search->setClearButtonEnabled(true);
    m_table->setObjectName(QStringLiteral("accountTable"));
    m_table->setHorizontalHeaderLabels({tr("Account"), tr("Time left")});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setColumnWidth(0, 240);
    m_table->setSortingEnabled(true);
    m_table->sortByColumn(0, Qt::AscendingOrder);
    m_add->setObjectName(QStringLiteral("addAccount"));
    m_remove->setObjectName(QStringLiteral("removeAccount"));

    auto *actions = new QHBoxLayout;
    actions->addWidget(m_search, 1);
    for (QPushButton *button : {m_add, m_password, m_topUp, m_remove})
        actions->addWidget(button);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(actions);
    layout->addWidget(m_table, 1);

    connect(m_search, &QLineEdit::textChanged, this, &AccountsTab::search);
    connect(m_add, &QPushButton::clicked, this, &AccountsTab::addAccount);
    connect(m_password, &QPushButton::clicked, this, &AccountsTab::setPassword);
    connect(m_topUp, &QPushButton::clicked, this, &AccountsTab::topUp);
    connect(m_remove, &QPushButton::clicked, this, &AccountsTab::removeAccount);
    connect(m_table, &QTableWidget::itemSelectionChanged, this, &AccountsTab::updateButtons);
    updateButtons();
    search();
}

void AccountsTab::search()
{
    // LIKE's own wildcards in the typed text count as plain characters.
    QString pattern = m_search->text().trimmed();
    // The backslash is doubled first; done later, it would also double the backslashes just put
    // before % and _. Typed "50%_x" becomes "50\%\_x" here.
    pattern.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
        .replace(QLatin1Char('%'), QLatin1String("\\%"))
        .replace(QLatin1Char('_'), QLatin1String("\\_"));
    // An empty search gives "%%", which matches every name.
    pattern = QLatin1Char('%') + pattern + QLatin1Char('%');
    m_db.call<QList<AccountLine>>(
        this, [pattern](AccountAdmin &admin) { return admin.list(pattern); },
        [this](const QList<AccountLine> &lines) {
            // Sorting is off while filling; with it on, the table re-sorts after each setItem and
            // rows move under the loop's row index.
            m_table->setSortingEnabled(false);
            m_table->setRowCount(int(lines.size()));
            for (int row = 0; row < lines.size(); ++row) {
                m_table->setItem(row, 0, new QTableWidgetItem(lines.at(row).name));
                m_table->setItem(row, 1, new SecondsItem(lines.at(row).secondsLeft));
            }
            // Turning sorting back on re-sorts by the column and order last chosen, at first the
            // account name ascending.
            m_table->setSortingEnabled(true);
            // The refill may drop or move the selection, so the buttons are worked out again.
            updateButtons();
        },
        [this](const QString &message) { Q_EMIT failed(tr("The accounts could not be read: %1").arg(message)); });
}

QString AccountsTab::selectedName() const
{
    // Rows are selected whole and one at a time, so at most one column-0 item is among these; an
    // empty result means no row.
    const QList<QTableWidgetItem *> items = m_table->selectedItems();
    for (QTableWidgetItem *item : items) {
        if (item->column() == 0)
            return item->text();
    }
    return {};
}

void AccountsTab::updateButtons()
{
    const bool one = !selectedName().isEmpty();
    m_password->setEnabled(one);
    m_topUp->setEnabled(one);
    m_remove->setEnabled(one);
}

// The job runs on the worker thread, so it must touch no widget and holds only values it captured.
void AccountsTab::change(std::function<QString(AccountAdmin &)> job)
{
    m_db.call<QString>(
        this, std::move(job),
        [this](const QString &message) {
            Q_EMIT done(message);
            search();
        },
        [this](const QString &message) { Q_EMIT failed(message); });
}

void AccountsTab::addAccount()
{
    // Whatever is typed in the search box pre-fills the new account's name.
    AccountDialog dialog(AccountDialog::Kind::NewAccount, m_search->text().trimmed(), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString name = dialog.name();
    QString password = dialog.password();
    // At most 100000 minutes, so at most 6,000,000 seconds.
    const qint32 seconds = dialog.minutes() * 60;
    // The lambda is mutable so it can wipe its own copy of the password. The name is checked
    // before add, and the duplicate error is thrown only after the wipe, so that path leaves the
    // copy cleared too.
    change([name, password, seconds](AccountAdmin &admin) mutable {
        const bool exists = admin.exists(name);
        if (!exists)
            admin.add(name, password, seconds);
        password.fill(u'\0');
        if (exists)
            throw AccountsError(QStringLiteral("an account named \"%1\" already exists").arg(name).toStdString());
        return QStringLiteral("Added \"%1\" with %2").arg(name, formatSeconds(seconds));
    });
    // This clears this function's copy; the job clears the one it captured.
    password.fill(u'\0');
}

void AccountsTab::setPassword()
{
    const QString name = selectedName();
    AccountDialog dialog(AccountDialog::Kind::NewPassword, name, this);
    // Nothing is shown or changed when no row is selected.
    if (name.isEmpty() || dialog.exec() != QDialog::Accepted)
        return;
    QString password = dialog.password();
    change([name, password](AccountAdmin &admin) mutable {
        admin.setPassword(name, password);
        password.fill(u'\0');
        return QStringLiteral("Changed the password of \"%1\"").arg(name);
    });
    password.fill(u'\0');
}

void AccountsTab::topUp()
{
    const QString name = selectedName();
    bool ok = false;
    // The lowest choice is 1 minute, so a top-up always asks for some time; the dialog still opens
    // with no row selected, and its answer is then ignored below.
    const int minutes = QInputDialog::getInt(this, tr("Top up"), tr("Minutes to add to %1:").arg(name), 60, 1,
                                             100000, 1, &ok);
    if (name.isEmpty() || !ok)
        return;
    change([name, minutes](AccountAdmin &admin) {
        // A result of 0 from topUp is treated as the account unable to hold more, and becomes a
        // failure; 60 minutes is sent as 3600 seconds.
        if (admin.topUp(name, minutes * 60) == 0)
            throw AccountsError(QStringLiteral("\"%1\" cannot hold that much more time").arg(name).toStdString());
        return QStringLiteral("Added %1 to \"%2\"").arg(formatSeconds(minutes * 60), name);
    });
}

void AccountsTab::removeAccount()
{
    const QString name = selectedName();
    // With no row selected, or any answer but Yes, the account is left as it is.
    if (name.isEmpty()
        || QMessageBox::question(this, tr("Remove account"), tr("Remove the account \"%1\" and its time?").arg(name))
            != QMessageBox::Yes)
        return;
    change([name](AccountAdmin &admin) {
        admin.remove(name);
        return QStringLiteral("Removed \"%1\"").arg(name);
    });
}
