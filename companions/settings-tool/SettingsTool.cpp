#include "SettingsTool.h"

#include "settings/Cipher.h"
#include "settings/IniFile.h"
#include "settings/SettingsKeys.h"

namespace {

const char *const kUsage =
    "usage: tollvane-settings [--file PATH] COMMAND\n"
    "  set SECTION KEY VALUE [--encipher]   store a value (enciphered with --encipher)\n"
    "  get SECTION KEY [--decipher]         print a stored value (deciphered with --decipher)\n"
    "  encipher TEXT                        print TEXT enciphered as the settings file stores it\n"
    "  decipher HEX                         print the plain text of an enciphered value\n"
    "  defaults                             add every missing key with its default value\n"
    "Without --file the tool uses tollvane.ini beside itself.\n";

int usage(QTextStream &err, const QString &problem = QString())
{
    if (!problem.isEmpty())
        err << "tollvane-settings: " << problem << '\n';
    err << kUsage;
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

} // namespace

int RunSettingsTool(const QStringList &arguments, const QString &defaultFile, QTextStream &out,
                    QTextStream &err)
{
    QStringList args = arguments;
    QString file = defaultFile;
    if (const qsizetype at = args.indexOf(QStringLiteral("--file")); at >= 0) {
        if (at + 1 >= args.size())
            return usage(err, QStringLiteral("--file needs a path"));
        file = args.at(at + 1);
        args.remove(at, 2);
    }
    const bool encipher = takeFlag(args, QStringLiteral("--encipher"));
    const bool decipher = takeFlag(args, QStringLiteral("--decipher"));
    if (args.isEmpty())
        return usage(err);

    const QString command = args.takeFirst();
    const IniFile ini(file);
    if (command == QLatin1String("set") && args.size() == 3 && !decipher) {
        const QString value = encipher ? EncryptText(args.at(2)) : args.at(2);
        if (!ini.WriteIniValue(args.at(0), args.at(1), value)) {
            err << "tollvane-settings: cannot write " << file << '\n';
            return 1;
        }
        return 0;
    }
    if (command == QLatin1String("get") && args.size() == 2 && !encipher) {
        const QString stored = ini.ReadIniValue(args.at(0), args.at(1), QString());
        out << (decipher ? DecryptText(stored) : stored) << '\n';
        return 0;
    }
    if (command == QLatin1String("defaults") && args.isEmpty() && !encipher && !decipher) {
        if (!writeDefaults(ini)) {
            err << "tollvane-settings: cannot write " << file << '\n';
            return 1;
        }
        return 0;
    }
    if (command == QLatin1String("encipher") && args.size() == 1 && !encipher && !decipher) {
        out << EncryptText(args.at(0)) << '\n';
        return 0;
    }
    if (command == QLatin1String("decipher") && args.size() == 1 && !encipher && !decipher) {
        out << DecryptText(args.at(0)) << '\n';
        return 0;
    }
    return usage(err, QStringLiteral("unknown command or wrong arguments: %1").arg(command));
}
