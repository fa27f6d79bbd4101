#pragma once

#include "IniDocument.h"

#include <QString>

// The settings file, read once when the object is made and served from memory. Sections and
// keys match without regard to case; where a section or a key stands twice, the first counts.
// A write reads the file again, changes one line, saves it and leaves memory as the file now
// is; lines the writer does not touch stay byte for byte.
class IniFile
{
public:
    // A larger file is not read at all: every key takes its default and writes are refused.
    static constexpr qint64 MaxFileSize = 1024 * 1024;

    explicit IniFile(QString path);

    const QString &path() const { return m_path; }

    // True when a file is there but its content was not taken (too large, not a regular file,
    // unreadable): every key reads as its default.
    bool contentRefused() const { return m_refused; }

    // Reads the file again, for a window that shows what the next start would read.
    void reload();

    // The stored value (blanks around it removed, cut to 254 characters), or
    // defaultValue when the file, section or key is missing or the value is blank.
    QString readIniValue(const QString &section, const QString &key,
                         const QString &defaultValue) const;

    // Replaces the key's line in place, or adds it as the last line of its section, or adds
    // the section at the end. A new file is readable by its owner only. Saved through a new
    // file and a rename where the folder allows it, else written over in place; either way the
    // file keeps its owner, group and mode (a save by root included). Returns false
    // (and logs why), leaving file and memory as they were, when the file could not be read
    // or written, or when a text holds a line break or a character the code page cannot hold.
    bool writeIniValue(const QString &section, const QString &key, const QString &value);

private:
    void take(const QByteArray &content, bool report);

    // Who holds a const IniFile reads; writing or reading the file again needs a plain one.
    QString m_path;
    IniDocument m_document;
    bool m_refused = false;
};

// True for an existing regular file; false for a folder, a missing path or an empty one.
bool fileExists(const QString &path);

// The program's folder, its own name and ".ini".
QString iniFilePath();

// The folder of the running executable, without a trailing separator.
QString programFolder();
