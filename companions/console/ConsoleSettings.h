#pragma once

#include "accounts/ConnectionString.h"
#include "settings/SettingsKeys.h"

class IniFile;

// The console's own small settings file (section Console): where the account database is and
// who the operator connects as. The password is stored only when the operator asks, and then
// enciphered as the client stores its own.
namespace ConsoleSettings {

extern const SettingKey ServerName;
extern const SettingKey ServerPort;
extern const SettingKey DbUser;
extern const SettingKey DbPassword;
extern const SettingKey DbTls;
extern const SettingKey DbTlsCaFile;

// tollvane-console.ini in the user's configuration folder.
QString defaultPath();

// The connection the file describes, with this password.
ConnectionParts connectionParts(const IniFile &file, const QString &password);

} // namespace ConsoleSettings
