#pragma once

#include "AccountsError.h"
#include "ConnectionString.h"

#include <QString>
#include <QVariant>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>

// The first row of the login query, as the database returned it.
struct LoginRow
{
    QVariant tria;
    QVariant aa;
};

// The account table as the client uses it: one connection, the login query and the charge
// of each tick. Every call but close() throws AccountsError on failure.
class AccountStore
{
public:
    virtual ~AccountStore() = default;

    // Opens the connection; a new one takes the place of the previous one.
    virtual void open(const ConnectionParts &parts) = 0;
    // select aa,tria from xrhstes where ena=? and dyo=?, values as typed; nullopt: no row.
    virtual std::optional<LoginRow> runLoginQuery(const QString &userName, const QString &password) = 0;
    // update xrhstes set tria = tria - ? where aa = ?, then select tria from xrhstes where
    // aa = ?: returns the balance as stored after the charge, so that a top-up or another
    // session on the same account counts. An account that no longer exists is a failure.
    virtual qint32 charge(qint32 seconds, qint32 userId) = 0;
    // Closes; never throws, harmless when already closed or never opened.
    virtual void close() noexcept = 0;
};

using AccountStoreFactory = std::function<std::unique_ptr<AccountStore>()>;
