#pragma once

#include <QStringList>
#include <QTextStream>

class PasswordInput;

// The operator's command-line access to the account table, through the settings file's
// server, port and database user, as the lock client connects. Returns the exit status:
// 0 done, 1 the account exists or does not, a bad password or a database failure, 2 usage.
int runAccountsTool(const QStringList &arguments, const QString &defaultFile, PasswordInput &passwords,
                    QTextStream &out, QTextStream &err);

// Seconds as h:mm:ss, hours not wrapped, a minus sign before a debt ("-0:00:10").
QString formatSeconds(qint32 seconds);
