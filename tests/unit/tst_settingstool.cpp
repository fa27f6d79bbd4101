// The administrator's settings tool, run in-process on a temporary settings file.
#include "PasswordInput.h"
#include "SettingsTool.h"
#include "TestSettings.h"

#include "settings/Cipher.h"
#include "settings/SettingsKeys.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The result of one in-process run. status stays -1 until runSettingsTool returns, out and err
// collect what the tool printed, and askedForInput records whether it read standard input.
struct Run
{
    int status = -1;
    QString out;
    QString err;
    bool askedForInput = false;
};

// Standard input as the test gives it: a null text is an empty input.
class GivenInput : public PasswordInput
{
public:
    explicit GivenInput(QString text) : m_text(std::move(text)) {}
    // Records that the tool asked. For a null text it also sets problem, naming what was wanted.
    // An empty but non-null text sets no problem.
    QString read(const QString &what, QString &problem) override
    {
        asked = true;
        if (m_text.isNull())
            problem = QStringLiteral("no %1 on standard input").arg(what);
        return m_text;
    }
    bool asked = false;

private:
    QString m_text;
};

// Runs the tool with "FILE" in the arguments replaced by the settings file's path.
Run runTool(QStringList args, const QString &file, const QString &defaultFile,
            const QString &input = QString())
{
    // The anchored pattern replaces only arguments that are exactly "FILE". The placeholder inside
    // a longer argument is left alone.
    args.replaceInStrings(QRegularExpression(QStringLiteral("^FILE$")), file);
    Run run;
    QTextStream out(&run.out);
    QTextStream err(&run.err);
    GivenInput given(input);
    // defaultFile is the file the tool uses when the arguments carry no --file, as the
    // useDefaultFile rows of setThenGet show.
    run.status = runSettingsTool(args, defaultFile, given, out, err);
    run.askedForInput = given.asked;
    // The streams buffer, so they are flushed before run is returned; otherwise out and err could
    // be missing text.
    out.flush();
    err.flush();
    return run;
}

} // namespace

class tst_SettingsTool : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void setThenGet_data();
    void setThenGet();
    void encipherAndDecipher_data();
    void encipherAndDecipher();
    void newKeyAsTheTableSpellsIt();
    void refused_data();
    void refused();
    void usageErrors_data();
    void usageErrors();
    void unwritableFile();
    void fileOverTheLimit_data();
    void fileOverTheLimit();
    void defaultsFillWhatIsMissing();
    void setFromStandardInput_data();
    void setFromStandardInput();
    void rootKeepsOwnerAndMode_data();
    void rootKeepsOwnerAndMode();
};

