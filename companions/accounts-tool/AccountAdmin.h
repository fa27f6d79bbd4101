#pragma once

#include "accounts/OdbcAccountStore.h"

#include <QList>
#include <QString>
#include <QtGlobal>

class IniFile;

// One account as the operator sees it.
struct AccountLine
{
    QString name;
    qint32 secondsLeft = 0;
};

// The operator's changes to the account table, on a connection opened like the client's
// (same settings, same connection string). Names compare as the login query compares them
// (the column's collation). Every statement is prepared; text goes out as UTF-8 bytes and
// numbers as numbers. Database failures throw AccountsError.
class AccountAdmin
{
public:
    // Opens the connection from the settings file's server, port and database user.
    explicit AccountAdmin(const IniFile &settings);
    // Opens the connection as described (the console asks the operator for the password).
    explicit AccountAdmin(const ConnectionParts &parts);
    AccountAdmin(const AccountAdmin &) = delete;
    AccountAdmin &operator=(const AccountAdmin &) = delete;

    bool exists(const QString &name);
    void add(const QString &name, const QString &password, qint32 seconds);
    // The number of rows the server changed (a password set to what it was changes none).
    int setPassword(const QString &name, const QString &password);
    // Adds seconds to every account of that name whose balance stays within the column's
    // range; the number changed.
    int topUp(const QString &name, qint32 seconds);
    int remove(const QString &name);
    // Accounts whose name matches a LIKE pattern ("%" any text, "_" one character), by name.
    QList<AccountLine> list(const QString &likePattern);

    // The connection's QSqlDatabase name, for the floor's statements on the same connection.
    QString connectionName() const { return m_connection.connectionName(); }

private:
    OdbcAccountStore m_connection;
};
