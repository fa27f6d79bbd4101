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

// The account table as the client uses it: one connection, the login query and the
// write-back of the time left. Every call but close() throws AccountsError on failure.
class AccountStore
{
public:
    virtual ~AccountStore() = default;

    // Opens the connection; a new one takes the place of the previous one.
    virtual void open(const ConnectionParts &parts) = 0;
    // select aa,tria from xrhstes where ena=? and dyo=?, values as typed; nullopt: no row.
    virtual std::optional<LoginRow> runLoginQuery(const QString &userName, const QString &password) = 0;
    // update xrhstes set tria=? where aa=?
    virtual void writeBack(qint32 timeLeft, qint32 userId) = 0;
    // Closes; never throws, harmless when already closed or never opened.
    virtual void close() noexcept = 0;
};

using AccountStoreFactory = std::function<std::unique_ptr<AccountStore>()>;