void tst_SettingsTool::setThenGet_data()
{
    QTest::addColumn<QStringList>("setArgs");
    QTest::addColumn<QStringList>("getArgs");
    // columns: set's and get's arguments; printed is also the text given on standard input for
    // --stdin rows; storedEnciphered and useDefaultFile say how the key is stored and whether the
    // tool's default file is the settings file.
    QTest::addColumn<QString>("printed"); // what get prints, before its line end
    QTest::addColumn<bool>("storedEnciphered");
    QTest::addColumn<bool>("useDefaultFile");

    // Greek text fits the settings file's code page, unlike the a-umlaut and Cyrillic values that
    // refused_data expects to be rejected.
    const QString greek = QStringLiteral("Διαχειριστής");

    QTest::newRow("plain") << QStringList {"--file", "FILE",        "set",
                                           "Prefer", "Uesheikonas", "/p.jpg"}
                           << QStringList {"--file", "FILE", "get", "Prefer", "Uesheikonas"}
                           << "/p.jpg" << false << false;
    // No --file, so both runs use defaultFile, which this row points at the settings file. The
    // lower-case names in get show that the lookup ignores case.
    QTest::newRow("plain, default file")
            << QStringList {"set", "Plhktra", "TimeToRestat", "5"}
            << QStringList {"get", "plhktra", "timetorestat"} << "5" << false << true;
    QTest::newRow("enciphered, read deciphered")
            << QStringList {"--file", "FILE", "set", "Prefer", "CustUserName", greek, "--encipher"}
            << QStringList {"--file", "FILE", "get", "Prefer", "CustUserName", "--decipher"}
            << greek << true << false;
    // Flags may come before the command and --file after it. get prints the deciphered text
    // without --decipher because the table marks the key enciphered.
    QTest::newRow("enciphered, flags first, read without the flag")
            << QStringList {"--encipher", "--file", "FILE", "set", "Prefer", "CustUserName", greek}
            << QStringList {"get", "Prefer", "CustUserName", "--file", "FILE"} << greek << true
            << false;
    // The table alone decides that ServerName is enciphered, so set enciphers without a flag.
    QTest::newRow("enciphered by the table, no flags")
            << QStringList {"--file", "FILE", "set", "Plhktra", "ServerName", "db.lab.example"}
            << QStringList {"--file", "FILE", "get", "Plhktra", "ServerName"}
            << "db.lab.example" << true << false;
    QTest::newRow("enciphered by the table, key in other case")
            << QStringList {"set", "PLHKTRA", "serverport", "33306"}
            << QStringList {"get", "plhktra", "SERVERPORT", "--decipher"} << "33306" << true
            << true;
    // The value comes from standard input (printed is fed as input at 340), and the key is given
    // in lower case.
    QTest::newRow("enciphered key with a lower-case initial")
            << QStringList {"--file", "FILE", "set", "Prefer", "CustUserPass", "--stdin"}
            << QStringList {"--file", "FILE", "get", "prefer", "custuserpass"} << greek << true
            << false;
    // A key that was never set prints an empty line and still exits with 0.
    QTest::newRow("missing plain key prints an empty line")
            << QStringList {"--file", "FILE", "set", "Prefer", "Uesheikonas", "/p.jpg"}
            << QStringList {"--file", "FILE", "get", "TimeForm", "Left"} << "" << false << false;
    QTest::newRow("missing enciphered key prints an empty line")
            << QStringList {"--file", "FILE", "set", "Plhktra", "DbUser", "kiosk"}
            << QStringList {"--file", "FILE", "get", "Plhktra", "DbPassword"} << "" << false
            << false;
}

void tst_SettingsTool::setThenGet()
{
    QFETCH(QStringList, setArgs);
    QFETCH(QStringList, getArgs);
    QFETCH(QString, printed);
    QFETCH(bool, storedEnciphered);
    QFETCH(bool, useDefaultFile);

    TestSettings settings;
    // When --file is given, the tool must leave this second file untouched; it is checked not to
    // exist at 344.
    const TestSettings other; // the default file when --file names the settings file
    const QString defaultFile = useDefaultFile ? settings.path() : other.path();

    // A password comes from standard input; get prints what was stored.
    const bool fromStdin = setArgs.contains(QStringLiteral("--stdin"));
    // Rows without --stdin get a null input, so any read would report nothing on standard input.
    const Run set = runTool(setArgs, settings.path(), defaultFile, fromStdin ? printed : QString());
    QCOMPARE(set.status, 0);
    QCOMPARE(set.out, QString());
    QCOMPARE(set.err, QString());
    if (!useDefaultFile)
        QVERIFY(!QFile::exists(other.path()));

    const Run get = runTool(getArgs, settings.path(), defaultFile);
    QCOMPARE(get.status, 0);
    QCOMPARE(get.out, printed + u'\n');
    QCOMPARE(get.err, QString());

    // Section, key and value are taken relative to the word "set", so this works wherever the
    // flags stand.
    const QString section = setArgs.at(setArgs.indexOf(QStringLiteral("set")) + 1);
    const QString key = setArgs.at(setArgs.indexOf(QStringLiteral("set")) + 2);
    const QString value = fromStdin ? printed : setArgs.at(setArgs.indexOf(QStringLiteral("set")) + 3);
    const QString stored = settings.stored(section, key);
    // The stored text must decipher to the value. When enciphered, it must also equal
    // encryptText(value), so enciphering with cipherKey() gives the same text every time.
    QCOMPARE(storedEnciphered ? decryptText(stored, cipherKey()) : stored, value);
    if (storedEnciphered)
        QCOMPARE(stored, encryptText(value, cipherKey()));

    // The lock client, started after the tool, reads what the tool wrote.
    const SettingKey *tableKey = Settings::find(section, key);
    QVERIFY(tableKey);
    QCOMPARE(Settings::read(IniFile(settings.path()), *tableKey), value);
}

