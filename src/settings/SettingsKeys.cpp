/*
 * Holds the table of every settings key and the read and write paths through it. Each key records
 * its section, name, plain default, whether it is stored enciphered, and its help text. read and
 * write go through IniFile and apply encryptText and decryptText only for enciphered keys. find
 * searches only the entries that all() returns, so a key defined here but left out of that array
 * can never be found.
 */
#include "SettingsKeys.h"

#include "Cipher.h"
#include "CodePage.h"
#include "IniFile.h"
#include "common/Logging.h"

#include <array>

namespace Settings {

// clang-format off
const SettingKey TimeToRestat     {"Plhktra",  "TimeToRestat",     "2",         false, "idle time before the idle action, in units of two minutes"};
const SettingKey CloseAllPrograms {"Plhktra",  "CloseAllPrograms", "0",         false, "1: the idle action runs CloseAllWindows.exe"};
const SettingKey RestartComputer  {"Plhktra",  "RestartComputer",  "0",         false, "1: the idle action restarts the computer"};
const SettingKey CloseSessionPrograms {"Plhktra", "CloseSessionPrograms", "1",  false, "1: the X programs a session started are closed, then killed, when it ends"};
// ServerPort, ServerName, DbPassword, CustUserName and CustUserPass are stored enciphered, so
// their plain defaults here are enciphered by read before being used as the file default.
const SettingKey ServerPort       {"Plhktra",  "ServerPort",       "3306",      true,  "TCP port of the account database"};
const SettingKey ServerName       {"Plhktra",  "ServerName",       "127.0.0.1", true,  "host name or address of the account database"};
const SettingKey DbUser           {"Plhktra",  "DbUser",           "root",      false, "database user of the account table"};
const SettingKey DbPassword       {"Plhktra",  "DbPassword",       "",          true,  "password of that database user"};
const SettingKey DbTls            {"Plhktra",  "DbTls",            "0",         false, "1: TLS to the account database, its certificate verified"};
const SettingKey DbTlsCaFile      {"Plhktra",  "DbTlsCaFile",      "",          false, "CA certificate (PEM) that signed the database server's; empty: the system's"};
const SettingKey CustUserName     {"Prefer",   "CustUserName",     "",          true,  "administrator user name"};
// The key name starts in lower case, but lookups fold case, so a line spelled CustUserPass in the
// file still matches it.
const SettingKey CustUserPass     {"Prefer",   "custUserPass",     "",          true,  "administrator password"};
const SettingKey Uesheikonas      {"Prefer",   "Uesheikonas",      "",          false, "background picture of the lock window"};
const SettingKey AltTab           {"Plhktra",  "AltTab",           "0",         false, "1: Alt+Tab stays disabled during a session"};
const SettingKey CtrlAltDel       {"Plhktra",  "CtrlAltDel",       "0",         false, "1: Ctrl+Alt+Del stays disabled during a session"};
const SettingKey CtrlEsc          {"Plhktra",  "CtrlEsc",          "0",         false, "1: task switching and the task manager stay disabled during a session"};
// Unlike the 0 and 1 defaults of the other switches, this default is the word true.
const SettingKey TaskBarStart     {"Plhktra",  "TaskBarStart",     "true",      false, "true: taskbar and application menu stay hidden during a session"};
const SettingKey TimeFormLeft     {"TimeForm", "Left",             "0",         false, "left edge of the countdown window, in twips"};
const SettingKey TimeFormTop      {"TimeForm", "Top",              "0",         false, "top edge of the countdown window, in twips"};
const SettingKey WorkstationName  {"Plhktra",  "WorkstationName",  "",          false, "this workstation's name on the operator's floor; empty: the host name"};
// clang-format on

std::span<const SettingKey *const> all()
{
    // Twenty slots for the twenty keys defined above. Adding a key needs both a new entry and a
    // larger size, since an unfilled slot would be a null pointer that find dereferences. The
    // order is find's search order and differs from the order of definition: DbTls and DbTlsCaFile
    // come late.
    static const std::array<const SettingKey *, 20> keys = {
        &TimeToRestat, &CloseAllPrograms, &RestartComputer, &CloseSessionPrograms, &ServerPort, &ServerName,
        &DbUser,       &DbPassword,       &CustUserName,    &CustUserPass, &Uesheikonas,
        &AltTab,       &CtrlAltDel,       &CtrlEsc,         &TaskBarStart, &TimeFormLeft,
        &TimeFormTop,  &DbTls,            &DbTlsCaFile,     &WorkstationName};
    // The static array lives for the whole program, so the span handed out never dangles.
    return keys;
}

// Scans the twenty entries in turn and returns the first match. No two entries share a section and
// key, even with case folded, so at most one can match.
const SettingKey *find(QStringView section, QStringView key)
{
    for (const SettingKey *entry : all()) {
        // The table's names are plain ASCII, so comparing them as Latin-1 with case folded agrees
        // with the case-insensitive lookup of the settings file.
        if (section.compare(QLatin1StringView(entry->section), Qt::CaseInsensitive) == 0
            && key.compare(QLatin1StringView(entry->key), Qt::CaseInsensitive) == 0)
            return entry;
    }
    return nullptr;
}

QString read(const IniFile &file, const SettingKey &key)
{
    // Plain keys pass their default straight through as the value for a missing or blank entry.
    if (!key.enciphered)
        return file.readIniValue(key.sectionName(), key.keyName(), key.defaultText());
    // The default is enciphered first so that a stored value and a default take the same path
    // through decryptText, and the caller gets the table default back in plain text.
    const QString stored =
        file.readIniValue(key.sectionName(), key.keyName(), encryptText(key.defaultText()));
    return decryptText(stored);
}

// Both refusals return false with a log line. This one leaves the file untouched, and
// writeIniValue adds its own refusals, such as a line break.
bool write(IniFile &file, const SettingKey &key, const QString &plainValue)
{
    // Checked before the cipher, which would turn such characters into enciphered '?'.
    if (!CodePage::unstorable(plainValue).isEmpty()) {
        // Refused before the file is read again, so nothing is written and the log names the key
        // and file.
        qCWarning(lcSettings).noquote() << "Not writing" << key.keyName() << "into settings file"
                                        << file.path() << ": Windows-1253 cannot hold its text";
        return false;
    }
    // Only the stored text is enciphered; the code-page check above ran on the plain text.
    return file.writeIniValue(key.sectionName(), key.keyName(),
                              key.enciphered ? encryptText(plainValue) : plainValue);
}

} // namespace Settings
