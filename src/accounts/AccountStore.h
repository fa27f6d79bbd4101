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

// What the operator asked of a workstation, read with the balance at each charge.
struct FloorRequest
{
    bool end = false; // end the session now, as an Exit
    QString message;  // show this to the patron; empty: none

    bool isEmpty() const { return !end && message.isEmpty(); }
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
    // session on the same account counts. An account that no longer exists is a failure;
    // one after the update was written throws ChargeUnconfirmed.
    virtual qint32 charge(qint32 seconds, qint32 userId) = 0;
    // From the next charge on, the read-back also reads the operator's pending request for
    // this workstation from the table workstations (one statement still). A store without
    // the floor ignores it.
    virtual void watchFloor(const QString &workstation) { Q_UNUSED(workstation); }
    // The request the last charge read; empty when there is none or nothing is watched.
    virtual FloorRequest floorRequest() const { return {}; }
    // Closes; never throws, harmless when already closed or never opened.
    virtual void close() noexcept = 0;
};

using AccountStoreFactory = std::function<std::unique_ptr<AccountStore>()>;