void tst_SettingsTool::newKeyAsTheTableSpellsIt()
{
    TestSettings settings;
    // With no --file the tool writes the default file, settings.path(). Names given in upper case
    // must be written with the table's spelling.
    const Run run = runTool({"set", "PREFER", "CUSTUSERPASS", "--stdin"}, QString(), settings.path(),
                            QStringLiteral("x"));
    QCOMPARE(run.status, 0);
    // Whole-file bytes: the new section and key use the table's case, and lines end with a bare
    // "\n".
    QCOMPARE(settings.content(),
             "[Prefer]\ncustUserPass=" + encryptText(QStringLiteral("x")).toLatin1() + "\n");
}

void tst_SettingsTool::refused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message"); // part of what the tool says
    // A null input makes GivenInput report that nothing came on standard input.
    QTest::addColumn<QString>("input");   // standard input; null: empty

    QTest::newRow("set --encipher on a plain key")
            << QStringList {"set", "Plhktra", "TimeToRestat", "5", "--encipher"}
            << "TimeToRestat in [Plhktra] is stored plain; leave out --encipher" << QString();
    QTest::newRow("set --encipher on a plain key in other case")
            << QStringList {"--encipher", "set", "prefer", "UESHEIKONAS", "/q.jpg"}
            << "Uesheikonas in [Prefer] is stored plain; leave out --encipher" << QString();
    QTest::newRow("get --decipher on a plain key")
            << QStringList {"get", "Prefer", "Uesheikonas", "--decipher"}
            << "Uesheikonas in [Prefer] is stored plain; leave out --decipher" << QString();
    QTest::newRow("set of a key the table does not hold")
            << QStringList {"set", "Plhktra", "ServerNmae", "s3cret-value"}
            << "ServerNmae in [Plhktra] is not a setting of the lock client" << QString();
    QTest::newRow("set of a key in the wrong section")
            << QStringList {"set", "Prefer", "DbPassword", "s3cret-value", "--encipher"}
            << "DbPassword in [Prefer] is not a setting of the lock client" << QString();
    QTest::newRow("get of a key the table does not hold")
            << QStringList {"get", "TimeForm", "Width"}
            << "Width in [TimeForm] is not a setting of the lock client" << QString();
    // Stored as '?', such text would read back as another one; the password is not echoed.
    const QString cannotHold = QStringLiteral(
            " holds characters that the settings file's code page (Windows-1253) cannot hold");
    QTest::newRow("set of a password with a-umlaut")
            << QStringList {"set", "Prefer", "custUserPass", "--stdin"}
            << "the value for custUserPass in [Prefer]" + cannotHold << QStringLiteral("s3cret-value-ä");
    QTest::newRow("set of a Cyrillic password, key in other case")
            << QStringList {"set", "prefer", "CUSTUSERPASS", "--stdin"}
            << "the value for custUserPass in [Prefer]" + cannotHold << QStringLiteral("пароль-s3cret-value");
    // The command line shows in ps and stays in the shell's history.
    QTest::newRow("administrator password on the command line")
            << QStringList {"set", "Prefer", "custUserPass", "s3cret-value"}
            << "custUserPass in [Prefer] is a password: give it on standard input (set Prefer custUserPass --stdin)"
            << QStringLiteral("s3cret-value");
    // --encipher does not change the rule for passwords.
    QTest::newRow("database password on the command line, enciphered")
            << QStringList {"set", "Plhktra", "DbPassword", "s3cret-value", "--encipher"}
            << "DbPassword in [Plhktra] is a password" << QString();
    // The null input makes GivenInput set a problem, and the tool reports that nothing was
    // written.
    QTest::newRow("--stdin, nothing on standard input")
            << QStringList {"set", "Plhktra", "DbPassword", "--stdin"}
            << "no value for DbPassword in [Plhktra] on standard input; nothing was written" << QString();
    QTest::newRow("set of a picture with e-acute")
            << QStringList {"set", "Prefer", "Uesheikonas", QStringLiteral("/srv/café.jpg")}
            << "the value for Uesheikonas in [Prefer]" + cannotHold << QString();
    // The encipher command applies the same code-page check to its text.
    QTest::newRow("encipher of Cyrillic text")
            << QStringList {"encipher", QStringLiteral("пароль-s3cret-value")} << "the text" + cannotHold << QString();
}

