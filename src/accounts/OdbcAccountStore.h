#pragma once

#include "AccountStore.h"

#include <memory>

class QSqlQuery;

// The account table over ODBC (Qt's QODBC driver). Not copyable; closes itself when
// destroyed. Every call must come from the thread that opened it.
class OdbcAccountStore : public AccountStore
{
public:
    // A server that stops answering fails each call after timeoutSeconds.
    explicit OdbcAccountStore(int timeoutSeconds = 5);
    ~OdbcAccountStore() override;
    OdbcAccountStore(const OdbcAccountStore &) = delete;
    OdbcAccountStore &operator=(const OdbcAccountStore &) = delete;

    void open(const ConnectionParts &parts) override;
    bool isOpen() const;
    std::optional<LoginRow> runLoginQuery(const QString &userName, const QString &password) override;
    // Prepared once per connection, so that each call costs the server one statement.
    void writeBack(qint32 timeLeft, qint32 userId) override;
    void close() noexcept override;

    // The QSqlDatabase connection name, for reading the session's own state in tests.
    QString connectionName() const { return m_name; }

private:
    [[noreturn]] void fail(const QString &what, const QSqlQuery *query) const;

    int m_timeoutSeconds;
    QString m_name;  // QSqlDatabase connection name, unique per instance
    QString m_where; // server:port and driver, for messages
    std::unique_ptr<QSqlQuery> m_writeBack;
};
