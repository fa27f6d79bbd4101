#pragma once

#include <QString>

// The settings file: every call opens the file afresh, nothing is cached. Sections and keys
// match without regard to case; lines the writer does not touch stay byte for byte.
class IniFile
{
public:
    explicit IniFile(QString path);

    const QString &path() const { return m_path; }

    // The stored value (blanks around it removed, cut to 254 characters), or
    // defaultValue when the file, section or key is missing or the value is blank.
    QString ReadIniValue(const QString &section, const QString &key,
                         const QString &defaultValue) const;

    // Replaces the key's line in place, or adds it as the last line of its section, or adds
    // the section at the end. A new file is readable by its owner only. Returns false (and
    // logs why), leaving the file as it was, when it could not be read or written or when a
    // text holds a line break.
    bool WriteIniValue(const QString &section, const QString &key, const QString &value) const;

private:
    QString m_path;
};

// True for an existing regular file; false for a folder, a missing path or an empty one.
bool FileExists(const QString &path);

// The program's folder, its own name and ".ini".
QString IniFilePath();

// The folder of the running executable, without a trailing separator.
QString ProgramFolder();