void tst_SettingsTool::refused()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QFETCH(QString, input);

    // The CRLF line ends let the byte comparison at 442 also show that a refused run does not
    // rewrite the file.
    const QByteArray before =
            "[Plhktra]\r\nTimeToRestat=3\r\n[Prefer]\r\nUesheikonas=/p.jpg\r\n";
    TestSettings settings(before);
    const Run run = runTool(args, settings.path(), settings.path(), input);
    // Status 2 for a refusal, the same as a usage error, with nothing on standard output.
    QCOMPARE(run.status, 2);
    QCOMPARE(run.out, QString());
    QVERIFY2(run.err.contains(QStringLiteral("tollvane-settings: ") + message),
             qPrintable(run.err));
    // The value passed in each row contains "s3cret-value", and it must not appear in the error
    // text.
    QVERIFY2(!run.err.contains(QLatin1String("s3cret-value")), qPrintable(run.err));
    QCOMPARE(settings.content(), before);
}

void tst_SettingsTool::encipherAndDecipher_data()
{
    QTest::addColumn<QString>("text");

    QTest::newRow("port") << "3306";
    QTest::newRow("Greek with blanks") << QStringLiteral("κωδικός πρόσβασης");
}

void tst_SettingsTool::encipherAndDecipher()
{
    QFETCH(QString, text);

    TestSettings settings;
    // The empty file argument and no --file: encipher and decipher work without a settings file,
    // and 468 checks that none is created.
    const Run enc = runTool({"encipher", text}, QString(), settings.path());
    QCOMPARE(enc.status, 0);
    // chopped(1) drops the line end that the next line checks.
    const QString hex = enc.out.chopped(1);
    QCOMPARE(enc.out.back(), u'\n');
    QCOMPARE(hex, encryptText(text, cipherKey()));
    // Two hex digits per character, Greek ones included: "3306" gives 8 digits.
    QCOMPARE(hex.size(), 2 * text.size());

    // Lower-case hex is accepted as input.
    const Run dec = runTool({"decipher", hex.toLower()}, QString(), settings.path());
    QCOMPARE(dec.status, 0);
    QCOMPARE(dec.out, text + u'\n');
    QVERIFY(!QFile::exists(settings.path()));
}

void tst_SettingsTool::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");

    QTest::newRow("no arguments") << QStringList();
    QTest::newRow("only --file") << QStringList {"--file", "FILE"};
    // --file as the last argument, with no path after it.
    QTest::newRow("--file without path") << QStringList {"get", "Prefer", "Uesheikonas", "--file"};
    QTest::newRow("unknown command") << QStringList {"frobnicate", "x"};
    QTest::newRow("set without value") << QStringList {"set", "Prefer", "Uesheikonas"};
    QTest::newRow("set with extra argument")
            << QStringList {"set", "Prefer", "Uesheikonas", "1", "2"};
    QTest::newRow("set --decipher")
            << QStringList {"set", "Prefer", "CustUserName", "1", "--decipher"};
    QTest::newRow("get without key") << QStringList {"get", "Prefer"};
    QTest::newRow("get --encipher") << QStringList {"get", "Prefer", "CustUserName", "--encipher"};
    QTest::newRow("encipher without text") << QStringList {"encipher"};
    QTest::newRow("decipher two texts") << QStringList {"decipher", "70", "71"};
    QTest::newRow("decipher --encipher") << QStringList {"decipher", "70", "--encipher"};
    QTest::newRow("defaults with an argument") << QStringList {"defaults", "Plhktra"};
    QTest::newRow("defaults --encipher") << QStringList {"defaults", "--encipher"};
}

void tst_SettingsTool::usageErrors()
{
    QFETCH(QStringList, args);

    TestSettings settings;
    const Run run = runTool(args, settings.path(), settings.path());
    // Each row is a malformed command line: status 2, the usage text on err, and the settings file
    // is not created.
    QCOMPARE(run.status, 2);
    QCOMPARE(run.out, QString());
    QVERIFY2(run.err.contains(QLatin1String("usage: tollvane-settings")), qPrintable(run.err));
    QVERIFY(!QFile::exists(settings.path()));
}

