/*
 * Carries out the operator's account changes on one connection opened at construction. Each method
 * binds its values to one prepared statement on the table xrhstes and returns a row count or the
 * rows read. The name goes in ena, the password in dyo and the seconds in tria.
 */
#include "AccountAdmin.h"

#include "accounts/ConnectionString.h"
#include "accounts/SettingsConnection.h"
#include "floor/Statement.h"

#include <QSqlQuery>

AccountAdmin::AccountAdmin(const IniFile &settings)
{
    ConnectionParts parts = connectionFromSettings(settings);
    m_connection.open(parts);
    // Overwrites the password held in this local copy once the connection is open.
    parts.password.fill(u'\0');
}

AccountAdmin::AccountAdmin(const ConnectionParts &parts)
{
    m_connection.open(parts);
}

bool AccountAdmin::exists(const QString &name)
{
    QSqlQuery query = runStatement(m_connection.connectionName(), "select count(*) from xrhstes where ena=?", {textValue(name)});
    return query.next() && query.value(0).toLongLong() > 0;
}

void AccountAdmin::add(const QString &name, const QString &password, qint32 seconds)
{
    runStatement(m_connection.connectionName(), "insert into xrhstes (ena, dyo, tria) values (?, ?, ?)",
        {textValue(name), textValue(password), numberValue(seconds)});
}

int AccountAdmin::setPassword(const QString &name, const QString &password)
{
    return runStatement(m_connection.connectionName(), "update xrhstes set dyo=? where ena=?", {textValue(password), textValue(name)})
        .numRowsAffected();
}

int AccountAdmin::topUp(const QString &name, qint32 seconds)
{
    // The guard leaves a row unchanged when adding would pass the qint32 maximum. With tria at
    // 2147483600 and seconds 100, 2147483600 exceeds 2147483547, so zero rows change.
    return runStatement(m_connection.connectionName(), "update xrhstes set tria=tria+? where ena=? and tria<=2147483647-?",
               {numberValue(seconds), textValue(name), numberValue(seconds)})
        .numRowsAffected();
}

int AccountAdmin::remove(const QString &name)
{
    return runStatement(m_connection.connectionName(), "delete from xrhstes where ena=?", {textValue(name)}).numRowsAffected();
}

QList<AccountLine> AccountAdmin::list(const QString &likePattern)
{
    QSqlQuery query = runStatement(m_connection.connectionName(), "select ena, tria from xrhstes where ena like ? order by ena, aa",
                          {textValue(likePattern)});
    QList<AccountLine> lines;
    while (query.next())
        lines.append({query.value(0).toString(), query.value(1).toInt()});
    return lines;
}
