/*
 * Defines the six keys of the Console section with their defaults and descriptions, and the
 * settings file's default path. It also turns the stored values, plus a password supplied at the
 * time, into ConnectionParts.
 */
#include "ConsoleSettings.h"

#include "settings/IniFile.h"

#include <QStandardPaths>

namespace ConsoleSettings {

// clang-format off
const SettingKey ServerName  {"Console", "ServerName",  "127.0.0.1",         true,  "host name or address of the account database"};
const SettingKey ServerPort  {"Console", "ServerPort",  "3306",              true,  "TCP port of the account database"};
const SettingKey DbUser      {"Console", "DbUser",      "tollvane_operator", false, "the operator's database user"};
const SettingKey DbPassword  {"Console", "DbPassword",  "",                  true,  "that user's password; stored only when the operator asks"};
const SettingKey DbTls       {"Console", "DbTls",       "0",                 false, "1: TLS to the account database, its certificate verified"};
const SettingKey DbTlsCaFile {"Console", "DbTlsCaFile", "",                  false, "CA certificate (PEM) that signed the database server's"};
// clang-format on

QString defaultPath()
{
    // On Linux this is normally ~/.config/tollvane/tollvane-console.ini.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/tollvane/tollvane-console.ini");
}

ConnectionParts connectionParts(const IniFile &file, const QString &password)
{
    ::DbTls tls;
    // Only "1", spaces aside, turns TLS on; "yes" or "true" leave it off.
    tls.enabled = Settings::read(file, ConsoleSettings::DbTls).trimmed() == QLatin1String("1");
    tls.caFile = Settings::read(file, ConsoleSettings::DbTlsCaFile);
    // The parts are made by writing a connection string and parsing it back, so they are whatever
    // parseConnectionString makes of it. That text holds the password and is overwritten right
    // after.
    QString text = buildConnectionString(Settings::read(file, ServerName), Settings::read(file, ServerPort),
                                         Settings::read(file, DbUser), password, tls);
    ConnectionParts parts = parseConnectionString(text);
    text.fill(u'\0');
    return parts;
}

} // namespace ConsoleSettings
