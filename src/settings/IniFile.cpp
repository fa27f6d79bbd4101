#include "IniFile.h"

#include "CodePage.h"
#include "common/Logging.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSaveFile>

#include <optional>
#include <utility>

namespace {

constexpr qsizetype kMaxValueLength = 254;

// One physical line with its ending, so unchanged lines are written back as they were.
struct Line
{
    QByteArray text;
    QByteArray ending;
};

QList<Line> splitLines(const QByteArray &data)
{
    QList<Line> lines;
    qsizetype start = 0;
    while (start < data.size()) {
        qsizetype end = data.indexOf('\n', start);
        Line line;
        if (end < 0) {
            line.text = data.mid(start);
            start = data.size();
        } else {
            qsizetype textEnd = end;
            if (textEnd > start && data[textEnd - 1] == '\r')
                --textEnd;
            line.text = data.mid(start, textEnd - start);
            line.ending = data.mid(textEnd, end + 1 - textEnd);
            start = end + 1;
        }
        lines.append(line);
    }
    return lines;
}

QString decodedTrimmed(const QByteArray &bytes)
{
    return CodePage::decode(bytes).trimmed();
}

const QByteArray kBom = QByteArrayLiteral("\xEF\xBB\xBF");

// Some editors start a file with a UTF-8 byte-order mark; it must not hide the first header.
QByteArray withoutBom(const QByteArray &text)
{
    return text.startsWith(kBom) ? text.mid(3) : text;
}

// The first byte that stands for no character of the code page (or is NUL), or -1. Such a
// line is hand-edited in another encoding or damaged; what it says is not taken.
int foreignByte(const QByteArray &text)
{
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (!CodePage::isTextByte(byte))
            return byte;
    }
    return -1;
}

std::optional<QString> sectionName(const QByteArray &text)
{
    const QByteArray t = withoutBom(text).trimmed();
    if (!t.startsWith('['))
        return std::nullopt;
    const qsizetype close = t.indexOf(']');
    if (close < 0)
        return std::nullopt;
    return decodedTrimmed(t.mid(1, close - 1));
}

bool isComment(const QByteArray &text)
{
    const QByteArray t = text.trimmed();
    return t.startsWith(';') || t.startsWith('#');
}

std::optional<QString> keyName(const QByteArray &rawText)
{
    const QByteArray text = withoutBom(rawText);
    if (isComment(text))
        return std::nullopt;
    const qsizetype eq = text.indexOf('=');
    if (eq < 0)
        return std::nullopt;
    return decodedTrimmed(text.left(eq));
}

// Names match by their case-folded forms, one code unit at a time.
QString folded(QString name)
{
    for (QChar &ch : name)
        ch = ch.toCaseFolded();
    return name;
}

bool sameName(const QString &a, const QString &b)
{
    return folded(a) == folded(b);
}

// The section's lines are (header, end): header index and one past its last line.
struct SectionSpan
{
    qsizetype header = -1;
    qsizetype end = -1;
};

SectionSpan findSection(const QList<Line> &lines, const QString &section)
{
    SectionSpan span;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const auto name = sectionName(lines[i].text);
        if (!name)
            continue;
        if (span.header >= 0) {
            span.end = i;
            return span;
        }
        if (sameName(*name, section) && foreignByte(lines[i].text) < 0)
            span.header = i;
    }
    if (span.header >= 0)
        span.end = lines.size();
    return span;
}

qsizetype findKey(const QList<Line> &lines, const SectionSpan &span, const QString &key)
{
    for (qsizetype i = span.header + 1; i < span.end; ++i) {
        const auto name = keyName(lines[i].text);
        if (name && sameName(*name, key))
            return i;
    }
    return -1;
}

QString tooLarge(qint64 size)
{
    return QStringLiteral("%1 bytes, more than the %2 a settings file may have")
        .arg(size)
        .arg(IniFile::MaxFileSize);
}

// The file's bytes, or why they are not taken; nothing for a missing file.
struct FileContent
{
    bool exists = false;
    std::optional<QByteArray> bytes;
    QString refusal;
};

FileContent readCapped(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    // A FIFO or a device could block the lock or never end.
    if (!info.isFile())
        return {true, std::nullopt, QStringLiteral("it is not a regular file")};
    if (info.size() > IniFile::MaxFileSize)
        return {true, std::nullopt, QStringLiteral("it is ") + tooLarge(info.size())};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {true, std::nullopt, file.errorString()};
    QByteArray bytes = file.read(IniFile::MaxFileSize + 1);
    if (file.error() != QFileDevice::NoError)
        return {true, std::nullopt, file.errorString()};
    if (bytes.size() > IniFile::MaxFileSize)
        return {true, std::nullopt, QStringLiteral("it grew past %1 bytes while it was read")
                                            .arg(IniFile::MaxFileSize)};
    return {true, std::move(bytes), QString()};
}

