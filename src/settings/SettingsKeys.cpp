#include "SettingsKeys.h"

#include "Cipher.h"
#include "IniFile.h"

#include <array>

namespace Settings {

// clang-format off
const SettingKey TimeToRestat     {"Plhktra",  "TimeToRestat",     "2",         false, "lock window at start-up; preferences", "idle time before the idle action, in units of two minutes"};
const SettingKey CloseAllPrograms {"Plhktra",  "CloseAllPrograms", "0",         false, "lock window at start-up; preferences", "idle action: run CloseAllWindows.exe"};
const SettingKey RestartComputer  {"Plhktra",  "RestartComputer",  "0",         false, "lock window at start-up; preferences", "idle action: restart the computer"};
const SettingKey ServerPort       {"Plhktra",  "ServerPort",       "3306",      true,  "lock window at start-up",              "TCP port of the account database"};
const SettingKey ServerName       {"Plhktra",  "ServerName",       "127.0.0.1", true,  "lock window at start-up",              "host name or address of the account database"};
const SettingKey DbUser           {"Plhktra",  "DbUser",           "root",      false, "account check",                        "database user of the account table"};
const SettingKey DbPassword       {"Plhktra",  "DbPassword",       "",          true,  "account check",                        "password of that database user"};
const SettingKey DbTls            {"Plhktra",  "DbTls",            "0",         false, "account check",                        "1: TLS to the account database, its certificate verified"};
const SettingKey DbTlsCaFile      {"Plhktra",  "DbTlsCaFile",      "",          false, "account check",                        "CA certificate (PEM) that signed the database server's; empty: the system's"};
const SettingKey CustUserName     {"Prefer",   "CustUserName",     "",          true,  "lock window at start-up; preferences", "administrator user name"};
const SettingKey CustUserPass     {"Prefer",   "custUserPass",     "",          true,  "lock window at start-up; preferences", "administrator password"};
const SettingKey Uesheikonas      {"Prefer",   "Uesheikonas",      "",          false, "lock window at start-up; preferences", "background picture of the lock window"};
const SettingKey AltTab           {"Plhktra",  "AltTab",           "0",         false, "login; preferences",                   "1: Alt+Tab stays disabled during a session"};
const SettingKey CtrlAltDel       {"Plhktra",  "CtrlAltDel",       "0",         false, "login; preferences",                   "1: Ctrl+Alt+Del stays disabled during a session"};
const SettingKey CtrlEsc          {"Plhktra",  "CtrlEsc",          "0",         false, "login; preferences",                   "1: task switching and the task manager stay disabled during a session"};
const SettingKey TaskBarStart     {"Plhktra",  "TaskBarStart",     "true",      false, "login; preferences (default 0)",       "true: taskbar and application menu stay hidden during a session"};
const SettingKey TimeFormLeft     {"TimeForm", "Left",             "0",         false, "countdown window",                     "left edge of the countdown window, in twips"};
const SettingKey TimeFormTop      {"TimeForm", "Top",              "0",         false, "countdown window",                     "top edge of the countdown window, in twips"};
// clang-format on

std::span<const SettingKey *const> all()
{
    static const std::array<const SettingKey *, 18> keys = {
        &TimeToRestat, &CloseAllPrograms, &RestartComputer, &ServerPort, &ServerName,
        &DbUser,       &DbPassword,       &CustUserName,    &CustUserPass, &Uesheikonas,
        &AltTab,       &CtrlAltDel,       &CtrlEsc,         &TaskBarStart, &TimeFormLeft,
        &TimeFormTop,  &DbTls,            &DbTlsCaFile};
    return keys;
}

QString read(const IniFile &file, const SettingKey &key)
{
    if (!key.enciphered)
        return file.ReadIniValue(key.sectionName(), key.keyName(), key.defaultText());
    const QString stored =
        file.ReadIniValue(key.sectionName(), key.keyName(), EncryptText(key.defaultText()));
    return DecryptText(stored);
}

bool write(const IniFile &file, const SettingKey &key, const QString &plainValue)
{
    return file.WriteIniValue(key.sectionName(), key.keyName(),
                              key.enciphered ? EncryptText(plainValue) : plainValue);
}

} // namespace Settings
