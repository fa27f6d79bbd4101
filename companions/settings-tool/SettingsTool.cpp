#include "SettingsTool.h"

#include "FileOption.h"

#include "settings/Cipher.h"
#include "settings/CodePage.h"
#include "settings/IniFile.h"
#include "settings/SettingsKeys.h"

namespace {

const char *const kUsage =
    "usage: tollvane-settings [--file PATH] COMMAND\n"
    "  set SECTION KEY VALUE   store a value, enciphered where the key is stored enciphered\n"
    "  get SECTION KEY         print a stored value, deciphered where it is stored enciphered\n"
    "  encipher TEXT           print TEXT enciphered as the settings file stores it\n"
    "  decipher HEX            print the plain text of an enciphered value\n"
    "  defaults                add every missing key with its default value\n"
    "set takes --encipher and get takes --decipher for enciphered keys only.\n"
    "Without --file the tool uses tollvane.ini beside itself.\n"
    "Keys (section and key match without regard to case):\n";

void printKeys(QTextStream &err)
{
    for (const SettingKey *key : Settings::all()) {
        err << "  " << QStringLiteral("%1 %2 %3 ")
                           .arg(key->sectionName(), -9)
                           .arg(key->keyName(), -17)
                           .arg(key->enciphered ? QStringLiteral("enciphered")
                                                : QStringLiteral("plain"),
                                -10)
            << key->meaning << '\n';
    }
}

int usage(QTextStream &err, const QString &problem = QString())
{
    if (!problem.isEmpty())
        err << "tollvane-settings: " << problem << '\n';
    err << kUsage;
    printKeys(err);
    err.flush();
    return 2;
}

// Writes each key of the table that the file lacks (or holds empty), so that an administrator
// finds every setting in a new file; values already there stay as they are.
bool writeDefaults(const IniFile &ini)
{
    const QString absent = QStringLiteral("\x7f");
    for (const SettingKey *key : Settings::all()) {
        if (ini.ReadIniValue(key->sectionName(), key->keyName(), absent) == absent
            && !Settings::write(ini, *key, key->defaultText()))
            return false;
    }
    return true;
}

// Removes a flag wherever it stands; true when it was there.
bool takeFlag(QStringList &args, const QString &flag)
{
    return args.removeAll(flag) > 0;
}

QString keyLabel(const SettingKey &key)
{
    return QStringLiteral("%1 in [%2]").arg(key.keyName(), key.sectionName());
}

// The table's key for section and name, or null after saying why (never echoing a value).
const SettingKey *lookUp(const QString &section, const QString &name, QTextStream &err)
{
    const SettingKey *key = Settings::find(section, name);
    if (!key) {
        usage(err, QStringLiteral("%1 in [%2] is not a setting of the lock client")
                       .arg(name, section));
    }
    return key;
}

// A flag asking for the cipher on a key stored plain is a mistake worth stopping for.
bool flagAgrees(const SettingKey &key, bool flagGiven, const char *flag, QTextStream &err)
{
    if (!flagGiven || key.enciphered)
        return true;
    err << "tollvane-settings: " << keyLabel(key) << " is stored plain; leave out " << flag
        << '\n';
    return false;
}

// Such text would be stored as '?' and read back as another text; the characters themselves
// are not named, since the text may be a password.
bool storable(const QString &text, const QString &what, QTextStream &err)
{
    if (CodePage::unstorable(text).isEmpty())
        return true;
    err << "tollvane-settings: " << what
        << " holds characters that the settings file's code page (Windows-1253) cannot hold\n";
    return false;
}

int setValue(const IniFile &ini, const QStringList &args, bool encipher, QTextStream &err)
{
    const SettingKey *key = lookUp(args.at(0), args.at(1), err);
    if (!key)
        return 2;
    if (!flagAgrees(*key, encipher, "--encipher", err))
        return 2;
    if (!storable(args.at(2), QStringLiteral("the value for ") + keyLabel(*key), err)) {
        err << "tollvane-settings: nothing was written\n";
        return 2;
    }
    if (!Settings::write(ini, *key, args.at(2))) {
        err << "tollvane-settings: cannot write " << ini.path() << '\n';
        return 1;
    }
    return 0;
}

int getValue(const IniFile &ini, const QStringList &args, bool decipher, QTextStream &out,
             QTextStream &err)
{
    const SettingKey *key = lookUp(args.at(0), args.at(1), err);
    if (!key)
        return 2;
    if (!flagAgrees(*key, decipher, "--decipher", err))
        return 2;
    if (ini.contentRefused()) {
        err << "tollvane-settings: " << ini.path()
            << " was not read (see above); the lock client takes every default\n";
        return 1;
    }
    // A missing key prints an empty line, not the table default, so that it shows as unset.
    const QString stored = ini.ReadIniValue(key->sectionName(), key->keyName(), QString());
    out << (key->enciphered ? DecryptText(stored) : stored) << '\n';
    return 0;
}

} // namespace

int RunSettingsTool(const QStringList &arguments, const QString &defaultFile, QTextStream &out,
                    QTextStream &err)
{
    QStringList args = arguments;
    const std::optional<QString> fileOption = TakeFileOption(args, defaultFile);
    if (!fileOption)
        return usage(err, QStringLiteral("--file needs a path"));
    const QString file = *fileOption;
    const bool encipher = takeFlag(args, QStringLiteral("--encipher"));
    const bool decipher = takeFlag(args, QStringLiteral("--decipher"));
    if (args.isEmpty())
        return usage(err);

    const QString command = args.takeFirst();
    if (command == QLatin1String("set") && args.size() == 3 && !decipher)
        return setValue(IniFile(file), args, encipher, err);
    if (command == QLatin1String("get") && args.size() == 2 && !encipher)
        return getValue(IniFile(file), args, decipher, out, err);
    if (command == QLatin1String("defaults") && args.isEmpty() && !encipher && !decipher) {
        if (!writeDefaults(IniFile(file))) {
            err << "tollvane-settings: cannot write " << file << '\n';
            return 1;
        }
        return 0;
    }
    if (command == QLatin1String("encipher") && args.size() == 1 && !encipher && !decipher) {
        if (!storable(args.at(0), QStringLiteral("the text"), err))
            return 2;
        out << EncryptText(args.at(0)) << '\n';
        return 0;
    }
    if (command == QLatin1String("decipher") && args.size() == 1 && !encipher && !decipher) {
        out << DecryptText(args.at(0)) << '\n';
        return 0;
    }
    return usage(err, QStringLiteral("unknown command or wrong arguments: %1").arg(command));
}
