// Reading and writing the settings file: case-blind names, untouched lines, the code page,
// owner-only new files, failed writes that keep the old file, reads served from memory, the
// size limit and writes in place where the folder is not writable.
#include "TestSettings.h"
#include "UnprivilegedRun.h"

#include "settings/IniFile.h"
#include "settings/SettingsKeys.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <optional>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// QByteArray("") is empty but not null, so the empty-file row still gets a file of zero bytes.
const QByteArray kNoFile; // null: TestSettings creates no file

// A file with comments, odd spacing, a keyless line and the same key in two sections.
const QByteArray kMixed = "; written by hand\n"
                          "[Prefer]\n"
                          "AltTab=9\n"
                          "Uesheikonas=/srv/pic.jpg\n"
                          "\n"
                          "[Plhktra]\n"
                          "  TimeToRestat = 3 \n"
                          "not a value line\n"
                          ";CtrlEsc=1\n"
                          "AltTab=0\n"
                          "\n"
                          "\n"
                          "[TimeForm]\n"
                          "Left=120\n";

// Mode bits below the file type (0777 plus setuid, setgid and sticky), or 0 when stat fails.
mode_t permissionBits(const QString &path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

// Whole stat record, zero-filled when stat fails; compared before and after a write for inode,
// owner and mode.
struct stat statOf(const QString &path)
{
    struct stat info = {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info;
}

// Rewrites through a truncating open of the existing file, so its inode stays, as when another
// program edits it; true only when every byte went out.
bool overwrite(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(content) == content.size();
}

// The account the permission rows write as. Root passes every permission check, so under
// root (as CI runs) that is "nobody", and the write runs in a child process that became it.
struct Account
{
    uid_t uid;
    gid_t gid;
};

// A plain run writes as itself; under root the passwd entry for nobody is used, and without one
// the caller skips.
std::optional<Account> unprivilegedAccount()
{
    if (::geteuid() != 0)
        return Account{::geteuid(), ::getegid()};
    const passwd *nobody = ::getpwnam("nobody");
    if (nobody == nullptr)
        return std::nullopt;
    return Account{nobody->pw_uid, nobody->pw_gid};
}

// What write returned when run as the account; nothing when the account could not be taken.
std::optional<bool> runAs(const Account &account, const std::function<bool()> &write)
{
    if (::geteuid() != 0)
        return write();
    // Forking keeps the id change to the child; the test process stays root for its own setup and
    // cleanup.
    const pid_t child = ::fork();
    if (child < 0)
        return std::nullopt;
    if (child == 0) {
        // Supplementary groups and the group id must be dropped while still root, so before
        // setuid; exit code 2 marks a failed switch, apart from the write's 0 or 1.
        if (::setgroups(0, nullptr) != 0 || ::setgid(account.gid) != 0
            || ::setuid(account.uid) != 0)
            ::_exit(2);
        // The parent checks the outcome; the child's log lines would only clutter the output.
        QLoggingCategory::setFilterRules(QStringLiteral("tollvane.*=false"));
        ::_exit(write() ? 0 : 1);
    }
    int status = 0;
    // Nothing when the child ended by a signal or could not switch; otherwise exit 0 means write
    // returned true.
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 2)
        return std::nullopt;
    return WEXITSTATUS(status) == 0;
}

// The lock client's settings file padded to exactly size bytes with a comment line.
QByteArray paddedTo(const QByteArray &head, qint64 size)
{
    // Example: the 25-byte head used in sizeLimit plus ';' is 26 bytes, then size - 27 'x' bytes
    // and a line end make exactly size.
    QByteArray content = head + ';';
    content += QByteArray(size - content.size() - 1, 'x') + '\n';
    return content;
}

} // namespace

class tst_IniFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void read_data();
    void read();
    void write_data();
    void write();
    void newFileIsOwnerOnly();
    void fileExists_data();
    void fileExists();
    void failedWriteKeepsOldFile_data();
    void failedWriteKeepsOldFile();
    void servedFromMemory();
    void sizeLimit_data();
    void sizeLimit();
    void refusesTextTheCodePageCannotHold_data();
    void refusesTextTheCodePageCannotHold();
    void writeWhereTheFolderIsNotWritable_data();
    void writeWhereTheFolderIsNotWritable();
};

