#include "MemoryAccountStore.h"

qint32 MemoryAccounts::addAccount(const QString &name, const QString &password, const QVariant &tria)
{
    const qint32 aa = qint32(rows.size()) + 1;
    rows.append(Row{aa, name, password, tria});
    return aa;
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
    for (const MemoryAccounts::Row &row : m_accounts->rows) {
        if (row.ena == userName && row.dyo == password)
            return LoginRow{row.tria, row.aa};
    }
    return std::nullopt;
}

void MemoryAccountStore::writeBack(qint32 timeLeft, qint32 userId)
{
    m_accounts->calls << QStringLiteral("writeBack(%1,%2)").arg(timeLeft).arg(userId);
    failIfAsked(QStringLiteral("writeBack"));
    if (!m_open)
        throw AccountsError("not open");
    for (MemoryAccounts::Row &row : m_accounts->rows) {
        if (row.aa == userId)
            row.tria = timeLeft;
    }
}

void MemoryAccountStore::close() noexcept
{
    if (!m_open)
        return;
    m_open = false;
    --m_accounts->openConnections;
    m_accounts->calls << QStringLiteral("close");
}

AccountStoreFactory MemoryAccountStore::factory(const std::shared_ptr<MemoryAccounts> &accounts)
{
    return [accounts] { return std::make_unique<MemoryAccountStore>(accounts); };
}