void tst_SettingsTool::unwritableFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A regular file stands where the settings file's folder should be, so the path below it
    // cannot be created or written.
    QFile blocker(dir.filePath(QStringLiteral("not-a-folder")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString path = blocker.fileName() + QStringLiteral("/tollvane.ini");

    // The tool must log a warning matching "settings file"; an ignoreMessage that is never matched
    // fails the test.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("settings file")));
    const Run run =
            runTool({"--file", "FILE", "set", "Prefer", "Uesheikonas", "/p.jpg"}, path, path);
    // Status 1 for a file that cannot be written, apart from the 2 of usage errors and refusals.
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains(QStringLiteral("cannot write ") + path), qPrintable(run.err));
}

void tst_SettingsTool::fileOverTheLimit_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    // For set, the tool logs a second warning besides the one about ignoring the file; get logs
    // only that one.
    QTest::addColumn<QString>("logged"); // besides the line that the file is not read

    QTest::newRow("get") << QStringList {"--file", "FILE", "get", "Plhktra", "TimeToRestat"}
                         << "FILE was not read" << QString();
    QTest::newRow("set") << QStringList {"--file", "FILE", "set", "Plhktra", "TimeToRestat", "4"}
                         << "cannot write FILE" << "Not writing TimeToRestat";
}

void tst_SettingsTool::fileOverTheLimit()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QFETCH(QString, logged);

    // 80 MB after a valid section, as a padded file would be (sparse: nothing to write).
    const QByteArray head = "[Plhktra]\nTimeToRestat=3\n";
    TestSettings settings(head);
    // 80 * 1024 * 1024 = 83886080 bytes, which is over the 1048576 named in the warning.
    const qint64 size = qint64(80) * 1024 * 1024;
    QVERIFY(QFile::resize(settings.path(), size));

    // For example "it is 83886080 bytes, more than the 1048576".
    const QString sizeText = QStringLiteral("it is %1 bytes, more than the 1048576").arg(size);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Ignoring settings file .*") + sizeText));
    if (!logged.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(logged + QStringLiteral(".*") + sizeText));
    const Run run = runTool(args, settings.path(), settings.path());
    QCOMPARE(run.status, 1);
    QCOMPARE(run.out, QString());
    // replace() works on the fetched copy of message, putting the real path in place of FILE.
    QVERIFY2(run.err.contains(QStringLiteral("tollvane-settings: ")
                              + message.replace(QStringLiteral("FILE"), settings.path())),
             qPrintable(run.err));

    QFile file(settings.path());
    // Size and first bytes are unchanged, so the refused set neither truncated nor rewrote the
    // file.
    QCOMPARE(file.size(), size);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.read(head.size()), head);
}

// The installed default file: every key of the table, as the client reads it, and nothing
// that an administrator already set is overwritten.
void tst_SettingsTool::defaultsFillWhatIsMissing()
{
    TestSettings settings;
    IniFile &ini = settings.file();
    // Two values set beforehand, one through the table and one raw, must survive the defaults
    // command.
    QVERIFY(Settings::write(ini, Settings::ServerName, QStringLiteral("db.example.org")));
    QVERIFY(ini.writeIniValue(QStringLiteral("Plhktra"), QStringLiteral("TimeToRestat"), QStringLiteral("7")));

    // No default file is given, so the tool works only on the file named by --file.
    const Run run = runTool({"--file", "FILE", "defaults"}, settings.path(), QString());
    QCOMPARE(run.status, 0);
    QCOMPARE(run.err, QString());
    ini.reload(); // the tool wrote the file behind this reader's back

    // A marker that no setting holds, so an absent key can be told apart from an empty value.
    const QString absent = QStringLiteral("(absent)");
    for (const SettingKey *key : Settings::all()) {
        const QString stored = ini.readIniValue(key->sectionName(), key->keyName(), absent);
        // Every key with a non-empty default must be written; keys with an empty default may be
        // left out.
        QVERIFY2(stored != absent || key->defaultText().isEmpty(), key->key);
        // The two keys set beforehand are checked after the loop, against the administrator's
        // values.
        if (key == &Settings::ServerName || key == &Settings::TimeToRestat)
            continue;
        QCOMPARE(Settings::read(ini, *key), key->defaultText());
        // Enciphered defaults are stored enciphered, just as set would store them.
        if (key->enciphered && !key->defaultText().isEmpty())
            QCOMPARE(stored, encryptText(key->defaultText(), cipherKey()));
    }
    QCOMPARE(Settings::read(ini, Settings::ServerName), QStringLiteral("db.example.org"));
    QCOMPARE(Settings::read(ini, Settings::TimeToRestat), QStringLiteral("7"));

    // Run again: nothing changes.
    QFile file(settings.path());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    // A second run must leave the file byte-for-byte as it was.
    QCOMPARE(runTool({"--file", "FILE", "defaults"}, settings.path(), QString()).status, 0);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
}

