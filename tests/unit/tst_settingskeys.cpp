// The settings key table against the README's table of settings, and the table's look-up.
#include "settings/SettingsKeys.h"

#include <QFile>
#include <QTest>

namespace {

// The header row of the settings table under "Configuration"; the README has other tables.
const QString kSettingsHeader = QStringLiteral("| Section | Key | Default | Stored | Meaning |");

// One settings key as a row of the README table lists it: section and key with their backticks
// removed, the default as the code should report it, and whether the Stored column says
// "enciphered".
struct ReadmeKey
{
    QString section;
    QString key;
    QString defaultValue; // "empty" in the README reads as ""
    bool enciphered = false;
};

// What one scan of the README found. headers counts lines equal to kSettingsHeader, malformed
// keeps each whole row that readRow rejected, and error is set only when the README cannot be
// opened, in which case the other fields stay at zero and empty.
struct ReadmeTable
{
    int headers = 0;
    QList<ReadmeKey> keys;
    QStringList malformed;
    QString error;
};

// Trims blanks, then removes one pair of backticks only when both ends carry one: " `Left` " gives
// "Left", while a lone "`" stays as it is because it is shorter than two characters.
QString unquoted(QString cell)
{
    cell = cell.trimmed();
    if (cell.size() >= 2 && cell.startsWith(u'`') && cell.endsWith(u'`'))
        cell = cell.mid(1, cell.size() - 2);
    return cell;
}

// One row of the settings table; a key cell may name several keys ("`Left`, `Top`").
bool readRow(const QString &line, QList<ReadmeKey> &keys)
{
    // "| a | b | c | d | e |" splits into seven cells: an empty one before the first bar, the five
    // columns, and whatever follows the last bar. So a row with a missing or extra column, or with
    // text before the first bar, is rejected.
    QStringList cells = line.split(u'|');
    if (cells.size() != 7 || !cells.first().isEmpty() || !cells.last().trimmed().isEmpty())
        return false;
    const QString stored = cells.at(4).trimmed();
    // Any Stored word other than these two makes the row malformed.
    if (stored != QLatin1String("plain") && stored != QLatin1String("enciphered"))
        return false;
    QString defaultValue = cells.at(3).trimmed();
    // "empty" becomes a null QString, which compares equal to an empty defaultText().
    defaultValue = defaultValue == QLatin1String("empty") ? QString() : unquoted(defaultValue);
    // Each comma-separated name gets its own entry with the same section, default and Stored flag,
    // so "`Left`, `Top`" adds two keys.
    for (const QString &key : cells.at(2).split(u',')) {
        if (unquoted(key).isEmpty())
            return false;
        keys.append({unquoted(cells.at(1)), unquoted(key), defaultValue,
                     stored == QLatin1String("enciphered")});
    }
    return true;
}

ReadmeTable readSettingsTable()
{
    ReadmeTable table;
    // The path is fixed when the test is compiled, from the TOLLVANE_SOURCE_DIR macro.
    QFile readme(QStringLiteral(TOLLVANE_SOURCE_DIR "/README.md"));
    if (!readme.open(QIODevice::ReadOnly | QIODevice::Text)) {
        table.error = readme.fileName() + QStringLiteral(": ") + readme.errorString();
        return table;
    }
    const QStringList lines = QString::fromUtf8(readme.readAll()).split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // The trimmed line must equal the header exactly, so the README's other tables are
        // skipped.
        if (lines.at(i).trimmed() != kSettingsHeader)
            continue;
        ++table.headers;
        // The table goes on while lines start with '|'. The first line that does not, including an
        // indented row, ends it.
        qsizetype row = i + 2; // past the |---| line
        for (; row < lines.size() && lines.at(row).startsWith(u'|'); ++row) {
            if (!readRow(lines.at(row), table.keys))
                table.malformed.append(lines.at(row));
        }
        // The loop's ++i then steps past the line that ended the table. A second matching header
        // further down is still counted.
        i = row;
    }
    return table;
}

const ReadmeTable &readme()
{
    // A function-local static, so the README is parsed once, on first use, and shared by every
    // test and _data function.
    static const ReadmeTable table = readSettingsTable();
    return table;
}

