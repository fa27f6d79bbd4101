#pragma once

#include <QString>

// TLS to the account database. Off by default, so that servers without it keep working; on,
// the connection fails unless it is encrypted and the server's certificate verifies.
struct DbTls
{
    bool enabled = false;
    QString caFile; // PEM file of the authority that signed the server's certificate; empty: the system's
};

// The settings a connection string carries, as read back from its text.
struct ConnectionParts
{
    QString driver; // from Extended Properties
    QString server;
    QString port;
    QString database;
    QString user; // "user id"
    QString password;
    DbTls tls; // from Extended Properties
};

// The client's connection string, as text, from the server, port and database credentials.
// With TLS on, Extended Properties also carry the connector's FORCETLS, SSLVERIFY and SSLCA.
QString buildConnectionString(const QString &server, const QString &port,
                              const QString &dbUser = QStringLiteral("root"),
                              const QString &dbPassword = QString(), const DbTls &tls = {});

// The same connection described for the ODBC driver manager (QODBC): driver from the
// Extended Properties, server, port, database, user and password, plus time-outs so that a
// server that stops answering cannot hold the caller, and the TLS options. Throws
// AccountsError when the text names no driver or server, when the user or password begins or
// ends with a blank, when a value holds a NUL character, or when TLS names a CA file that
// cannot be read.
QString toOdbcConnectionString(const QString &connectionString, int timeoutSeconds = 5);
QString toOdbcConnectionString(const ConnectionParts &parts, int timeoutSeconds = 5);

// Reads the text form back: key=value pairs, quoted values, the driver inside Extended
// Properties. Never throws; missing settings stay empty.
ConnectionParts parseConnectionString(const QString &connectionString);