// Each row writes content as the settings file, then reads one value; expected is the read's
// result, which is the default where the key does not count.
void tst_IniFile::read_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("defaultValue");
    QTest::addColumn<QString>("expected");

    const QString p = QStringLiteral("Plhktra");
    const QString k = QStringLiteral("TimeToRestat");
    const QString d = QStringLiteral("2");

    QTest::newRow("lower-case section, read as Plhktra")
            << QByteArray("[plhktra]\nTimeToRestat=5\n") << p << k << d << "5";
    QTest::newRow("Plhktra, read as plhktra")
            << QByteArray("[Plhktra]\nTimeToRestat=5\n") << "plhktra" << k << d << "5";
    QTest::newRow("key case ignored") << QByteArray("[Prefer]\nCUSTUSERPASS=AB12\n") << "prefer"
                                      << "custUserPass"
                                      << ""
                                      << "AB12";
    // kMixed stores "  TimeToRestat = 3 "; blanks around both key and value are dropped, giving 3.
    QTest::newRow("blanks around key and value") << kMixed << p << k << d << "3";
    // AltTab is 9 in Prefer and 0 in Plhktra; a read sees only the named section.
    QTest::newRow("same key, other section") << kMixed << "Prefer"
                                             << "AltTab"
                                             << "0"
                                             << "9";
    QTest::newRow("commented key is no key") << kMixed << p << "CtrlEsc"
                                             << "0"
                                             << "0";
    QTest::newRow("CRLF line ends")
            << QByteArray("[Plhktra]\r\nTimeToRestat=7\r\n") << p << k << d << "7";
    QTest::newRow("equals sign inside value")
            << QByteArray("[Prefer]\nUesheikonas=/a=b.jpg\n") << "Prefer"
            << "Uesheikonas"
            << ""
            << "/a=b.jpg";
    // A key belongs only to the section whose header it follows: before every header, or under a
    // later one, it is not in Plhktra.
    QTest::newRow("key before any section")
            << QByteArray("TimeToRestat=9\n[Plhktra]\n") << p << k << d << "2";
    QTest::newRow("key in a later section")
            << QByteArray("[Plhktra]\n[Prefer]\nTimeToRestat=9\n") << p << k << d << "2";
    // The byte-order mark must not hide the first header, nor may CRLF ends stay in the value.
    QTest::newRow("byte-order mark before the first header")
        << QByteArray("\xEF\xBB\xBF[Plhktra]\r\nTimeToRestat=4\r\n") << p << k << d << "4";
    QTest::newRow("no file") << kNoFile << p << k << d << "2";
    QTest::newRow("no section") << QByteArray("[Prefer]\nA=1\n") << p << k << d << "2";
    QTest::newRow("no key") << QByteArray("[Plhktra]\nAltTab=1\n") << p << k << d << "2";
    // An empty or blank value reads as missing and yields the default.
    QTest::newRow("empty value") << QByteArray("[Plhktra]\nTimeToRestat=\n") << p << k << d << "2";
    QTest::newRow("blank value") << QByteArray("[Plhktra]\nTimeToRestat=   \n") << p << k << d
                                 << "2";
    // A missing key gives the default without trailing blanks; a blank value gives it as passed.
    QTest::newRow("missing key, default with trailing blanks")
            << QByteArray("[Plhktra]\n") << p << k << "x  "
            << "x";
    QTest::newRow("blank value, default with trailing blanks")
            << QByteArray("[Plhktra]\nTimeToRestat= \n") << p << k << "x  "
            << "x  ";
    // Values are cut to 254 characters: '/' plus 300 'a' is 301 long and reads back as '/' plus
    // 253 'a'.
    QTest::newRow("long value cut to 254")
            << QByteArray("[Prefer]\nUesheikonas=/" + QByteArray(300, 'a') + "\n") << "Prefer"
            << "Uesheikonas"
            << "" << QString(u'/' + QString(253, u'a'));
    QTest::newRow("value of exactly 254 kept")
            << QByteArray("[Prefer]\nUesheikonas=" + QByteArray(254, 'b') + "\n") << "Prefer"
            << "Uesheikonas"
            << "" << QString(254, u'b');
    // Values are decoded with the Windows-1253 code page, not as UTF-8.
    QTest::newRow("Windows-1253 bytes read as Greek")
            << QByteArray("[Prefer]\nUesheikonas=/srv/\xC5\xE9\xEA\xFC\xED\xE1.jpg\n") << "Prefer"
            << "Uesheikonas"
            << "" << QStringLiteral("/srv/Εικόνα.jpg");
}

