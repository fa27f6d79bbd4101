#pragma once

#include <QString>
#include <QStringList>

// The private MariaDB that scripts/test starts: port and plain SQL through scripts/db.
namespace TestDatabase {

QString port(); // TOLLVANE_DB_PORT, default 33306
// Runs statements in Brantquill; returns the rows, tab-separated. Fails the test via
// qFatal-free reporting: ok is false and the error text is in the returned list.
QStringList sql(const QString &statements, bool *ok = nullptr);
// Pid of the running server, 0 when none.
qint64 serverPid();

} // namespace TestDatabase
