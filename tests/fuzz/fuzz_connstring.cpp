// The connection string: read as a whole, the input is a connection string in text form;
// split at \x1F it is the server, port, user and password that build one. What the text
// form carries comes back out of it, and the text handed to the ODBC driver manager holds
// exactly the attributes the client means to pass, whatever the values hold.
#include "FuzzCheck.h"

#include "accounts/AccountsError.h"
#include "accounts/ConnectionString.h"

#include <QList>

#include <optional>
#include <utility>

namespace {

using Attributes = QList<std::pair<QString, QString>>;

// The attribute list as the driver reads it: key=value pairs split at ';', a value in
// braces may hold anything, with '}' doubled.
std::optional<Attributes> odbcAttributes(const QString &text)
{
    Attributes attributes;
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype eq = text.indexOf(u'=', i);
        if (eq < 0)
            return std::nullopt;
        const QString key = text.mid(i, eq - i);
        if (key.contains(u';') || key.contains(u'{'))
            return std::nullopt;
        QString value;
        i = eq + 1;
        if (i < text.size() && text[i] == u'{') {
            for (++i;; ++i) {
                if (i >= text.size())
                    return std::nullopt;
                if (text[i] != u'}') {
                    value += text[i];
                } else if (i + 1 < text.size() && text[i + 1] == u'}') {
                    value += text[i++];
                } else {
                    ++i;
                    break;
                }
            }
            if (i < text.size() && text[i] != u';')
                return std::nullopt;
        } else {
            const qsizetype end = text.indexOf(u';', i);
            value = text.mid(i, end < 0 ? -1 : end - i);
            if (value.contains(u'{') || value.contains(u'}') || value.trimmed() != value)
                return std::nullopt;
            i = end < 0 ? text.size() : end;
        }
        attributes.append({key, value});
        ++i; // the ';'
    }
    return attributes;
}

void checkTranslation(const QString &connectionString)
{
    const ConnectionParts parts = parseConnectionString(connectionString);
    const QString all = parts.driver + parts.server + parts.port + parts.database + parts.user + parts.password;
    const bool unusable = parts.driver.isEmpty() || parts.server.isEmpty() || parts.user.trimmed() != parts.user
        || parts.password.trimmed() != parts.password || all.contains(QChar(u'\0'));
    QString odbc;
    try {
        odbc = toOdbcConnectionString(connectionString, 5);
    } catch (const AccountsError &) {
        FUZZ_CHECK(unusable, connectionString);
        return;
    }
    FUZZ_CHECK(!unusable, connectionString << odbc);
    // The driver manager takes the text as a C string: a NUL would cut it short.
    FUZZ_CHECK(!odbc.contains(QChar(u'\0')) && !odbc.endsWith(u';'), connectionString << odbc);

    const auto attributes = odbcAttributes(odbc);
    FUZZ_CHECK(attributes.has_value(), connectionString << odbc);
    Attributes expected{{QStringLiteral("DRIVER"), parts.driver}, {QStringLiteral("SERVER"), parts.server}};
    if (!parts.port.isEmpty())
        expected.append({QStringLiteral("PORT"), parts.port});
    expected += Attributes{{QStringLiteral("DATABASE"), parts.database},
                           {QStringLiteral("UID"), parts.user},
                           {QStringLiteral("PWD"), parts.password},
                           {QStringLiteral("CHARSET"), QStringLiteral("utf8mb4")},
                           {QStringLiteral("CONN_TIMEOUT"), QStringLiteral("5")},
                           {QStringLiteral("READ_TIMEOUT"), QStringLiteral("5")},
                           {QStringLiteral("WRITE_TIMEOUT"), QStringLiteral("5")}};
    FUZZ_CHECK(*attributes == expected, connectionString << odbc);
}

void checkTextForm(const QStringList &fields)
{
    const QString server = fields.value(0);
    const QString port = fields.value(1);
    const QString user = fields.value(2, QStringLiteral("root"));
    const QString password = fields.value(3);
    const QString text = buildConnectionString(server, port, user, password);
    const ConnectionParts parts = parseConnectionString(text);
    FUZZ_CHECK(parts.server == server && parts.port == port && parts.user == user && parts.password == password
                   && parts.database == QLatin1String("Brantquill")
                   && parts.driver == QLatin1String("MySQL ODBC 3.51 Driver"),
               fields << text);
    checkTranslation(text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(Fuzz::bytes(data, size));
    checkTranslation(text);
    checkTextForm(text.split(u'\x1F'));
    return 0;
}
