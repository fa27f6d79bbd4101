#pragma once

#include "accounts/AccountStore.h"

#include <QList>
#include <QStringList>

#include <memory>

// The account table in memory, shared by every store one factory makes: the rules of the
// login and of the tick run against it in milliseconds, and tests can make any call fail.
struct MemoryAccounts
{
    struct Row
    {
        QVariant aa;
        QString ena;
        QString dyo;
        QVariant tria;
    };
    QList<Row> rows;
    QStringList failing;   // "open", "login", "charge": that call throws AccountsError
    QStringList calls;     // e.g. "open", "login(ann)", "charge(10,7)", "close", in order
    int openConnections = 0;

    qint32 addAccount(const QString &name, const QString &password, const QVariant &tria);
    QVariant triaOf(qint32 aa) const; // invalid when there is no such row
    Row *find(qint32 aa);
};

class MemoryAccountStore : public AccountStore
{
public:
    explicit MemoryAccountStore(std::shared_ptr<MemoryAccounts> accounts);
    ~MemoryAccountStore() override;

    void open(const ConnectionParts &parts) override;
    std::optional<LoginRow> runLoginQuery(const QString &userName, const QString &password) override;
    qint32 charge(qint32 seconds, qint32 userId) override;
    void close() noexcept override;

    static AccountStoreFactory factory(const std::shared_ptr<MemoryAccounts> &accounts);

private:
    void failIfAsked(const QString &call) const;
    std::shared_ptr<MemoryAccounts> m_accounts;
    bool m_open = false;
};