QString describeForeign(int byte)
{
    if (byte == 0)
        return QStringLiteral("it holds a NUL byte");
    return QStringLiteral("it holds byte 0x%1, which Windows-1253 leaves undefined")
        .arg(byte, 2, 16, QLatin1Char('0'));
}

// Logs the lines a reading leaves out: the first few one by one, then how many more.
class IgnoredLines
{
public:
    explicit IgnoredLines(const QString &path) : m_path(path) {}
    ~IgnoredLines()
    {
        if (m_count > kShown)
            qCWarning(lcSettings).noquote() << QStringLiteral("Ignoring %1 more lines of settings file %2")
                                                   .arg(m_count - kShown)
                                                   .arg(m_path);
    }
    Q_DISABLE_COPY_MOVE(IgnoredLines)

    void add(qsizetype lineNumber, const QString &why)
    {
        if (++m_count <= kShown)
            qCWarning(lcSettings).noquote()
                << QStringLiteral("Ignoring line %1 of settings file %2: %3").arg(lineNumber).arg(m_path, why);
    }

private:
    static constexpr qsizetype kShown = 10;
    const QString &m_path;
    qsizetype m_count = 0;
};

bool hasLineBreak(const QString &text)
{
    return text.contains(u'\n') || text.contains(u'\r');
}

// A name the file cannot hold (a ']' in a section, an '=' in a key, blanks at either end, a
// key that would read as a comment or a header) would come back as another name or none.
bool holdsNames(const QString &section, const QString &key)
{
    const QByteArray keyText = CodePage::encode(key);
    return sectionName('[' + CodePage::encode(section) + ']') == section
        && keyName(keyText + '=') == key && !keyText.startsWith('[');
}

QByteArray dominantEnding(const QList<Line> &lines)
{
    for (const Line &line : lines) {
        if (!line.ending.isEmpty())
            return line.ending;
    }
    return QByteArrayLiteral("\n");
}

} // namespace

IniFile::IniFile(QString path) : m_path(std::move(path))
{
    reload();
}

void IniFile::reload() const
{
    const FileContent content = readCapped(m_path);
    m_refused = content.exists && !content.bytes;
    if (m_refused) {
        qCWarning(lcSettings).noquote()
            << QStringLiteral("Ignoring settings file %1: %2; every setting takes its default")
                   .arg(m_path, content.refusal);
    }
    take(content.bytes.value_or(QByteArray()), true);
}

void IniFile::take(const QByteArray &content, bool report) const
{
    std::optional<IgnoredLines> ignored;
    if (report)
        ignored.emplace(m_path);
    const auto ignore = [&ignored](qsizetype lineNumber, const QString &why) {
        if (ignored)
            ignored->add(lineNumber, why);
    };
    if (report && content.startsWith(kBom)) {
        qCInfo(lcSettings).noquote()
            << QStringLiteral("Ignoring the UTF-8 byte-order mark of settings file %1; the file is "
                              "read as Windows-1253")
                   .arg(m_path);
    }

    QHash<QString, Section> sections;
    QHash<QString, qsizetype> sectionLines; // where each section's first header stands
    QHash<QString, qsizetype> keyLines;     // where each key of the current section stands
    Section *current = nullptr;
    QString currentName;
    bool headerSeen = false;
    qsizetype number = 0;
    for (const Line &line : splitLines(content)) {
        ++number;
        const QByteArray &text = line.text;
        if (const auto name = sectionName(text)) {
            headerSeen = true;
            current = nullptr;
            keyLines.clear();
            if (const int byte = foreignByte(text); byte >= 0) {
                ignore(number, describeForeign(byte) + QStringLiteral("; the keys below it are ignored with it"));
                continue;
            }
            const QString folder = folded(*name);
            if (const auto first = sectionLines.constFind(folder); first != sectionLines.cend()) {
                ignore(number, QStringLiteral("[%1] again, with the keys below it; the one at line "
                                              "%2 counts")
                                   .arg(*name)
                                   .arg(*first));
                continue;
            }
            sectionLines.insert(folder, number);
            current = &sections[folder];
            currentName = *name;
            continue;
        }
        const auto key = keyName(text);
        if (!key)
            continue;
        if (current == nullptr) {
            if (!headerSeen)
                ignore(number, QStringLiteral("%1 stands before the first section").arg(*key));
            continue;
        }
        if (const int byte = foreignByte(text); byte >= 0) {
            ignore(number, describeForeign(byte));
            continue;
        }
        const QString foldedKey = folded(*key);
        if (const auto first = keyLines.constFind(foldedKey); first != keyLines.cend()) {
            ignore(number, QStringLiteral("%1 again in [%2]; the one at line %3 counts")
                               .arg(*key, currentName)
                               .arg(*first));
            continue;
        }
        keyLines.insert(foldedKey, number);
        current->insert(foldedKey,
                        decodedTrimmed(text.mid(text.indexOf('=') + 1)).left(kMaxValueLength));
    }
    m_sections = std::move(sections);
}