void tst_SettingsTool::setFromStandardInput_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("enciphered");

    QTest::newRow("administrator password") << QStringList {"set", "Prefer", "custUserPass", "--stdin"}
                                            << QStringLiteral("a long admin password") << true;
    // The flag stands before the command, with the names in lower case and a Greek value
    // containing a blank.
    QTest::newRow("database password, --encipher, flag first")
            << QStringList {"--stdin", "set", "plhktra", "dbpassword", "--encipher"}
            << QStringLiteral("Κωδικός -x") << true;
    QTest::newRow("plain key") << QStringList {"set", "Plhktra", "DbUser", "--stdin"} << QStringLiteral("kiosk")
                               << false;
}

// The value comes from standard input, nowhere else, and is stored as the key wants it.
void tst_SettingsTool::setFromStandardInput()
{
    QFETCH(QStringList, args);
    QFETCH(QString, input);
    QFETCH(bool, enciphered);

    // The file starts empty and is reached only as the tool's default file.
    const TestSettings settings;
    const Run run = runTool(args, QString(), settings.path(), input);
    QCOMPARE(run.status, 0);
    // The value must have come from standard input, with nothing printed on either stream.
    QVERIFY(run.askedForInput);
    QCOMPARE(run.out + run.err, QString());
    const QString key = args.at(args.indexOf(QStringLiteral("set")) + 2);
    const QString section = args.at(args.indexOf(QStringLiteral("set")) + 1);
    const QString stored = settings.stored(section, key);
    // Enciphered keys store encryptText(input); the plain key stores the input as it was.
    QCOMPARE(stored, enciphered ? encryptText(input, cipherKey()) : input);
}

void tst_SettingsTool::rootKeepsOwnerAndMode_data()
{
    QTest::addColumn<bool>("throughLink"); // the tool is given a symbolic link to the file
    // mode is the file's permission bits, in octal.
    QTest::addColumn<int>("mode");

    QTest::newRow("the file, 0600") << false << 0600;
    QTest::newRow("the file, 0640") << false << 0640;
    QTest::newRow("through a link, as the package installs it") << true << 0600;
}

// sudo tollvane-settings set ...: the lock client's account keeps its file.
void tst_SettingsTool::rootKeepsOwnerAndMode()
{
    QFETCH(bool, throughLink);
    QFETCH(int, mode);
    // Only root can give the file to another account, so without root the test is skipped.
    if (::geteuid() != 0)
        QSKIP("needs root, to hand the file to another account");

    const uid_t other = 65534; // nobody
    const gid_t otherGroup = 65534;
    // The file belongs to account and group 65534 with the row's mode before the tool runs as
    // root.
    const TestSettings settings("[Plhktra]\nAltTab=0\n");
    QVERIFY(::chown(QFile::encodeName(settings.path()).constData(), other, otherGroup) == 0);
    QVERIFY(::chmod(QFile::encodeName(settings.path()).constData(), mode_t(mode)) == 0);
    QString given = settings.path();
    if (throughLink) {
        // The link sits next to the file and points at it, and the tool is given the link.
        given = settings.folder() + QStringLiteral("/link.ini");
        QVERIFY(QFile::link(settings.path(), given));
    }

    const Run run = runTool({"--file", "FILE", "set", "Plhktra", "AltTab", "1"}, given, QString());
    QCOMPARE(run.status, 0);
    QCOMPARE(settings.stored(QStringLiteral("Plhktra"), QStringLiteral("AltTab")), QStringLiteral("1"));
    struct stat st = {};
    QCOMPARE(::stat(QFile::encodeName(settings.path()).constData(), &st), 0);
    // Owner, group and all of the mode bits 07777 must be unchanged after root's write.
    QCOMPARE(st.st_uid, other);
    QCOMPARE(st.st_gid, otherGroup);
    QCOMPARE(int(st.st_mode & 07777), mode);
    // The link must still be a link, not a regular file put in its place.
    if (throughLink)
        QVERIFY(QFileInfo(given).isSymLink());
}

QTEST_GUILESS_MAIN(tst_SettingsTool)
#include "tst_settingstool.moc"
