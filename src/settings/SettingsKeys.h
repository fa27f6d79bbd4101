#pragma once

#include <QString>

#include <span>

class IniFile;

// Every key of the settings file in one table, so the lock client, the preferences dialog
// and the settings tool cannot drift apart.
struct SettingKey
{
    const char *section;
    const char *key;
    const char *defaultValue; // plain text; enciphered keys are enciphered on reading
    bool enciphered;
    const char *meaning; // shown by the settings tool's help

    QString sectionName() const { return QString::fromLatin1(section); }
    QString keyName() const { return QString::fromLatin1(key); }
    QString defaultText() const { return QString::fromUtf8(defaultValue); }
};

namespace Settings {

extern const SettingKey TimeToRestat;
extern const SettingKey CloseAllPrograms;
extern const SettingKey RestartComputer;
extern const SettingKey CloseSessionPrograms;
extern const SettingKey ServerPort;
extern const SettingKey ServerName;
extern const SettingKey DbUser;
extern const SettingKey DbPassword;
extern const SettingKey DbTls;
extern const SettingKey DbTlsCaFile;
extern const SettingKey CustUserName;
extern const SettingKey CustUserPass;
extern const SettingKey Uesheikonas;
extern const SettingKey AltTab;
extern const SettingKey CtrlAltDel;
extern const SettingKey CtrlEsc;
extern const SettingKey TaskBarStart;
extern const SettingKey TimeFormLeft;
extern const SettingKey TimeFormTop;
extern const SettingKey WorkstationName;

std::span<const SettingKey *const> all();

// The key with this section and name, matched without regard to case as the settings file
// is read; null for a key the table does not hold.
const SettingKey *find(QStringView section, QStringView key);

// Reads a key with its table default, deciphering where the key is stored enciphered.
QString read(const IniFile &file, const SettingKey &key);

// Writes a key, enciphering where the key is stored enciphered; false (logged) when the
// text holds a character the code page cannot hold or the file could not be written.
bool write(IniFile &file, const SettingKey &key, const QString &plainValue);

} // namespace Settings
