/*
 * Command-line tool for the settings file: it stores, prints, enciphers and deciphers values,
 * writes missing defaults and runs the login check. runSettingsTool strips --help, --file and the
 * flags from wherever they stand and refuses any other option. It then picks the command by its
 * name, its argument count and the flags allowed with it. Keys come from the Settings table, and a
 * name outside it is a usage error. Exit status 2 means bad usage or input, 1 a failed write or
 * unread file, and 0 success.
 */
#include "SettingsTool.h"

#include "FileOption.h"
#include "PasswordInput.h"
#include "SettingsCheck.h"
#include "ToolArguments.h"

#include "settings/Cipher.h"
#include "settings/CodePage.h"
#include "settings/IniFile.h"
#include "settings/SettingsKeys.h"

#include <QScopeGuard>

namespace {

const char *const kUsage =
    "usage: tollvane-settings [--file PATH] COMMAND\n"
    "       tollvane-settings --help | --version\n"
    "  set SECTION KEY VALUE   store a value, enciphered where the key is stored enciphered\n"
    "  set SECTION KEY --stdin the same with the value from standard input (at a terminal:\n"
    "                          typed twice, not shown); the only way for a password\n"
    "  get SECTION KEY         print a stored value, deciphered where it is stored enciphered\n"
    "  encipher TEXT           print TEXT enciphered as the settings file stores it\n"
    "  decipher HEX            print the plain text of an enciphered value\n"
    "  defaults                add every missing key with its default value\n"
    "  check ACCOUNT           connect to the account database as the lock client does and\n"
    "                          look the account up with its password (from standard input);\n"
    "                          exit status 0 only when a login could succeed\n"
    "set takes --encipher and get takes --decipher for enciphered keys only.\n"
    "Without --file the tool uses tollvane.ini beside itself. A value that starts with \"-\"\n"
    "and a letter goes after \"--\". Run as root, it keeps the file's owner, group and mode.\n"
    "Keys (section and key match without regard to case):\n";

// Negative field widths left-align and pad: section to 9, key to 17 and storage to 10 characters,
// followed by the meaning.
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

void printUsage(QTextStream &stream)
{
    stream << kUsage;
    printKeys(stream);
    stream.flush();
}

// Prints the problem, if any, then the whole usage with the key table on err, and returns 2.
int usage(QTextStream &err, const QString &problem = QString())
{
    if (!problem.isEmpty())
        err << "tollvane-settings: " << problem << '\n';
    printUsage(err);
    return 2;
}

// A command line the tool cannot read at all: one line, no usage.
int refuseArgument(QTextStream &err, const QString &problem)
{
    err << "tollvane-settings: " << problem << " (see tollvane-settings --help)\n";
    err.flush();
    return 2;
}

// Writes each key of the table that the file lacks (or holds empty), so that an administrator
// finds every setting in a new file; values already there stay as they are.
bool writeDefaults(IniFile &ini)
{
    // A key counts as missing when the read returns this fallback; writing stops at the first
    // failed write.
    const QString absent = QStringLiteral("\x7f");
    for (const SettingKey *key : Settings::all()) {
        if (ini.readIniValue(key->sectionName(), key->keyName(), absent) == absent
            && !Settings::write(ini, *key, key->defaultText()))
            return false;
    }
    return true;
}

// Removes a flag wherever it stands; true when it was there.
bool takeFlag(QStringList &args, const QString &flag)
{
    // removeAll drops every copy, so a flag given twice is taken once.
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
    // No flag, or a key stored enciphered, passes; the check refuses the flag only on a plain key.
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
    // unstorable lists the characters the code page lacks; an empty list means all of them fit.
    if (CodePage::unstorable(text).isEmpty())
        return true;
    err << "tollvane-settings: " << what
        << " holds characters that the settings file's code page (Windows-1253) cannot hold\n";
    return false;
}

bool isPassword(const SettingKey &key)
{
    // Compares addresses with the two password entries of the table, so only those keys count,
    // whatever their names.
    return &key == &Settings::DbPassword || &key == &Settings::CustUserPass;
}

// The value from the command line, or from input with --stdin; null after saying why.
QString valueToSet(const SettingKey &key, const QStringList &args, PasswordInput *input, QTextStream &err)
{
    // Without --stdin, args holds SECTION KEY VALUE, so the value is at index 2.
    if (!input) {
        if (isPassword(key)) {
            // The command line shows in ps and stays in the shell's history.
            err << "tollvane-settings: " << keyLabel(key)
                << " is a password: give it on standard input (set " << key.sectionName() << ' '
                << key.keyName() << " --stdin), never on the command line\n";
            return {};
        }
        return args.at(2);
    }
    QString problem;
    const QString value = input->read(QStringLiteral("value for ") + keyLabel(key), problem);
    // A null value means there was no input, and the caller then writes nothing.
    if (value.isNull())
        err << "tollvane-settings: " << problem << "; nothing was written\n";
    return value;
}

int setValue(IniFile &ini, const QStringList &args, bool encipher, PasswordInput *input, QTextStream &err)
{
    // The checks run in order: the key, the flag, the value, the code page, then the write. A
    // failure before the write leaves the file untouched.
    const SettingKey *key = lookUp(args.at(0), args.at(1), err);
    if (!key)
        return 2;
    if (!flagAgrees(*key, encipher, "--encipher", err))
        return 2;
    QString value = valueToSet(*key, args, input, err);
    // The guard overwrites the value on every return, including the early ones below.
    const auto wipeValue = qScopeGuard([&value] { value.fill(u'\0'); });
    if (value.isNull())
        return 2;
    if (!storable(value, QStringLiteral("the value for ") + keyLabel(*key), err)) {
        err << "tollvane-settings: nothing was written\n";
        return 2;
    }
    if (!Settings::write(ini, *key, value)) {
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
    // The lock client takes every default for a file whose content was refused, so printing a
    // stored value from it would mislead.
    if (ini.contentRefused()) {
        err << "tollvane-settings: " << ini.path()
            << " was not read (see above); the lock client takes every default\n";
        return 1;
    }
    // A missing key prints an empty line, not the table default, so that it shows as unset.
    const QString stored = ini.readIniValue(key->sectionName(), key->keyName(), QString());
    // An enciphered key is always printed deciphered; --decipher is only checked against the key
    // and is not needed for this.
    out << (key->enciphered ? decryptText(stored) : stored) << '\n';
    return 0;
}

} // namespace

int runSettingsTool(const QStringList &arguments, const QString &defaultFile, PasswordInput &input,
                    QTextStream &out, QTextStream &err)
{
    QStringList args = arguments;
    // --help anywhere takes precedence over everything else and prints the usage on out with
    // status 0.
    if (ToolArguments::helpAsked(args)) {
        printUsage(out);
        return 0;
    }
    const std::optional<QString> fileOption = takeFileOption(args, defaultFile);
    if (!fileOption)
        return usage(err, QStringLiteral("--file needs a path"));
    const QString file = *fileOption;
    // Flags are removed wherever they stand, so set SECTION KEY --stdin and set --stdin SECTION
    // KEY read the same.
    const bool encipher = takeFlag(args, QStringLiteral("--encipher"));
    const bool decipher = takeFlag(args, QStringLiteral("--decipher"));
    const bool fromStdin = takeFlag(args, QStringLiteral("--stdin"));
    // Any option left after that is refused with one line rather than the whole usage.
    if (const std::optional<QString> unknown = ToolArguments::takeUnknownOption(args))
        return refuseArgument(err, QStringLiteral("unknown option \"%1\"").arg(*unknown));
    if (args.isEmpty())
        return usage(err);

    const QString command = args.takeFirst();
    IniFile ini(file);
    // set needs SECTION KEY with --stdin and SECTION KEY VALUE without it, and refuses --decipher;
    // input is passed only with --stdin.
    if (command == QLatin1String("set") && args.size() == (fromStdin ? 2 : 3) && !decipher)
        return setValue(ini, args, encipher, fromStdin ? &input : nullptr, err);
    // A set with the wrong count also reaches this point, so --stdin with anything but a
    // well-formed set ends here.
    if (fromStdin)
        return usage(err, QStringLiteral("--stdin goes with set SECTION KEY only"));
    if (command == QLatin1String("check") && args.size() == 1 && !encipher && !decipher)
        return runSettingsCheck(ini, args.at(0), input, out);
    // get allows --decipher but not --encipher.
    if (command == QLatin1String("get") && args.size() == 2 && !encipher)
        return getValue(ini, args, decipher, out, err);
    if (command == QLatin1String("defaults") && args.isEmpty() && !encipher && !decipher) {
        if (!writeDefaults(ini)) {
            err << "tollvane-settings: cannot write " << file << '\n';
            return 1;
        }
        return 0;
    }
    if (command == QLatin1String("encipher") && args.size() == 1 && !encipher && !decipher) {
        // Text the code page cannot hold is refused before enciphering.
        if (!storable(args.at(0), QStringLiteral("the text"), err))
            return 2;
        out << encryptText(args.at(0)) << '\n';
        return 0;
    }
    if (command == QLatin1String("decipher") && args.size() == 1 && !encipher && !decipher) {
        // decipher prints whatever decryptText returns for the given hex, with no further check.
        out << decryptText(args.at(0)) << '\n';
        return 0;
    }
    return usage(err, QStringLiteral("unknown command or wrong arguments: %1").arg(command));
}
