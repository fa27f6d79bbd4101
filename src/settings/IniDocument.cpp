#include "IniDocument.h"

#include "CodePage.h"

#include <QList>

#include <utility>

namespace {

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

QString describeForeign(int byte)
{
    if (byte == 0)
        return QStringLiteral("it holds a NUL byte");
    return QStringLiteral("it holds byte 0x%1, which Windows-1253 leaves undefined")
        .arg(byte, 2, 16, QLatin1Char('0'));
}

} // namespace

IniDocument::IniDocument(const QByteArray &content, const LineReport &ignored)
{
    const auto ignore = [&ignored](qsizetype lineNumber, const QString &why) {
        if (ignored)
            ignored(lineNumber, why);
    };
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
            current = &m_sections[folder];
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
                        decodedTrimmed(text.mid(text.indexOf('=') + 1)).left(MaxValueLength));
    }
}

QString IniDocument::value(const QString &section, const QString &key,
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

IniDocument::Edit IniDocument::withValue(const QByteArray &content, const QString &section,
                                         const QString &key, const QString &value)
{
    // A line break would end the value line and let the rest become lines of their own.
    if (hasLineBreak(section) || hasLineBreak(key) || hasLineBreak(value))
        return {std::nullopt, QStringLiteral("the text holds a line break")};
    // Written as '?', the text would read back as another one.
    if (!CodePage::unstorable(section + key + value).isEmpty())
        return {std::nullopt, QStringLiteral("Windows-1253 cannot hold its text")};
    if (!holdsNames(section, key))
        return {std::nullopt, QStringLiteral("the file cannot hold the name [%1] %2").arg(section, key)};

    QList<Line> lines = splitLines(content);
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
    return {std::move(data), QString()};
}
