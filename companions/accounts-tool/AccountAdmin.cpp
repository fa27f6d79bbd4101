#include "AccountAdmin.h"

#include "accounts/ConnectionString.h"
#include "accounts/DbTlsSetting.h"
#include "settings/IniFile.h"
#include "settings/SettingsKeys.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <initializer_list>

namespace {

// Qt's ODBC driver sends a QString with its closing NUL: text goes out as UTF-8 bytes.
QVariant text(const QString &value)
{
    return QVariant(value.toUtf8());
}

QVariant number(qint32 value)
{
    return QVariant::fromValue<qint32>(value);
}

} // namespace

AccountAdmin::AccountAdmin(const IniFile &settings)
{
    QString password = Settings::read(settings, Settings::DbPassword);
    const QString connectionString =
        BuildConnectionString(Settings::read(settings, Settings::ServerName),
                              Settings::read(settings, Settings::ServerPort),
                              Settings::read(settings, Settings::DbUser), password,
                              ReadDbTls(settings));
    password.fill(u'\0');
    m_connection.open(ParseConnectionString(connectionString));
}

namespace {

// Prepares and runs one statement on the connection with the values bound in order.
QSqlQuery run(const QString &connectionName, const char *sql, std::initializer_list<QVariant> values)
{
    QSqlQuery query(QSqlDatabase::database(connectionName, false));
    query.setForwardOnly(true);
    if (!query.prepare(QString::fromLatin1(sql)))
        throw AccountsError(QStringLiteral("cannot prepare \"%1\": %2").arg(QLatin1String(sql), query.lastError().text()).toStdString());
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec()) {
        const QString cause = query.lastError().text().trimmed();
        throw AccountsError(QStringLiteral("\"%1\" failed: %2")
                                .arg(QLatin1String(sql), cause.isEmpty() ? QStringLiteral("no answer from the database server") : cause)
                                .toStdString());
    }
    return query;
}

} // namespace

bool AccountAdmin::exists(const QString &name)
{
    QSqlQuery query = run(m_connection.connectionName(), "select count(*) from xrhstes where ena=?", {text(name)});
    return query.next() && query.value(0).toLongLong() > 0;
}

void AccountAdmin::add(const QString &name, const QString &password, qint32 seconds)
{
    run(m_connection.connectionName(), "insert into xrhstes (ena, dyo, tria) values (?, ?, ?)",
        {text(name), text(password), number(seconds)});
}

int AccountAdmin::setPassword(const QString &name, const QString &password)
{
    return run(m_connection.connectionName(), "update xrhstes set dyo=? where ena=?", {text(password), text(name)})
        .numRowsAffected();
}

int AccountAdmin::topUp(const QString &name, qint32 seconds)
{
    return run(m_connection.connectionName(), "update xrhstes set tria=tria+? where ena=? and tria<=2147483647-?",
               {number(seconds), text(name), number(seconds)})
        .numRowsAffected();
}

int AccountAdmin::remove(const QString &name)
{
    return run(m_connection.connectionName(), "delete from xrhstes where ena=?", {text(name)}).numRowsAffected();
}

QList<AccountLine> AccountAdmin::list(const QString &likePattern)
{
    QSqlQuery query = run(m_connection.connectionName(), "select ena, tria from xrhstes where ena like ? order by ena, aa",
                          {text(likePattern)});
    QList<AccountLine> lines;
    while (query.next())
        lines.append({query.value(0).toString(), query.value(1).toInt()});
    return lines;
}
