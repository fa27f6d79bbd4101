#include "IniFile.h"

#include "CodePage.h"
#include "common/Logging.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSaveFile>

#include <optional>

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

// Some editors start a file with a UTF-8 byte-order mark; it must not hide the first header.
QByteArray withoutBom(const QByteArray &text)
{
    return text.startsWith("\xEF\xBB\xBF") ? text.mid(3) : text;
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

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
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
        if (sameName(*name, section))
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

// Sets *readable to false when the file is there but cannot be read, so a writer does not
// replace content it never saw.
QByteArray readAll(const QString &path, bool *exists, bool *readable = nullptr,
                   QString *error = nullptr)
{
    QFile file(path);
    *exists = file.exists();
    if (!*exists)
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        if (readable)
            *readable = false;
        if (error)
            *error = file.errorString();
        return {};
    }
    return file.readAll();
}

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

IniFile::IniFile(QString path) : m_path(std::move(path)) {}

QString IniFile::ReadIniValue(const QString &section, const QString &key,
                              const QString &defaultValue) const
{
    bool exists = false;
    const QList<Line> lines = splitLines(readAll(m_path, &exists));
    const SectionSpan span = findSection(lines, section);
    QString found;
    bool present = false;
    if (span.header >= 0) {
        const qsizetype at = findKey(lines, span, key);
        if (at >= 0) {
            const QByteArray &text = lines[at].text;
            found = decodedTrimmed(text.mid(text.indexOf('=') + 1)).left(kMaxValueLength);
            present = true;
        }
    }
    if (!present) {
        // A missing key yields the default without its trailing blanks, unless that is empty.
        QString trimmedDefault = defaultValue;
        while (trimmedDefault.endsWith(u' '))
            trimmedDefault.chop(1);
        return trimmedDefault.isEmpty() ? defaultValue : trimmedDefault;
    }
    return found.isEmpty() ? defaultValue : found;
}

bool IniFile::WriteIniValue(const QString &section, const QString &key, const QString &value) const
{
    // A line break would end the value line and let the rest become lines of their own.
    if (hasLineBreak(section) || hasLineBreak(key) || hasLineBreak(value)) {
        qCWarning(lcSettings).noquote() << "Not writing a line break into settings file" << m_path
                                        << "for" << key;
        return false;
    }
    if (!holdsNames(section, key)) {
        qCWarning(lcSettings).noquote() << "Not writing a name the settings file cannot hold into"
                                        << m_path << ":" << section << key;
        return false;
    }
    bool exists = false;
    bool readable = true;
    QString readError;
    QList<Line> lines = splitLines(readAll(m_path, &exists, &readable, &readError));
    if (!readable) {
        qCWarning(lcSettings).noquote() << "Cannot read settings file" << m_path << ":" << readError;
        return false;
    }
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

    if (!exists) {
        // Created owner-only first; the save below keeps the permissions it finds.
        QFile created(m_path);
        if (created.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                         QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            created.close();
    }
    QSaveFile file(m_path);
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
