#pragma once

// Helpers for tests against the private MariaDB of scripts/db (started by scripts/test).
// Set-up and read-back go through a plain connection of their own, never through the
// account store under test.

#include "accounts/ConnectionString.h"

#include <QFile>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QStringList>

#include <stdexcept>

namespace PrivateDb {

inline QString port()
{
    return qEnvironmentVariable("TOLLVANE_DB_PORT", QStringLiteral("33306"));
}

inline QString connectionString(const QString &dbPort = port())
{
    return buildConnectionString(QStringLiteral("127.0.0.1"), dbPort);
}

inline ConnectionParts connectionParts(const QString &dbPort = port())
{
    return parseConnectionString(connectionString(dbPort));
}

// Runs scripts/db with the given arguments for the server on dbPort; throws with the
// script's own message when it fails. Returns standard output.
inline QString script(const QStringList &arguments, const QString &dbPort = port())
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TOLLVANE_DB_PORT"), dbPort);
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(TOLLVANE_SOURCE_DIR "/scripts/db"), arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        throw std::runtime_error(QStringLiteral("scripts/db %1 failed: %2")
                                     .arg(arguments.join(QLatin1Char(' ')),
                                          QString::fromUtf8(process.readAllStandardError()))
                                     .toStdString());
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

// A connection of the test's own to Brantquill, beside the one under test; statements go
// through it as plain text. (Spawning the mariadb client per statement is far too slow on a
// busy machine.)
inline QSqlDatabase admin(const QString &dbPort = port())
{
    const QString name = QStringLiteral("privatedb-admin-") + dbPort;
    if (QSqlDatabase::contains(name)) {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        if (db.isOpen())
            return db;
    }
    QSqlDatabase db = QSqlDatabase::contains(name) ? QSqlDatabase::database(name, false)
                                                   : QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name);
    db.setDatabaseName(toOdbcConnectionString(connectionString(dbPort)));
    if (!db.open())
        throw std::runtime_error("cannot reach the private database: " + db.lastError().text().toStdString());
    return db;
}

// One statement in the database Brantquill; the rows come back tab-separated, one line each.
inline QString sql(const QString &statement, const QString &dbPort = port())
{
    QSqlQuery query(admin(dbPort));
    query.setForwardOnly(true);
    if (!query.exec(statement))
        throw std::runtime_error(QStringLiteral("%1: %2").arg(statement, query.lastError().text()).toStdString());
    QStringList lines;
    while (query.isSelect() && query.next()) {
        QStringList columns;
        for (int i = 0; i < query.record().count(); ++i)
            columns << query.value(i).toString();
        lines << columns.join(QLatin1Char('\t'));
    }
    return lines.join(QLatin1Char('\n'));
}

// Empty when the private server answers; otherwise what to tell the person running the test.
inline QString unreachable(const QString &dbPort = port())
{
    try {
        if (sql(QStringLiteral("select 1"), dbPort) == QLatin1String("1"))
            return {};
        return QStringLiteral("the private database on port %1 gave a strange answer").arg(dbPort);
    } catch (const std::exception &error) {
        return QStringLiteral("the private database is not reachable on port %1 "
                              "(start it with scripts/db start): %2")
            .arg(dbPort, QString::fromUtf8(error.what()));
    }
}

// Pid of the private server on dbPort, 0 when it does not run.
inline qint64 serverPid(const QString &dbPort = port())
{
    QFile pidFile(QStringLiteral(TOLLVANE_SOURCE_DIR "/.state/mariadb/%1/mariadbd.pid").arg(dbPort));
    return pidFile.open(QIODevice::ReadOnly) ? pidFile.readAll().trimmed().toLongLong() : 0;
}

// A string literal: backslash and quote escaped, NUL spelled out.
inline QString literal(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('\''), QLatin1String("''"));
    escaped.replace(QChar(u'\0'), QLatin1String("\\0"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

// Every row of xrhstes byte for byte, to show that a statement changed nothing.
inline QString snapshot(const QString &dbPort = port())
{
    return sql(QStringLiteral("select aa, hex(ena), hex(dyo), tria from xrhstes order by aa"), dbPort)
        + QLatin1Char('\n') + sql(QStringLiteral("show tables"), dbPort);
}

// Rows of xrhstes that a test adds; they are deleted again when this goes out of scope,
// also when the test fails half-way.
class TestRows
{
public:
    TestRows() = default;
    TestRows(const TestRows &) = delete;
    TestRows &operator=(const TestRows &) = delete;
    ~TestRows()
    {
        if (m_ids.isEmpty())
            return;
        QStringList ids;
        for (int id : std::as_const(m_ids))
            ids << QString::number(id);
        try {
            sql(QStringLiteral("delete from xrhstes where aa in (%1)").arg(ids.join(QLatin1Char(','))));
        } catch (const std::exception &error) {
            qWarning("could not remove the test rows: %s", error.what());
        }
    }

    // Adds a row and returns its aa.
    int add(const QString &name, const QString &password, qint32 tria)
    {
        sql(QStringLiteral("insert into xrhstes (ena, dyo, tria) values (%1, %2, %3)")
                .arg(literal(name), literal(password))
                .arg(tria));
        const QString out = sql(QStringLiteral("select last_insert_id()"));
        bool ok = false;
        const int id = out.toInt(&ok);
        if (!ok)
            throw std::runtime_error("no id for the new test row: " + out.toStdString());
        m_ids << id;
        return id;
    }

    static qint32 tria(int id)
    {
        const QString out = sql(QStringLiteral("select tria from xrhstes where aa = %1").arg(id));
        bool ok = false;
        const qint32 value = out.toInt(&ok);
        if (!ok)
            throw std::runtime_error(QStringLiteral("no row %1 in xrhstes").arg(id).toStdString());
        return value;
    }

private:
    QList<int> m_ids;
};

// Gives xrhstes.tria another type while this lives, as some deployments have it (a wider
// number, text that may hold anything); the table as it was comes back afterwards.
class TriaColumnAs
{
public:
    explicit TriaColumnAs(const QString &type)
    {
        sql(QStringLiteral("create or replace table xrhstes_kept like xrhstes"));
        sql(QStringLiteral("insert into xrhstes_kept select * from xrhstes"));
        sql(QStringLiteral("alter table xrhstes modify tria %1").arg(type));
    }
    ~TriaColumnAs()
    {
        try {
            sql(QStringLiteral("drop table xrhstes"));
            sql(QStringLiteral("rename table xrhstes_kept to xrhstes"));
        } catch (const std::exception &error) {
            qWarning("could not put the account table back: %s", error.what());
        }
    }
    TriaColumnAs(const TriaColumnAs &) = delete;
    TriaColumnAs &operator=(const TriaColumnAs &) = delete;
};

} // namespace PrivateDb