void tst_IniFile::read()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, defaultValue);
    QFETCH(QString, expected);

    TestSettings settings(content);
    QCOMPARE(settings.file().readIniValue(section, key, defaultValue), expected);
}

// Each row starts from content, makes one write, and lists the exact bytes the file must hold
// after it.
void tst_IniFile::write_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("new file") << kNoFile << "Plhktra"
                              << "AltTab"
                              << "1" << QByteArray("[Plhktra]\nAltTab=1\n");
    QTest::newRow("empty file") << QByteArray("") << "Plhktra"
                                << "AltTab"
                                << "1" << QByteArray("[Plhktra]\nAltTab=1\n");
    // Names match in any case and only the matched line changes; the comments, the keyless line
    // and the blank lines of kMixed stay byte for byte.
    QTest::newRow("replace in place, names in other case")
            << kMixed << "PLHKTRA"
            << "alttab"
            << "1" << QByteArray(kMixed).replace("AltTab=0\n", "AltTab=1\n");
    // The stored key and its blanks up to '=' stay, but the new value follows '=' directly with no
    // trailing blank: "  TimeToRestat = 3 " becomes "  TimeToRestat =4".
    QTest::newRow("replace keeps the stored key and its spacing")
            << kMixed << "plhktra"
            << "timetorestat"
            << "4" << QByteArray(kMixed).replace("  TimeToRestat = 3 \n", "  TimeToRestat =4\n");
    // A new key goes after the section's last non-blank line, AltTab=0, so both blank lines stay
    // in front of [TimeForm].
    QTest::newRow("append as last line, before blank lines and next section")
            << kMixed << "Plhktra"
            << "CtrlEsc"
            << "1" << QByteArray(kMixed).replace("AltTab=0\n", "AltTab=0\nCtrlEsc=1\n");
    // A last line without a line end gets one before the new line is added.
    QTest::newRow("append to last section without final line end")
            << QByteArray("[Prefer]\nA=1") << "prefer"
            << "B"
            << "2" << QByteArray("[Prefer]\nA=1\nB=2\n");
    QTest::newRow("append to empty section")
            << QByteArray("[Plhktra]\n\n[Prefer]\n") << "Plhktra"
            << "AltTab"
            << "1" << QByteArray("[Plhktra]\nAltTab=1\n\n[Prefer]\n");
    QTest::newRow("new section at the end") << kMixed << "Extra"
                                            << "Key"
                                            << "v" << QByteArray(kMixed + "[Extra]\nKey=v\n");
    QTest::newRow("new section after a last line without line end")
            << QByteArray("[Prefer]\nA=1") << "TimeForm"
            << "Top"
            << "15" << QByteArray("[Prefer]\nA=1\n[TimeForm]\nTop=15\n");
    // A CRLF file keeps CRLF on every line the write adds or replaces.
    QTest::newRow("CRLF file, append")
            << QByteArray("[Plhktra]\r\nAltTab=0\r\n[Prefer]\r\n") << "Plhktra"
            << "CtrlEsc"
            << "1" << QByteArray("[Plhktra]\r\nAltTab=0\r\nCtrlEsc=1\r\n[Prefer]\r\n");
    QTest::newRow("CRLF file, new section")
            << QByteArray("[Plhktra]\r\nAltTab=0\r\n") << "Prefer"
            << "Uesheikonas"
            << "/p.jpg"
            << QByteArray("[Plhktra]\r\nAltTab=0\r\n[Prefer]\r\nUesheikonas=/p.jpg\r\n");
    QTest::newRow("CRLF file, replace")
            << QByteArray("[Plhktra]\r\nAltTab=0\r\nCtrlEsc=0\r\n") << "Plhktra"
            << "AltTab"
            << "1" << QByteArray("[Plhktra]\r\nAltTab=1\r\nCtrlEsc=0\r\n");
    QTest::newRow("Greek value stored in Windows-1253")
            << kNoFile << "Prefer"
            << "Uesheikonas" << QStringLiteral("/srv/Εικόνα.jpg")
            << QByteArray("[Prefer]\nUesheikonas=/srv/\xC5\xE9\xEA\xFC\xED\xE1.jpg\n");
}

