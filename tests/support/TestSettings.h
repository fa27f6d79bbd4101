#pragma once

#include "settings/IniFile.h"

#include <QByteArray>
#include <QTemporaryDir>

// A settings file in a fresh temporary folder, never the user's own.
class TestSettings
{
public:
    // Starts with the given content, or with no file at all when content is null.
    explicit TestSettings(const QByteArray &content = QByteArray());

    const IniFile &file() const { return m_file; }
    QString path() const { return m_file.path(); }
    QString folder() const { return m_dir.path(); }
    QByteArray content() const;

private:
    QTemporaryDir m_dir;
    IniFile m_file;
};
