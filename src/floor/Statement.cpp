/*
 * Runs each floor statement as a single prepare, bind and exec on a named connection. Any failure
 * becomes an exception whose message quotes the SQL and the server's cause, and whose type is
 * chosen by the native error code.
 */
#include "Statement.h"

#include <QSqlDatabase>
#include <QSqlError>

namespace {

// MariaDB's numbers: no such table, command denied, column denied, no such column.
bool floorMissing(const QSqlError &error)
{
    const QString code = error.nativeErrorCode();
    for (const char *missing : {"1146", "1142", "1143", "1054"}) {
        if (code == QLatin1String(missing))
            return true;
    }
    return false;
}

[[noreturn]] void fail(const char *sql, const QSqlQuery &query)
{
    const QString cause = query.lastError().text().trimmed();
    // An empty error text, as when the server never answered, is replaced so that the message
    // still names a cause.
    const std::string message = QStringLiteral("\"%1\" failed: %2")
                                    .arg(QLatin1String(sql),
                                         cause.isEmpty() ? QStringLiteral("no answer from the database server") : cause)
                                    .toStdString();
    if (floorMissing(query.lastError()))
        throw FloorMissing(message);
    throw AccountsError(message);
}

} // namespace

QVariant textValue(const QString &value)
{
    // Empty text is text, not NULL.
    const QByteArray bytes = value.toUtf8();
    // toUtf8 of an empty QString can give a null array, which would bind as NULL, so a non-null
    // empty one is bound instead.
    return QVariant(bytes.isNull() ? QByteArray("") : bytes);
}

QVariant numberValue(qint64 value)
{
    return QVariant::fromValue<qint64>(value);
}

QSqlQuery runStatement(const QString &connectionName, const char *sql, std::initializer_list<QVariant> values)
{
    // The false argument only looks the connection up and does not open it, so the caller must
    // have opened it.
    QSqlQuery query(QSqlDatabase::database(connectionName, false));
    query.setForwardOnly(true);
    if (!query.prepare(QString::fromLatin1(sql)))
        fail(sql, query);
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec())
        fail(sql, query);
    return query;
}
