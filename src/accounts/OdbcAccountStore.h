#pragma once

#include "AccountStore.h"

#include <memory>

class QSqlQuery;

// The account table over ODBC (Qt's QODBC driver). Not copyable; closes itself when
// destroyed. Every call must come from the thread that opened it.
class OdbcAccountStore : public AccountStore
{
public:
    static constexpr int DefaultTimeoutSeconds = 5;

    // A server that stops answering fails each call after timeoutSeconds.
    explicit OdbcAccountStore(int timeoutSeconds = DefaultTimeoutSeconds);
    ~OdbcAccountStore() override;
    OdbcAccountStore(const OdbcAccountStore &) = delete;
    OdbcAccountStore &operator=(const OdbcAccountStore &) = delete;

    void open(const ConnectionParts &parts) override;
    bool isOpen() const;
    std::optional<LoginRow> runLoginQuery(const QString &userName, const QString &password) override;
    // Both statements are prepared once per connection, so that a tick costs the server two
    // statement executions and nothing else.
    qint32 charge(qint32 seconds, qint32 userId) override;
    void watchFloor(const QString &workstation) override;
    FloorRequest floorRequest() const override { return m_request; }
    void close() noexcept override;

    // The QSqlDatabase connection name, for reading the session's own state in tests.
    QString connectionName() const { return m_name; }

private:
    void requireOpen() const;
    void prepareCharge();
    qint32 readBalance(qint32 userId);
    // The read-back without the floor, after the floor's one failed: the session goes on.
    void dropFloor(const QString &cause);
    [[noreturn]] void fail(const QString &what, const QSqlQuery *query) const;

    int m_timeoutSeconds;
    QString m_name;  // QSqlDatabase connection name, unique per instance
    QString m_where; // server:port and driver, for messages
    std::unique_ptr<QSqlQuery> m_charge;  // the update
    std::unique_ptr<QSqlQuery> m_balance; // the read-back
    QString m_workstation; // empty: the floor is not read
    FloorRequest m_request;
};
