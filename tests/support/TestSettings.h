#pragma once

#include "settings/IniFile.h"

#include <QByteArray>
#include <QTemporaryDir>

// A settings file in a fresh temporary folder, never the user's own.
class TestSettings
{
public:
    // Starts with the given content, or with no file at all when content is null; file()
    // has read it.
    explicit TestSettings(const QByteArray &content = QByteArray());

    IniFile &file() { return m_file; }
    const IniFile &file() const { return m_file; }
    QString path() const { return m_file.path(); }
    QString folder() const { return m_dir.path(); }
    QByteArray content() const;
    // The value as the file holds it now, read afresh rather than from file()'s memory.
    QString stored(const QString &section, const QString &key,
                   const QString &defaultValue = QString()) const;

private:
    QTemporaryDir m_dir;
    IniFile m_file;
};
