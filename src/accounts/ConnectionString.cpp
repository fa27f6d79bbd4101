#include "ConnectionString.h"

#include "AccountsError.h"

#include <QFileInfo>
#include <QHash>

namespace {

// A value of the text form goes between single quotes (a quote inside doubled) when it
// could otherwise end the value or start another key.
QString textValue(const QString &value, bool alwaysQuote = false)
{
    const bool plain = !value.isEmpty() && value.trimmed() == value
        && !value.contains(QLatin1Char(';')) && !value.contains(QLatin1Char('='))
        && !value.contains(QLatin1Char('\'')) && !value.contains(QLatin1Char('"'));
    if (plain && !alwaysQuote)
        return value;
    QString quoted = value;
    quoted.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// key=value pairs separated by ';'. Keys ignore case and surrounding blanks; a value may be
// quoted with ' or " (the quote doubled inside). Empty segments (";;") are skipped, and the
// first occurrence of a key is the one that counts.
QHash<QString, QString> parsePairs(const QString &text)
{
    QHash<QString, QString> pairs;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const qsizetype keyEnd = [&] {
            qsizetype j = i;
            while (j < n && text[j] != QLatin1Char('=') && text[j] != QLatin1Char(';'))
                ++j;
            return j;
        }();
        const QString key = text.mid(i, keyEnd - i).trimmed().toLower();
        if (keyEnd >= n || text[keyEnd] == QLatin1Char(';')) {
            i = keyEnd + 1; // an empty or key-only segment carries nothing
            continue;
        }
        i = keyEnd + 1;
        while (i < n && text[i].isSpace())
            ++i;
        QString value;
        if (i < n && (text[i] == QLatin1Char('\'') || text[i] == QLatin1Char('"'))) {
            const QChar quote = text[i++];
            while (i < n) {
                if (text[i] == quote) {
                    if (i + 1 < n && text[i + 1] == quote) {
                        value += quote;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                value += text[i++];
            }
            while (i < n && text[i] != QLatin1Char(';'))
                ++i; // anything after the closing quote is ignored
        } else {
            const qsizetype end = text.indexOf(QLatin1Char(';'), i);
            const qsizetype stop = end < 0 ? n : end;
            value = text.mid(i, stop - i).trimmed();
            i = stop;
        }
        ++i; // past the ';'
        if (!key.isEmpty() && !pairs.contains(key))
            pairs.insert(key, value);
    }
    return pairs;
}

// The attributes inside Extended Properties, itself an ODBC attribute list such as
// "driver={MySQL ODBC 3.51 Driver}": a braced value may hold ';', with '}' doubled inside.
// Keys in lower case; the first occurrence counts; parsing stops at an unclosed brace.
QHash<QString, QString> odbcAttributes(const QString &extendedProperties)
{
    QHash<QString, QString> attributes;
    const QString &props = extendedProperties;
    const qsizetype n = props.size();
    qsizetype i = 0;
    while (i < n) {
        const qsizetype eq = props.indexOf(QLatin1Char('='), i);
        if (eq < 0)
            break;
        const QString key = props.mid(i, eq - i).trimmed().toLower();
        i = eq + 1;
        while (i < n && props[i].isSpace())
            ++i;
        QString value;
        if (i < n && props[i] == QLatin1Char('{')) {
            bool closed = false;
            for (++i; i < n && !closed; ++i) {
                if (props[i] != QLatin1Char('}'))
                    value += props[i];
                else if (i + 1 < n && props[i + 1] == QLatin1Char('}'))
                    value += props[i++];
                else
                    closed = true;
            }
            if (!closed)
                break;
            const qsizetype end = props.indexOf(QLatin1Char(';'), i);
            i = end < 0 ? n : end + 1;
        } else {
            const qsizetype end = props.indexOf(QLatin1Char(';'), i);
            value = props.mid(i, end < 0 ? -1 : end - i).trimmed();
            i = end < 0 ? n : end + 1;
        }
        if (!attributes.contains(key))
            attributes.insert(key, value);
    }
    return attributes;
}

// An ODBC attribute value: braced (a '}' inside doubled) whenever it holds anything the
// driver manager or the driver could read as the end of the value or as another key.
QString odbcValue(const QString &value)
{
    static const QString special = QStringLiteral("[]{}(),;?*=!@");
    bool plain = value.trimmed() == value;
    for (const QChar c : value) {
        if (special.contains(c) || c.unicode() < 0x20)
            plain = false;
    }
    if (plain)
        return value;
    QString braced = value;
    braced.replace(QLatin1Char('}'), QLatin1String("}}"));
    return QLatin1Char('{') + braced + QLatin1Char('}');
}

// The connector's TLS attributes: encryption required, the certificate verified (chain and
// host name), against the given authority or else the system's.
QString tlsAttributes(const DbTls &tls)
{
    if (!tls.enabled)
        return {};
    QString attributes = QStringLiteral(";FORCETLS=1;SSLVERIFY=1");
    if (!tls.caFile.isEmpty())
        attributes += QLatin1String(";SSLCA=") + odbcValue(tls.caFile);
    return attributes;
}

} // namespace

QString buildConnectionString(const QString &server, const QString &port, const QString &dbUser,
                              const QString &dbPassword, const DbTls &tls)
{
    return QLatin1String("Provider=MSDASQL.1;Persist Security Info=False;")
        + QLatin1String("UID=Brantquill;;user id=") + textValue(dbUser)
        + QLatin1String(";Password=") + textValue(dbPassword, true) + QLatin1String(";")
        + QLatin1String("database=Brantquill;server=") + textValue(server)
        + QLatin1String(";port=") + textValue(port) + QLatin1String(";")
        + QLatin1String("Extended Properties=")
        + textValue(QLatin1String("driver={MySQL ODBC 3.51 Driver}") + tlsAttributes(tls), true);
}

ConnectionParts parseConnectionString(const QString &connectionString)
{
    const QHash<QString, QString> pairs = parsePairs(connectionString);
    ConnectionParts parts;
    const QHash<QString, QString> attributes =
        odbcAttributes(pairs.value(QStringLiteral("extended properties")));
    parts.driver = attributes.value(QStringLiteral("driver"));
    parts.tls.enabled = attributes.value(QStringLiteral("forcetls")) == QLatin1String("1");
    parts.tls.caFile = attributes.value(QStringLiteral("sslca"));
    parts.server = pairs.value(QStringLiteral("server"));
    parts.port = pairs.value(QStringLiteral("port"));
    parts.database = pairs.value(QStringLiteral("database"), QStringLiteral("Brantquill"));
    // Of the two user ids the text carries, "user id" is the login: it holds the configured
    // database user. "UID=Brantquill" only repeats the database name and is not passed on.
    parts.user = pairs.value(QStringLiteral("user id"));
    parts.password = pairs.value(QStringLiteral("password"));
    return parts;
}

QString toOdbcConnectionString(const QString &connectionString, int timeoutSeconds)
{
    return toOdbcConnectionString(parseConnectionString(connectionString), timeoutSeconds);
}

QString toOdbcConnectionString(const ConnectionParts &parts, int timeoutSeconds)
{
    if (parts.driver.isEmpty())
        throw AccountsError("The connection string names no ODBC driver");
    if (parts.server.isEmpty())
        throw AccountsError("The connection string names no database server");

    // The connector trims every value, braced or not: such a login could never succeed, and
    // the cause would be hard to see behind "access denied".
    if (parts.user.trimmed() != parts.user || parts.password.trimmed() != parts.password)
        throw AccountsError("The database user name and password cannot begin or end with a blank");
    // The driver manager reads the text as a C string: a NUL would cut off the rest, the
    // time-outs included.
    for (const QString *value : {&parts.driver, &parts.server, &parts.port, &parts.database, &parts.user,
                                 &parts.password, &parts.tls.caFile}) {
        if (value->contains(QChar(u'\0')))
            throw AccountsError("The connection string holds a NUL character");
    }

    const QString timeout = QString::number(qMax(1, timeoutSeconds));
    QString odbc = QLatin1String("DRIVER={")
        + QString(parts.driver).replace(QLatin1Char('}'), QLatin1String("}}"))
        + QLatin1String("};SERVER=") + odbcValue(parts.server);
    if (!parts.port.isEmpty())
        odbc += QLatin1String(";PORT=") + odbcValue(parts.port);
    odbc += QLatin1String(";DATABASE=") + odbcValue(parts.database);
    odbc += QLatin1String(";UID=") + odbcValue(parts.user);
    odbc += QLatin1String(";PWD=") + odbcValue(parts.password);
    // Greek names need the full UTF-8 range on the wire.
    odbc += QLatin1String(";CHARSET=utf8mb4");
    // A server that stops answering would otherwise hold every call without limit.
    odbc += QLatin1String(";CONN_TIMEOUT=") + timeout + QLatin1String(";READ_TIMEOUT=") + timeout
        + QLatin1String(";WRITE_TIMEOUT=") + timeout;
    // The connector's own message for an unreadable authority file names no file.
    if (parts.tls.enabled && !parts.tls.caFile.isEmpty() && !QFileInfo(parts.tls.caFile).isReadable())
        throw AccountsError(QStringLiteral("The TLS certificate authority file %1 cannot be read")
                                .arg(parts.tls.caFile)
                                .toStdString());
    odbc += tlsAttributes(parts.tls);
    // No ';' at the end: Qt's ODBC driver counts the closing NUL into the string's length,
    // and a string that ends in ';' then fails to open.
    return odbc;
}