// Besides the bytes, the value is read back with the section lower-cased and the key upper-cased,
// showing that memory follows the write and that names match case-blind.
void tst_IniFile::write()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, expected);

    TestSettings settings(content);
    QVERIFY(settings.file().writeIniValue(section, key, value));
    QCOMPARE(settings.content(), expected);
    QCOMPARE(settings.file().readIniValue(section.toLower(), key.toUpper(), QStringLiteral("none")),
             value);
}

// With umask 0, a create with wide permission bits would show them, so 0600 here comes from the
// code itself and not from the mask; the mask is put back before the checks.
void tst_IniFile::newFileIsOwnerOnly()
{
    TestSettings settings;
    QVERIFY(!QFile::exists(settings.path()));
    const mode_t oldMask = ::umask(0);
    const bool written = settings.file().writeIniValue(QStringLiteral("Prefer"),
                                                       QStringLiteral("A"), QStringLiteral("1"));
    ::umask(oldMask);
    QVERIFY(written);
    QCOMPARE(permissionBits(settings.path()), mode_t(0600));

    // A rewrite goes through a new file; it must not widen the permissions.
    QVERIFY(settings.file().writeIniValue(QStringLiteral("Prefer"), QStringLiteral("B"),
                                          QStringLiteral("2")));
    QCOMPARE(permissionBits(settings.path()), mode_t(0600));
}

// Only a regular file counts as existing; a folder, with or without a trailing slash, a missing
// name and the empty path do not.
void tst_IniFile::fileExists_data()
{
    QTest::addColumn<QString>("relativePath"); // below a temporary folder; "" tests the empty path
    QTest::addColumn<bool>("expected");

    QTest::newRow("regular file") << "picture.jpg" << true;
    QTest::newRow("folder") << "folder" << false;
    QTest::newRow("folder with trailing slash") << "folder/" << false;
    QTest::newRow("missing file") << "missing.jpg" << false;
    QTest::newRow("empty path") << "" << false;
}

