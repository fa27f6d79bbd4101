// Reading and writing the settings file: case-blind names, untouched lines, the code page,
// owner-only new files and failed writes that keep the old file.
#include "TestSettings.h"
#include "UnprivilegedRun.h"

#include "settings/IniFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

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

mode_t permissionBits(const QString &path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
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
};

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
    QTest::newRow("blanks around key and value") << kMixed << p << k << d << "3";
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
    QTest::newRow("key before any section")
            << QByteArray("TimeToRestat=9\n[Plhktra]\n") << p << k << d << "2";
    QTest::newRow("key in a later section")
            << QByteArray("[Plhktra]\n[Prefer]\nTimeToRestat=9\n") << p << k << d << "2";
    QTest::newRow("byte-order mark before the first header")
        << QByteArray("\xEF\xBB\xBF[Plhktra]\r\nTimeToRestat=4\r\n") << p << k << d << "4";
    QTest::newRow("no file") << kNoFile << p << k << d << "2";
    QTest::newRow("no section") << QByteArray("[Prefer]\nA=1\n") << p << k << d << "2";
    QTest::newRow("no key") << QByteArray("[Plhktra]\nAltTab=1\n") << p << k << d << "2";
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
    QTest::newRow("long value cut to 254")
            << QByteArray("[Prefer]\nUesheikonas=/" + QByteArray(300, 'a') + "\n") << "Prefer"
            << "Uesheikonas"
            << "" << QString(u'/' + QString(253, u'a'));
    QTest::newRow("value of exactly 254 kept")
            << QByteArray("[Prefer]\nUesheikonas=" + QByteArray(254, 'b') + "\n") << "Prefer"
            << "Uesheikonas"
            << "" << QString(254, u'b');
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

    const TestSettings settings(content);
    QCOMPARE(settings.file().ReadIniValue(section, key, defaultValue), expected);
}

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
    QTest::newRow("replace in place, names in other case")
            << kMixed << "PLHKTRA"
            << "alttab"
            << "1" << QByteArray(kMixed).replace("AltTab=0\n", "AltTab=1\n");
    QTest::newRow("replace keeps the stored key and its spacing")
            << kMixed << "plhktra"
            << "timetorestat"
            << "4" << QByteArray(kMixed).replace("  TimeToRestat = 3 \n", "  TimeToRestat =4\n");
    QTest::newRow("append as last line, before blank lines and next section")
            << kMixed << "Plhktra"
            << "CtrlEsc"
            << "1" << QByteArray(kMixed).replace("AltTab=0\n", "AltTab=0\nCtrlEsc=1\n");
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

void tst_IniFile::write()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, expected);

    const TestSettings settings(content);
    QVERIFY(settings.file().WriteIniValue(section, key, value));
    QCOMPARE(settings.content(), expected);
    QCOMPARE(settings.file().ReadIniValue(section.toLower(), key.toUpper(), QStringLiteral("none")),
             value);
}

void tst_IniFile::newFileIsOwnerOnly()
{
    const TestSettings settings;
    QVERIFY(!QFile::exists(settings.path()));
    const mode_t oldMask = ::umask(0);
    const bool written = settings.file().WriteIniValue(QStringLiteral("Prefer"),
                                                       QStringLiteral("A"), QStringLiteral("1"));
    ::umask(oldMask);
    QVERIFY(written);
    QCOMPARE(permissionBits(settings.path()), mode_t(0600));

    // A rewrite goes through a new file; it must not widen the permissions.
    QVERIFY(settings.file().WriteIniValue(QStringLiteral("Prefer"), QStringLiteral("B"),
                                          QStringLiteral("2")));
    QCOMPARE(permissionBits(settings.path()), mode_t(0600));
}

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
    QCOMPARE(FileExists(path), expected);
}

void tst_IniFile::failedWriteKeepsOldFile_data()
{
    QTest::addColumn<QString>("setup");

    QTest::newRow("parent is a regular file") << "parent-file";
    QTest::newRow("settings path is a folder") << "path-is-folder";
    QTest::newRow("value with a line break") << "line-break";
    // Names that would read back as other names: each would write a key no read finds.
    QTest::newRow("section with ']'") << "section:Pre]fer";
    QTest::newRow("section with a blank at the end") << "section:Prefer ";
    QTest::newRow("key with '='") << "key:Ue=sheikonas";
    QTest::newRow("key with a blank in front") << "key: Uesheikonas";
    QTest::newRow("key read as a comment") << "key:;Uesheikonas";
    QTest::newRow("key that could read as a header") << "key:[Plhktra]";
    QTest::newRow("folder without write permission") << "read-only-folder";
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
    if (needsPermissions && ::geteuid() == 0) {
        const UnprivilegedRun run = UnprivilegedRun::currentRow();
        QVERIFY2(run.passed(), qPrintable(run.report()));
        return;
    }

    if (setup == QLatin1String("parent-file")) {
        path = path + QStringLiteral("/tollvane.ini");
    } else if (setup == QLatin1String("path-is-folder")) {
        path = dir.filePath(QStringLiteral("folder.ini"));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder.ini")));
    } else if (setup == QLatin1String("line-break")) {
        value = QStringLiteral("/x.jpg\n[Plhktra]\nTaskBarStart=0");
    } else if (setup.startsWith(QLatin1String("section:"))) {
        section = setup.section(u':', 1);
    } else if (setup.startsWith(QLatin1String("key:"))) {
        key = setup.section(u':', 1);
    } else if (setup == QLatin1String("read-only-folder")) {
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
    } else if (setup == QLatin1String("unreadable-file")) {
        QVERIFY(QFile::setPermissions(file.fileName(), QFile::WriteOwner));
    }

    const IniFile ini(path);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("settings file")));
    QVERIFY(!ini.WriteIniValue(section, key, value));

    QVERIFY(QFile::setPermissions(dir.path(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(QFile::setPermissions(file.fileName(), QFile::ReadOwner | QFile::WriteOwner));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), old);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList {"tollvane.ini"});
}

QTEST_GUILESS_MAIN(tst_IniFile)
#include "tst_inifile.moc"
