#pragma once

#include <QString>
#include <QVariant>
#include <QtGlobal>

#include <memory>
#include <optional>
#include <stdexcept>

// Any failure of the account database: opening, querying, writing. The message names the
// cause (server, port, driver text) and never a password.
class QSqlQuery;

class AccountsError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The first row of the login query, as the database returned it.
struct LoginRow
{
    QVariant tria;
    QVariant aa;
};

// One connection to the account table, over ODBC. Not copyable; closes itself when destroyed.
class AccountsConnection
{
public:
    AccountsConnection();
    ~AccountsConnection();
    AccountsConnection(const AccountsConnection &) = delete;
    AccountsConnection &operator=(const AccountsConnection &) = delete;

    // Opens with the client's connection string (see ConnectionString.h); a server that
    // stops answering fails each call after timeoutSeconds. Throws AccountsError.
    void open(const QString &connectionString, int timeoutSeconds = 5);
    bool isOpen() const;

    // select aa,tria from xrhstes where ena=? and dyo=?, values bound as typed.
    // nullopt when no row matched. Throws AccountsError.
    std::optional<LoginRow> runLoginQuery(const QString &userName, const QString &password);

    // update xrhstes set tria=? where aa=?, prepared once per connection so that each call
    // costs the server one statement. Throws AccountsError.
    void writeBack(qint32 timeLeft, qint32 userId);

    // Closes; never throws, harmless when already closed or never opened.
    void close() noexcept;

    // The QSqlDatabase connection name, for reading the session's own state in tests.
    QString connectionName() const { return m_name; }

private:
    [[noreturn]] void fail(const QString &what, const QSqlQuery *query) const;

    QString m_name; // QSqlDatabase connection name, unique per instance
    QString m_where; // server:port and driver, for messages
    std::unique_ptr<QSqlQuery> m_writeBack;
};