// Builds a temporary folder holding a subfolder and an empty picture.jpg, then asks the global
// ::fileExists; the empty row passes a null QString rather than a path built from the folder.
void tst_IniFile::fileExists()
{
    QFETCH(QString, relativePath);
    QFETCH(bool, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    QFile picture(dir.filePath(QStringLiteral("picture.jpg")));
    QVERIFY(picture.open(QIODevice::WriteOnly));
    picture.close();

    const QString path = relativePath.isEmpty() ? QString() : dir.filePath(relativePath);
    QCOMPARE(::fileExists(path), expected);
}

// Each setup names one way the write must be refused; for section: and key: rows, the text after
// the colon is the name written.
void tst_IniFile::failedWriteKeepsOldFile_data()
{
    QTest::addColumn<QString>("setup");

    QTest::newRow("parent is a regular file") << "parent-file";
    QTest::newRow("settings path is a folder") << "path-is-folder";
    // The value's line breaks would add a [Plhktra] header and a line of its own to the file.
    QTest::newRow("value with a line break") << "line-break";
    // Names that would read back as other names: each would write a key no read finds.
    QTest::newRow("section with ']'") << "section:Pre]fer";
    QTest::newRow("section with a blank at the end") << "section:Prefer ";
    QTest::newRow("key with '='") << "key:Ue=sheikonas";
    QTest::newRow("key with a blank in front") << "key: Uesheikonas";
    QTest::newRow("key read as a comment") << "key:;Uesheikonas";
    QTest::newRow("key that could read as a header") << "key:[Plhktra]";
    QTest::newRow("folder and file without write permission") << "read-only-folder";
    QTest::newRow("file without read permission") << "unreadable-file";
}

void tst_IniFile::failedWriteKeepsOldFile()
{
    QFETCH(QString, setup);

    const QByteArray old = "[Prefer]\nUesheikonas=/old.jpg\n";
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString path = dir.filePath(QStringLiteral("tollvane.ini"));
    QString value = QStringLiteral("/new.jpg");
    QString section = QStringLiteral("Prefer");
    QString key = QStringLiteral("Uesheikonas");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(old);
    file.close();

    // Root ignores permission bits: as root, those rows run again as a plain account.
    const bool needsPermissions = setup == QLatin1String("read-only-folder")
            || setup == QLatin1String("unreadable-file");
    // As root these rows are not run here: the outcome of UnprivilegedRun for the current row
    // decides, and its report is the failure message.
    if (needsPermissions && ::geteuid() == 0) {
        const UnprivilegedRun run = UnprivilegedRun::currentRow();
        QVERIFY2(run.passed(), qPrintable(run.report()));
        return;
    }

    if (setup == QLatin1String("parent-file")) {
        // The settings path then lies under the old settings file, a regular file, so nothing can
        // be created there.
        path = path + QStringLiteral("/tollvane.ini");
    } else if (setup == QLatin1String("path-is-folder")) {
        // A folder takes the settings file's name, so no file can be written at that path.
        path = dir.filePath(QStringLiteral("folder.ini"));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder.ini")));
    } else if (setup == QLatin1String("line-break")) {
        value = QStringLiteral("/x.jpg\n[Plhktra]\nTaskBarStart=0");
    } else if (setup.startsWith(QLatin1String("section:"))) {
        // section(u':', 1) takes the field after the first colon: "section:Pre]fer" gives
        // "Pre]fer".
        section = setup.section(u':', 1);
    } else if (setup.startsWith(QLatin1String("key:"))) {
        key = setup.section(u':', 1);
    } else if (setup == QLatin1String("read-only-folder")) {
        // A writable file would be written over in place (writeWhereTheFolderIsNotWritable).
        QVERIFY(QFile::setPermissions(file.fileName(), QFile::ReadOwner));
        // The folder keeps read and search only, so no new file can be created beside the old one.
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
    } else if (setup == QLatin1String("unreadable-file")) {
        // A file that cannot be read is not written either.
        QVERIFY(QFile::setPermissions(file.fileName(), QFile::WriteOwner));
    }

    IniFile ini(path);
    // The refused write must log a warning mentioning the settings file; QTest fails the row if
    // that warning never comes.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("settings file")));
    QVERIFY(!ini.writeIniValue(section, key, value));

    // Permissions are given back so that the old bytes can be read and QTemporaryDir can remove
    // the folder.
    QVERIFY(QFile::setPermissions(dir.path(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(QFile::setPermissions(file.fileName(), QFile::ReadOwner | QFile::WriteOwner));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), old);
    // QDir::Hidden also lists dot-named files, so a temporary file left by the write would show.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList {"tollvane.ini"});
}

// The file is read once when the IniFile is made; reads come from memory until a write or reload()
// reads it again.
void tst_IniFile::servedFromMemory()
{
    TestSettings settings("[Plhktra]\nTimeToRestat=3\n");
    IniFile &ini = settings.file();
    const QString p = QStringLiteral("Plhktra");

    // Another program changes the file: reads give what was read when the object was made.
    QVERIFY(overwrite(settings.path(), "[Plhktra]\nTimeToRestat=7\nAltTab=1\n"));
    QCOMPARE(ini.readIniValue(p, QStringLiteral("TimeToRestat"), QStringLiteral("2")), "3");
    QCOMPARE(ini.readIniValue(p, QStringLiteral("AltTab"), QStringLiteral("0")), "0");

    // A write starts from the file as it is now, so the other program's change stays, and
    // memory follows the file.
    QVERIFY(ini.writeIniValue(p, QStringLiteral("CtrlEsc"), QStringLiteral("1")));
    // The other program's TimeToRestat=7 and AltTab=1 are in the written file next to CtrlEsc=1.
    QCOMPARE(settings.content(), QByteArray("[Plhktra]\nTimeToRestat=7\nAltTab=1\nCtrlEsc=1\n"));
    QCOMPARE(ini.readIniValue(p, QStringLiteral("TimeToRestat"), QStringLiteral("2")), "7");
    QCOMPARE(ini.readIniValue(p, QStringLiteral("AltTab"), QStringLiteral("0")), "1");

    // A file removed meanwhile changes nothing until it is read again.
    QVERIFY(QFile::remove(settings.path()));
    QCOMPARE(ini.readIniValue(p, QStringLiteral("CtrlEsc"), QStringLiteral("0")), "1");
    ini.reload();
    QCOMPARE(ini.readIniValue(p, QStringLiteral("CtrlEsc"), QStringLiteral("0")), "0");
    // After reload(), a missing file leaves every key at its default, and that does not count as
    // refused content.
    QVERIFY(!ini.contentRefused());
}

void tst_IniFile::sizeLimit_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("read");

    // One row at IniFile::MaxFileSize, which the warning gives as 1048576, and one a byte over.
    QTest::newRow("exactly the limit") << IniFile::MaxFileSize << true;
    QTest::newRow("one byte more") << IniFile::MaxFileSize + 1 << false;
}

void tst_IniFile::sizeLimit()
{
    QFETCH(qint64, size);
    QFETCH(bool, read);

    const QByteArray content = paddedTo("[Plhktra]\nTimeToRestat=5\n", size);
    // Checks that paddedTo hit the exact size, since both rows depend on it.
    QCOMPARE(content.size(), size);
    if (!read) {
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^Ignoring settings file .*tollvane.ini: it is %1 "
                                                               "bytes, more than the 1048576 a settings "
                                                               "file may have; every setting takes its default$")
                                                    .arg(size)));
    }
    TestSettings settings(content);
    // Only the oversized file is refused, and then TimeToRestat reads as its default 2.
    QCOMPARE(settings.file().contentRefused(), !read);
    QCOMPARE(settings.file().readIniValue(QStringLiteral("Plhktra"), QStringLiteral("TimeToRestat"),
                                          QStringLiteral("2")),
             read ? "5" : "2");

    // A write that would leave a file the next start does not read is refused too.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(read ? QStringLiteral("would grow to %1 bytes").arg(size + 9)
                                                 : QStringLiteral("it is %1 bytes").arg(size)));
    // At the limit, appending "AltTab=1" and its line end adds 9 bytes, so the warning names size
    // + 9; the oversized file is refused for its current size. Either way the bytes stay as they
    // were.
    QVERIFY(!settings.file().writeIniValue(QStringLiteral("Plhktra"), QStringLiteral("AltTab"),
                                           QStringLiteral("1")));
    QCOMPARE(settings.content(), content);
}

