#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <functional>
#include <optional>

// The text of a settings file as the program understands it, with no file behind it: the
// values it holds and the text it becomes when one value is set. Sections and keys match
// without regard to case; where a section or a key stands twice, the first counts. Lines are
// Windows-1253; a line with a byte that code page leaves undefined (or a NUL) is not taken.
class IniDocument
{
public:
    // The longest value a read gives; longer ones are cut after their blanks are removed.
    static constexpr qsizetype MaxValueLength = 254;

    // Told of every line that is left out: its number (from 1) and why.
    using LineReport = std::function<void(qsizetype lineNumber, const QString &why)>;

    IniDocument() = default;
    explicit IniDocument(const QByteArray &content, const LineReport &ignored = {});

    // The stored value (blanks around it removed, cut), or defaultValue when the section or
    // key is missing or the value is blank.
    QString value(const QString &section, const QString &key, const QString &defaultValue) const;

    // The content with the key set: its line replaced in place (everything up to the '='
    // kept), or added as the last line of its section, or the section added at the end. Other
    // lines stay byte for byte. Without a result, refusal says why the text cannot hold it.
    struct Edit
    {
        std::optional<QByteArray> content;
        QString refusal;
    };
    static Edit withValue(const QByteArray &content, const QString &section, const QString &key,
                          const QString &value);

private:
    using Section = QHash<QString, QString>; // folded key name -> value
    QHash<QString, Section> m_sections;      // by folded section name
};