// Gives row tags such as "[Prefer] Uesheikonas".
QString name(const QString &section, const QString &key)
{
    return QStringLiteral("[%1] %2").arg(section, key);
}

} // namespace

class tst_SettingsKeys : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readmeHasOneSettingsTable();
    void tableKeyInReadme_data();
    void tableKeyInReadme();
    void readmeKeyInTable_data();
    void readmeKeyInTable();
    void find_data();
    void find();
};

void tst_SettingsKeys::readmeHasOneSettingsTable()
{
    QVERIFY2(readme().error.isEmpty(), qPrintable(readme().error));
    QCOMPARE(readme().headers, 1);
    QVERIFY2(readme().malformed.isEmpty(), qPrintable(readme().malformed.join(u'\n')));
    QVERIFY(!readme().keys.isEmpty());
}

void tst_SettingsKeys::tableKeyInReadme_data()
{
    QTest::addColumn<const SettingKey *>("key");

    for (const SettingKey *key : Settings::all())
        QTest::newRow(qPrintable(name(key->sectionName(), key->keyName()))) << key;
}

void tst_SettingsKeys::tableKeyInReadme()
{
    QFETCH(const SettingKey *, key);

    // Every match is collected, not just the first, so a key listed twice fails with its count.
    QList<ReadmeKey> rows;
    for (const ReadmeKey &entry : readme().keys) {
        // The comparison is case-sensitive, unlike Settings::find.
        if (entry.section == key->sectionName() && entry.key == key->keyName())
            rows.append(entry);
    }
    QVERIFY2(rows.size() == 1,
             qPrintable(QStringLiteral("the README's settings table lists it %1 times")
                                .arg(rows.size())));
    QCOMPARE(rows.first().defaultValue, key->defaultText());
    QCOMPARE(rows.first().enciphered, key->enciphered);
}

void tst_SettingsKeys::readmeKeyInTable_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");

    for (const ReadmeKey &entry : readme().keys)
        QTest::newRow(qPrintable(name(entry.section, entry.key))) << entry.section << entry.key;
}

void tst_SettingsKeys::readmeKeyInTable()
{
    QFETCH(QString, section);
    QFETCH(QString, key);

    // find ignores case (see find_data), so the two compares below are what check the spelling.
    const SettingKey *found = Settings::find(section, key);
    QVERIFY2(found, "the key table does not hold this README key");
    // Same spelling, so that the README shows what the program writes.
    QCOMPARE(found->sectionName(), section);
    QCOMPARE(found->keyName(), key);
}

void tst_SettingsKeys::find_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<const SettingKey *>("expected");

    // Each key gets two rows, as written and in upper case, and both must give the same pointer.
    for (const SettingKey *key : Settings::all()) {
        QTest::addRow("%s as written", qPrintable(name(key->sectionName(), key->keyName())))
                << key->sectionName() << key->keyName() << key;
        QTest::addRow("%s in upper case", qPrintable(name(key->sectionName(), key->keyName())))
                << key->sectionName().toUpper() << key->keyName().toUpper() << key;
    }
    // A typed null, so the streamed value matches the column type const SettingKey *.
    const SettingKey *none = nullptr;
    QTest::newRow("lower case") << "plhktra" << "serverport" << &Settings::ServerPort;
    // A key matches only within its own section.
    QTest::newRow("key of another section") << "Prefer" << "ServerName" << none;
    QTest::newRow("section name as key") << "Plhktra" << "Plhktra" << none;
    QTest::newRow("unknown key") << "Plhktra" << "ServerNmae" << none;
    // A trailing blank is not trimmed, so the name no longer matches.
    QTest::newRow("key with a blank") << "Plhktra" << "ServerName " << none;
    QTest::newRow("empty") << "" << "" << none;
}

void tst_SettingsKeys::find()
{
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(const SettingKey *, expected);

    QCOMPARE(Settings::find(section, key), expected);
}

QTEST_GUILESS_MAIN(tst_SettingsKeys)
#include "tst_settingskeys.moc"