void tst_IniFile::refusesTextTheCodePageCannotHold_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("throughKeyTable"); // enciphered where the table says so

    QTest::newRow("password with a-umlaut, enciphered")
        << "Prefer" << "custUserPass" << QStringLiteral("päss") << true;
    QTest::newRow("Cyrillic password, enciphered")
        << "Prefer" << "custUserPass" << QStringLiteral("пароль") << true;
    QTest::newRow("picture with e-acute") << "Prefer" << "Uesheikonas" << QStringLiteral("/srv/café.jpg")
                                          << true;
    QTest::newRow("emoji") << "Prefer" << "Uesheikonas" << QStringLiteral("/srv/\U0001F600.jpg") << false;
    QTest::newRow("character the code page leaves undefined")
        << "Prefer" << "Uesheikonas" << QStringLiteral("/srv/\u0081.jpg") << false;
    QTest::newRow("Cyrillic key") << "Prefer" << QStringLiteral("ключ") << "1" << false;
    QTest::newRow("Cyrillic section") << QStringLiteral("раздел") << "Key" << "1" << false;
}

// Each row's write must fail with a warning naming Windows-1253; rows marked throughKeyTable go
// through Settings::write with the key found by Settings::find, and the rest call writeIniValue
// directly.
void tst_IniFile::refusesTextTheCodePageCannotHold()
{
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(bool, throughKeyTable);

    const QByteArray before = "[Prefer]\nUesheikonas=/srv/old.jpg\ncustUserPass=0A0B\n";
    TestSettings settings(before);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Windows-1253 cannot hold")));
    if (throughKeyTable) {
        const SettingKey *tableKey = Settings::find(section, key);
        QVERIFY(tableKey);
        QVERIFY(!Settings::write(settings.file(), *tableKey, value));
    } else {
        QVERIFY(!settings.file().writeIniValue(section, key, value));
    }
    // Nothing is stored, not even as '?', and memory keeps the old value too.
    QCOMPARE(settings.content(), before);
    QCOMPARE(settings.file().readIniValue(section, key, QStringLiteral("<none>")),
             settings.stored(section, key, QStringLiteral("<none>")));
}

