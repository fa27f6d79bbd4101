#pragma once

#include <QString>

// The settings a connection string carries, as read back from its text.
struct ConnectionParts
{
    QString driver; // from Extended Properties
    QString server;
    QString port;
    QString database;
    QString user; // "user id"
    QString password;
};

// The client's connection string, as text, from the server, port and database credentials.
QString BuildConnectionString(const QString &server, const QString &port,
                              const QString &dbUser = QStringLiteral("root"),
                              const QString &dbPassword = QString());

// The same connection described for the ODBC driver manager (QODBC): driver from the
// Extended Properties, server, port, database, user and password, plus time-outs so that a
// server that stops answering cannot hold the caller. Throws AccountsError when the text
// names no driver or server, when the user or password begins or ends with a blank, or when
// a value holds a NUL character.
QString ToOdbcConnectionString(const QString &connectionString, int timeoutSeconds = 5);
QString ToOdbcConnectionString(const ConnectionParts &parts, int timeoutSeconds = 5);

// Reads the text form back: key=value pairs, quoted values, the driver inside Extended
// Properties. Never throws; missing settings stay empty.
ConnectionParts ParseConnectionString(const QString &connectionString);
