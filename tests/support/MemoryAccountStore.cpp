/*
 * In-memory account store for tests. Every store made by one factory shares one MemoryAccounts, so
 * the rows, the call log, the failure list and the count of open connections are seen by all of
 * them and by the test. Each call is logged before failIfAsked runs, so a call made to fail still
 * shows in the log. Login and charge need open() first; close() may run any number of times and
 * also runs on destruction.
 */
#include "MemoryAccountStore.h"

#include "accounts/ColumnValue.h"
#include "settings/Conversions.h"

#include <string>

qint32 MemoryAccounts::addAccount(const QString &name, const QString &password, const QVariant &tria)
{
    // Ids are list position plus one, so the first account gets 1; they stay unique only while
    // rows are only appended.
    const qint32 aa = qint32(rows.size()) + 1;
    rows.append(Row{aa, name, password, tria});
    return aa;
}

MemoryAccounts::Row *MemoryAccounts::find(qint32 aa)
{
    for (Row &row : rows) {
        if (row.aa == aa)
            return &row;
    }
    return nullptr;
}

QVariant MemoryAccounts::triaOf(qint32 aa) const
{
    for (const Row &row : rows) {
        if (row.aa == aa)
            return row.tria;
    }
    return {};
}

MemoryAccountStore::MemoryAccountStore(std::shared_ptr<MemoryAccounts> accounts)
    : m_accounts(std::move(accounts))
{
}

MemoryAccountStore::~MemoryAccountStore()
{
    close();
}

void MemoryAccountStore::failIfAsked(const QString &call) const
{
    if (m_accounts->failing.contains(call))
        throw AccountsError("the " + call.toStdString() + " call fails in this test");
}

void MemoryAccountStore::open(const ConnectionParts &parts)
{
    // Reopening an open store closes it first, so openConnections counts it once.
    close();
    m_accounts->calls << QStringLiteral("open(%1:%2)").arg(parts.server, parts.port);
    failIfAsked(QStringLiteral("open"));
    m_open = true;
    ++m_accounts->openConnections;
}

std::optional<LoginRow> MemoryAccountStore::runLoginQuery(const QString &userName, const QString &password)
{
    m_accounts->calls << QStringLiteral("login(%1)").arg(userName);
    failIfAsked(QStringLiteral("login"));
    if (!m_open)
        throw AccountsError("not open");
    // The first row whose name and password both match wins; later duplicates are never returned.
    for (const MemoryAccounts::Row &row : m_accounts->rows) {
        if (row.ena == userName && row.dyo == password)
            return LoginRow{row.tria, row.aa};
    }
    return std::nullopt;
}

qint32 MemoryAccountStore::charge(qint32 seconds, qint32 userId)
{
    m_accounts->calls << QStringLiteral("charge(%1,%2)").arg(seconds).arg(userId);
    failIfAsked(QStringLiteral("charge"));
    if (!m_open)
        throw AccountsError("not open");
    MemoryAccounts::Row *row = m_accounts->find(userId);
    if (row == nullptr)
        throw AccountsError("account " + std::to_string(userId) + " no longer exists");
    try {
        // An INT column refuses a result beyond its range, as the server does in strict
        // mode; a wider or text column takes any number.
        if (row->tria.typeId() == QMetaType::Int)
            row->tria = Convert::checkedAdd(row->tria.toInt(), -seconds);
        else
            row->tria = row->tria.toDouble() - seconds;
    } catch (const ConversionError &error) {
        throw AccountsError(std::string("charge: ") + error.what());
    }
    // The new balance is already stored here, so a balance that cannot be read is
    // ChargeUnconfirmed, not AccountsError.
    try {
        return columnToLong(row->tria, "tria");
    } catch (const ConversionError &error) {
        throw ChargeUnconfirmed(std::string("charge written, balance unreadable: ") + error.what());
    }
}

void MemoryAccountStore::close() noexcept
{
    // A second close returns here, which keeps openConnections from dropping below the number of
    // opens.
    if (!m_open)
        return;
    m_open = false;
    --m_accounts->openConnections;
    m_accounts->calls << QStringLiteral("close");
}

AccountStoreFactory MemoryAccountStore::factory(const std::shared_ptr<MemoryAccounts> &accounts)
{
    // The lambda holds a copy of the shared pointer, which keeps the accounts alive as long as the
    // factory.
    return [accounts] { return std::make_unique<MemoryAccountStore>(accounts); };
}
