/*
 * Creates an INI file in a temporary folder owned by the object. The content is written before
 * IniFile is built on that path, so the IniFile loads it from the start. Reads can go through the
 * IniFile in memory or straight from the file.
 */
#include "TestSettings.h"

#include <QFile>

namespace {

// The file is in place before the IniFile reads it.
QString prepared(const QTemporaryDir &dir, const QByteArray &content)
{
    const QString path = dir.filePath(QStringLiteral("tollvane.ini"));
    // Null content leaves no file at all. An empty but non-null array creates an empty file.
    if (!content.isNull()) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(content);
    }
    return path;
}

} // namespace

// m_dir is declared before m_file, so the folder already exists when prepared() writes into it.
TestSettings::TestSettings(const QByteArray &content) : m_file(prepared(m_dir, content)) {}

QByteArray TestSettings::content() const
{
    QFile file(m_file.path());
    // Empty when the file does not exist.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString TestSettings::stored(const QString &section, const QString &key,
                             const QString &defaultValue) const
{
    // A new IniFile each time, so values that file() holds but has not written are not seen.
    return IniFile(m_file.path()).readIniValue(section, key, defaultValue);
}
