#include "SettingsConnection.h"

#include "DbTlsSetting.h"
#include "settings/SettingsKeys.h"

ConnectionParts connectionFromSettings(const IniFile &settings)
{
    QString password = Settings::read(settings, Settings::DbPassword);
    // The connection is described by its text form, read back once, as the client does.
    QString text = buildConnectionString(Settings::read(settings, Settings::ServerName),
                                         Settings::read(settings, Settings::ServerPort),
                                         Settings::read(settings, Settings::DbUser), password,
                                         readDbTls(settings));
    ConnectionParts parts = parseConnectionString(text);
    password.fill(u'\0');
    text.fill(u'\0');
    return parts;
}
