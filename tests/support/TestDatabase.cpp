/*
 * Reaches the private MariaDB through the scripts/db helper process, not through a database
 * connection. It also finds the server's pid from the pid file the server writes under the port's
 * state folder.
 */
#include "TestDatabase.h"

#include <QFile>
#include <QProcess>

namespace TestDatabase {

QString port()
{
    // Must match the default that scripts/db and the server use, or the pid file is looked up
    // under the wrong port.
    return qEnvironmentVariable("TOLLVANE_DB_PORT", QStringLiteral("33306"));
}

QStringList sql(const QString &statements, bool *ok)
{
    QProcess db;
    // The port comes from the inherited environment, so TOLLVANE_DB_PORT chooses the server here
    // as well.
    db.start(QStringLiteral(TOLLVANE_SOURCE_DIR "/scripts/db"), {QStringLiteral("sql"), statements});
    const bool finished = db.waitForFinished(30000);
    const bool good = finished && db.exitStatus() == QProcess::NormalExit && db.exitCode() == 0;
    if (ok != nullptr)
        *ok = good;
    // On failure, stderr takes the place of the rows, so the caller gets the error text in the
    // returned list. Blank lines are dropped in both cases.
    const QString output = QString::fromUtf8(good ? db.readAllStandardOutput() : db.readAllStandardError());
    return output.split(u'\n', Qt::SkipEmptyParts);
}

qint64 serverPid()
{
    QFile pidFile(QStringLiteral(TOLLVANE_SOURCE_DIR "/.state/mariadb/%1/mariadbd.pid").arg(port()));
    if (!pidFile.open(QIODevice::ReadOnly))
        return 0;
    // A missing file gives 0, and so does text that is not a number.
    return pidFile.readAll().trimmed().toLongLong();
}

} // namespace TestDatabase
