#pragma once

#include "accounts/AccountsError.h"

#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <initializer_list>

// The floor's tables are not there, or this database user may not use them: a deployment
// without the floor, not a failure of the server.
class FloorMissing : public AccountsError
{
public:
    using AccountsError::AccountsError;
};

// Text goes out as UTF-8 bytes (Qt's ODBC driver sends a QString with its closing NUL),
// numbers as numbers.
QVariant textValue(const QString &value);
QVariant numberValue(qint64 value);

// Prepares and runs one statement on the named connection with the values bound in order.
// Throws FloorMissing for a missing table, column or grant, AccountsError for the rest.
QSqlQuery runStatement(const QString &connectionName, const char *sql, std::initializer_list<QVariant> values);
