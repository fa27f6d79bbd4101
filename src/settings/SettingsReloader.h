#pragma once

#include <QString>
#include <QtGlobal>

class IniFile;

// Reads the settings file again when it has changed since it was last read (another size,
// modification time or file), so that an administrator's change counts from the next login
// on without a restart. The file's limits and read rules are IniFile's.
class SettingsReloader
{
public:
    // Takes the file as it is now as the one already read.
    explicit SettingsReloader(IniFile &settings);

    // True when the file had changed and was read again.
    bool reloadIfChanged();

private:
    struct Stamp
    {
        bool exists = false;
        qint64 size = 0;
        qint64 modifiedNs = 0;
        quint64 inode = 0;
        bool operator==(const Stamp &) const = default;
    };
    static Stamp stampOf(const QString &path);

    IniFile &m_settings;
    Stamp m_read;
};