// Only a writable file in a read-only folder is written in place; in a writable folder a new file
// replaces the old one.
void tst_IniFile::writeWhereTheFolderIsNotWritable_data()
{
    QTest::addColumn<bool>("folderWritable");
    QTest::addColumn<int>("fileMode"); // -1: no file
    QTest::addColumn<bool>("written");
    QTest::addColumn<bool>("inPlace"); // the old file's inode keeps the new content

    QTest::newRow("writable folder: a new file takes the old one's place") << true << 0600 << true << false;
    QTest::newRow("read-only folder, writable file: written in place") << false << 0600 << true << true;
    QTest::newRow("read-only folder, read-only file: refused") << false << 0400 << false << false;
    QTest::newRow("read-only folder, no file: refused") << false << -1 << false << false;
}

// The write runs as the unprivileged account and returns true only when it succeeds and TimeForm's
// Left still reads 15, so the rest of the file must survive the write.
void tst_IniFile::writeWhereTheFolderIsNotWritable()
{
    QFETCH(bool, folderWritable);
    QFETCH(int, fileMode);
    QFETCH(bool, written);
    QFETCH(bool, inPlace);

    // As deployed: the folder is root's (or, for a user, read-only to its owner), the file
    // is handed to the account the client runs as.
    const std::optional<Account> account = unprivilegedAccount();
    if (!account)
        QSKIP("no unprivileged account to write as");
    const bool asRoot = ::geteuid() == 0;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray dirName = QFile::encodeName(dir.path());
    // The guard gives the folder mode 0700 back on every exit, including a failed check, so
    // QTemporaryDir can delete it.
    const auto restore = qScopeGuard([&dirName] { ::chmod(dirName.constData(), 0700); });
    const QString path = dir.filePath(QStringLiteral("tollvane.ini"));
    const QByteArray old = "[Prefer]\nUesheikonas=/old.jpg\n[TimeForm]\nLeft=15\n";
    if (fileMode >= 0) {
        QVERIFY(overwrite(path, old));
        // Only root can chown; a plain run already owns the file.
        QVERIFY(!asRoot || ::chown(QFile::encodeName(path).constData(), account->uid, account->gid) == 0);
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(fileMode)), 0);
    }
    // As root, the folder belongs to the account with 0700 when writable, and otherwise to root
    // with 0755, which the account can read and search but not write; a plain run uses 0700 or
    // 0500 on its own folder.
    if (asRoot) {
        QCOMPARE(::chown(dirName.constData(), folderWritable ? account->uid : 0, 0), 0);
        QCOMPARE(::chmod(dirName.constData(), folderWritable ? 0700 : 0755), 0);
    } else {
        QCOMPARE(::chmod(dirName.constData(), folderWritable ? 0700 : 0500), 0);
    }
    // Taken before the write for the inode, owner and mode checks; with no file it is never
    // compared.
    const struct stat before = statOf(path);

    // Reading TimeForm back from the same IniFile shows that the other section survived the write.
    const std::optional<bool> result = runAs(*account, [&path] {
        IniFile ini(path);
        return ini.writeIniValue(QStringLiteral("Prefer"), QStringLiteral("Uesheikonas"),
                                 QStringLiteral("/n.jpg"))
            && ini.readIniValue(QStringLiteral("TimeForm"), QStringLiteral("Left"), QString())
            == QLatin1String("15");
    });
    QVERIFY2(result.has_value(), "could not write as the unprivileged account");
    QCOMPARE(*result, written);

    // The folder is opened again so the file can be read and the folder listed.
    QCOMPARE(::chmod(dirName.constData(), 0700), 0);
    QFile file(path);
    if (fileMode < 0) {
        QVERIFY(!file.exists());
    } else {
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Shorter than before: a file written over in place must not keep old bytes at its end.
        QCOMPARE(file.readAll(), written ? QByteArray(old).replace("/old.jpg", "/n.jpg") : old);
        const struct stat after = statOf(path);
        // The inode stays the same only when the write went in place or nothing was written; in
        // the writable-folder row a new file replaces the old one, so the inode differs.
        QCOMPARE(after.st_ino == before.st_ino, inPlace || !written);
        // Owner and permission bits survive both ways of writing.
        QCOMPARE(after.st_uid, before.st_uid);
        QCOMPARE(after.st_mode & 07777, before.st_mode & 07777);
    }
    // No temporary file is left behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             fileMode < 0 ? QStringList() : QStringList{QStringLiteral("tollvane.ini")});
}

QTEST_GUILESS_MAIN(tst_IniFile)
#include "tst_inifile.moc"
