#pragma once

// The floor's database accounts on the private MariaDB, as scripts/grants.sql makes them,
// and settings files that connect as one of them.

#include "PrivateDb.h"
#include "TestSettings.h"
#include "settings/SettingsKeys.h"

#include <QProcess>

namespace FloorDb {

// Test-only passwords of the private server's accounts.
inline QString workstationPassword() { return QStringLiteral("ws-test-pass"); }
inline QString operatorPassword() { return QStringLiteral("op-test-pass"); }

// Runs scripts/grants.sql for connections from 127.0.0.1 and unlocks both accounts; also a
// user that may use the account table only, as a deployment that never gave the floor's grants.
inline void installGrants()
{
    QFile grants(QStringLiteral(TOLLVANE_SOURCE_DIR "/scripts/grants.sql"));
    if (!grants.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read scripts/grants.sql");
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TOLLVANE_DB_PORT"), PrivateDb::port());
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(TOLLVANE_SOURCE_DIR "/scripts/db"), {QStringLiteral("sql")});
    process.write("SET @workstations = '127.0.0.1', @front_desk = '127.0.0.1';\n" + grants.readAll());
    process.closeWriteChannel();
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        throw std::runtime_error("grants.sql failed: " + process.readAllStandardError().toStdString());
    PrivateDb::sql(QStringLiteral("ALTER USER 'tollvane_workstation'@'127.0.0.1' IDENTIFIED BY '%1' ACCOUNT UNLOCK")
                       .arg(workstationPassword()));
    PrivateDb::sql(QStringLiteral("ALTER USER 'tollvane_operator'@'127.0.0.1' IDENTIFIED BY '%1' ACCOUNT UNLOCK")
                       .arg(operatorPassword()));
    PrivateDb::sql(QStringLiteral("CREATE USER IF NOT EXISTS 'tollvane_nofloor'@'127.0.0.1' IDENTIFIED BY 'nofloor-pass'"));
    PrivateDb::sql(QStringLiteral("GRANT SELECT, UPDATE (tria) ON Brantquill.xrhstes TO 'tollvane_nofloor'@'127.0.0.1'"));
}

// The settings of a client (or tool) on the private server as that user.
inline void connectAs(IniFile &file, const QString &user, const QString &password)
{
    Settings::write(file, Settings::ServerName, QStringLiteral("127.0.0.1"));
    Settings::write(file, Settings::ServerPort, PrivateDb::port());
    Settings::write(file, Settings::DbUser, user);
    Settings::write(file, Settings::DbPassword, password);
}

// Removes the floor's rows of one workstation when it goes out of scope.
class WorkstationRows
{
public:
    explicit WorkstationRows(QString name) : m_name(std::move(name)) { clear(); }
    ~WorkstationRows()
    {
        try {
            clear();
        } catch (const std::exception &error) {
            qWarning("could not remove the floor's test rows: %s", error.what());
        }
    }
    WorkstationRows(const WorkstationRows &) = delete;
    WorkstationRows &operator=(const WorkstationRows &) = delete;

    QString name() const { return m_name; }
    // One column of the workstation's row.
    QString column(const QString &name) const
    {
        return PrivateDb::sql(QStringLiteral("select %1 from workstations where name = %2")
                                  .arg(name, PrivateDb::literal(m_name)));
    }
    // workstation-relative session rows, tab-separated: account_name, ended is null, seconds, how.
    QString sessions() const
    {
        return PrivateDb::sql(QStringLiteral("select account_name, ended is null, seconds_charged, ifnull(how_ended, '')"
                                             " from sessions where workstation = %1 order by id")
                                  .arg(PrivateDb::literal(m_name)));
    }

private:
    void clear()
    {
        PrivateDb::sql(QStringLiteral("delete from sessions where workstation = %1").arg(PrivateDb::literal(m_name)));
        PrivateDb::sql(QStringLiteral("delete from workstations where name = %1").arg(PrivateDb::literal(m_name)));
    }

    QString m_name;
};

} // namespace FloorDb
