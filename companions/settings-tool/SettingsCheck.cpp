/*
 * Walks the lock client's login path one step at a time and prints each outcome to out. The steps
 * are the settings file, the connection parts, the password, the connection, the login query, the
 * time left and a charge of 0 seconds. The first failure prints a result line through cannot and
 * stops with 1; a missing password stops with 2. Once set, the scope guards overwrite both
 * passwords on every return.
 */
#include "SettingsCheck.h"

#include "PasswordInput.h"

#include "accounts/AccountsError.h"
#include "accounts/ColumnValue.h"
#include "accounts/OdbcAccountStore.h"
#include "accounts/SettingsConnection.h"
#include "settings/Conversions.h"
#include "settings/IniFile.h"

#include <QScopeGuard>

namespace {

// Prints the final negative result line, flushes and returns exit status 1.
int cannot(QTextStream &out, const QString &account, const QString &why)
{
    out << "result: a login as \"" << account << "\" cannot succeed: " << why << '\n';
    out.flush();
    return 1;
}

// The summary names every connection part except the password.
QString describe(const ConnectionParts &parts)
{
    QString tls = QStringLiteral("off");
    if (parts.tls.enabled) {
        tls = parts.tls.caFile.isEmpty() ? QStringLiteral("on, the system's CA certificates")
                                         : QStringLiteral("on, CA certificate ") + parts.tls.caFile;
    }
    return QStringLiteral("driver \"%1\", server %2, port %3, database %4, user %5, TLS %6")
            .arg(parts.driver, parts.server, parts.port, parts.database, parts.user, tls);
}

} // namespace

int runSettingsCheck(const IniFile &settings, const QString &account, PasswordInput &input,
                     QTextStream &out)
{
    out << "settings file: " << settings.path();
    if (settings.contentRefused()) {
        out << ": FAILED, not read (see above)\n";
        return cannot(out, account, QStringLiteral("the lock client takes every default"));
    }
    out << (fileExists(settings.path()) ? ": read\n" : ": missing, every setting at its default\n");
    ConnectionParts parts = connectionFromSettings(settings);
    const auto wipeDbPassword = qScopeGuard([&parts] { parts.password.fill(u'\0'); });
    out << "database: " << describe(parts) << '\n';
    out.flush();

    QString problem;
    QString password = input.read(QStringLiteral("password of the account ") + account, problem);
    const auto wipePassword = qScopeGuard([&password] { password.fill(u'\0'); });
    // Only a null password stops here; an empty one is still tried against the database.
    if (password.isNull()) {
        out << "password: " << problem << '\n';
        return 2;
    }

    // Connection and query failures each stop at their own step, so the printed lines show how far
    // the login got.
    OdbcAccountStore connection;
    try {
        connection.open(parts);
        out << "connect: ok\n";
    } catch (const AccountsError &error) {
        out << "connect: FAILED: " << QString::fromUtf8(error.what()) << '\n';
        return cannot(out, account, QStringLiteral("no connection"));
    }
    out.flush();
    std::optional<LoginRow> row;
    try {
        row = connection.runLoginQuery(account, password);
    } catch (const AccountsError &error) {
        out << "login query: FAILED: " << QString::fromUtf8(error.what()) << '\n';
        return cannot(out, account, QStringLiteral("the login query fails"));
    }
    if (!row) {
        out << "login query: ok, but no account \"" << account << "\" with that password\n";
        return cannot(out, account, QStringLiteral("the lock window would say \"User name or password is not valid\""));
    }
    qint32 timeLeft = 0;
    try {
        // tria holds the account's seconds left; a value that is not a number fails the check.
        timeLeft = columnToLong(row->tria, "tria");
    } catch (const ConversionError &error) {
        out << "login query: FAILED: " << QString::fromUtf8(error.what()) << '\n';
        return cannot(out, account, QStringLiteral("its time left is not a number"));
    }
    out << "login query: ok, account found with " << timeLeft << " seconds left\n";
    // Zero or negative time left ends the check here.
    if (timeLeft < 1)
        return cannot(out, account, QStringLiteral("no time left"));
    // A session whose first tick fails ends after 10 seconds: the tick's statements run too,
    // charging nothing.
    try {
        // The account's aa value goes with the 0-second charge, so the statements run without
        // changing the time left.
        connection.charge(0, columnToLong(row->aa, "aa"));
        out << "charge statements (0 seconds): ok\n";
    } catch (const std::exception &error) {
        out << "charge statements (0 seconds): FAILED: " << QString::fromUtf8(error.what()) << '\n';
        return cannot(out, account, QStringLiteral("a session would end at its first tick"));
    }
    out << "result: a login as \"" << account << "\" could succeed\n";
    out.flush();
    return 0;
}