QString IniFile::ReadIniValue(const QString &section, const QString &key,
                              const QString &defaultValue) const
{
    const auto inSection = m_sections.constFind(folded(section));
    const auto found = inSection == m_sections.cend() ? Section::const_iterator()
                                                      : inSection->constFind(folded(key));
    if (inSection == m_sections.cend() || found == inSection->cend()) {
        // A missing key yields the default without its trailing blanks, unless that is empty.
        QString trimmedDefault = defaultValue;
        while (trimmedDefault.endsWith(u' '))
            trimmedDefault.chop(1);
        return trimmedDefault.isEmpty() ? defaultValue : trimmedDefault;
    }
    return found->isEmpty() ? defaultValue : *found;
}

bool IniFile::WriteIniValue(const QString &section, const QString &key, const QString &value) const
{
    // A line break would end the value line and let the rest become lines of their own.
    if (hasLineBreak(section) || hasLineBreak(key) || hasLineBreak(value)) {
        qCWarning(lcSettings).noquote() << "Not writing a line break into settings file" << m_path
                                        << "for" << key;
        return false;
    }
    // Written as '?', the text would read back as another one.
    if (!CodePage::unstorable(section + key + value).isEmpty()) {
        qCWarning(lcSettings).noquote() << "Not writing" << key << "into settings file" << m_path
                                        << ": Windows-1253 cannot hold its text";
        return false;
    }
    if (!holdsNames(section, key)) {
        qCWarning(lcSettings).noquote() << "Not writing a name the settings file cannot hold into"
                                        << m_path << ":" << section << key;
        return false;
    }
    // Read again: another program may have changed the file since it was read.
    const FileContent content = readCapped(m_path);
    if (content.exists && !content.bytes) {
        qCWarning(lcSettings).noquote() << "Not writing" << key << "into settings file" << m_path
                                        << ":" << content.refusal;
        return false;
    }
    const bool exists = content.exists;
    QList<Line> lines = splitLines(content.bytes.value_or(QByteArray()));
    const QByteArray ending = dominantEnding(lines);
    const QByteArray valueLine = CodePage::encode(key) + '=' + CodePage::encode(value);

    const SectionSpan span = findSection(lines, section);
    if (span.header < 0) {
        if (!lines.isEmpty() && lines.last().ending.isEmpty())
            lines.last().ending = ending;
        lines.append({'[' + CodePage::encode(section) + ']', ending});
        lines.append({valueLine, ending});
    } else if (const qsizetype at = findKey(lines, span, key); at >= 0) {
        // Everything up to the '=' stays as stored: the key's spelling and indentation.
        const QByteArray &old = lines[at].text;
        lines[at].text = old.left(old.indexOf('=') + 1) + CodePage::encode(value);
    } else {
        qsizetype insertAt = span.end;
        while (insertAt > span.header + 1 && lines[insertAt - 1].text.trimmed().isEmpty())
            --insertAt;
        if (lines[insertAt - 1].ending.isEmpty())
            lines[insertAt - 1].ending = ending;
        lines.insert(insertAt, {valueLine, ending});
    }

    QByteArray data;
    for (const Line &line : lines)
        data += line.text + line.ending;
    // The next start would not read a file past the limit at all.
    if (data.size() > MaxFileSize) {
        qCWarning(lcSettings).noquote() << "Not writing" << key << "into settings file" << m_path
                                        << ": it would grow to" << tooLarge(data.size());
        return false;
    }

    if (!exists) {
        // Created owner-only first; the save below keeps the permissions it finds.
        QFile created(m_path);
        if (created.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                         QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            created.close();
    }
    QSaveFile file(m_path);
    // A folder the program may not write to (root's, with the file handed to the kiosk
    // account) rules out a new file beside the old one: the file is then written over.
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(lcSettings).noquote() << "Cannot write settings file" << m_path << ":"
                                        << file.errorString();
        return false;
    }
    file.write(data);
    if (!file.commit()) {
        qCWarning(lcSettings).noquote() << "Cannot write settings file" << m_path << ":"
                                        << file.errorString();
        return false;
    }
    take(data, false);
    m_refused = false;
    return true;
}

bool FileExists(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    return info.exists() && info.isFile();
}

QString ProgramFolder()
{
    return QCoreApplication::applicationDirPath();
}

QString IniFilePath()
{
    const QFileInfo exe(QCoreApplication::applicationFilePath());
    return ProgramFolder() + u'/' + exe.completeBaseName() + QStringLiteral(".ini");
}
